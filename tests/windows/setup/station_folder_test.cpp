// Where a program on Windows keeps its test logs, records and settings: its
// own folder, or, installed (the installer's file beside it), the
// machine's common data folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "station/folder.h"
#include "station/records_filter.h"

namespace {

std::string utf8(const std::wstring &w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// A fresh folder "<temp>\<name>-PID" for one case, removed with it.
class Folder {
public:
    explicit Folder(const std::wstring &name)
    {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        m_path = std::wstring(tmp) + name + L"-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~Folder()
    {
        station::SetProgramFolderOverride(std::string());
        DeleteFileW((m_path + L"\\" + wide(station::kInstalledMarker)).c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    void mark() const
    {
        HANDLE f = CreateFileW((m_path + L"\\" + wide(station::kInstalledMarker)).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, f);
        CloseHandle(f);
    }
    std::string path() const { return utf8(m_path); }

private:
    static std::wstring wide(const char *ascii) { return std::wstring(ascii, ascii + strlen(ascii)); }
    std::wstring m_path;
};

// The folder the system names for every user's programs' data.
std::string commonData()
{
    wchar_t value[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", value, MAX_PATH);
    return n > 0 && n < MAX_PATH ? utf8(std::wstring(value, n)) : std::string();
}

struct Case {
    const wchar_t *name;
    bool installed;
};

TEST(StationFolder, FollowsTheInstallersFileBesideTheProgram)
{
    const std::string common = commonData();
    ASSERT_FALSE(common.empty());
    const Case cases[] = {
        {L"qdx-build", false},
        {L"\u6d4b\u8bd5\u53f0", false}, // 测试台: the file is found through wide-character calls
        {L"qdx-installed", true},
        {L"\u5b89\u88c5", true}, // 安装
    };
    for (const Case &c : cases) {
        Folder program(c.name);
        if (c.installed)
            program.mark();
        station::SetProgramFolderOverride(program.path());
        const std::string expected = c.installed ? common + "\\QDX5120" : program.path();
        int err = -1;
        EXPECT_EQ(expected, station::StationFolder(&err)) << program.path();
        EXPECT_EQ(0, err);
        // The tool's and the readers' default data folder is the same one.
        EXPECT_EQ(expected + "\\data", station::DataFolder("")) << program.path();
    }
}

TEST(StationFolder, IsTheProgramsFolderForABuild)
{
    station::SetProgramFolderOverride(std::string());
    EXPECT_EQ(station::ProgramFolder(), station::StationFolder());
    EXPECT_FALSE(station::StationFolder().empty());
}

} // namespace
