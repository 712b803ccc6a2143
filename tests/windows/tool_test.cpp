// The tool on Windows as a real subprocess on simulated cards: its exit
// codes, the board's GBK log line, its record, --json, a card another
// program holds, all under a folder with a Chinese name (the program
// copied there, so that its "data" folder is found beside it).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "qdx5120.h"

namespace {

using nlohmann::json;

std::wstring wide(const std::string &s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::wstring g_folder;  // the run's own folder, Chinese-named
std::wstring g_program; // the tool copied into it

const char *kIni = "[sim]\n"
                   "state_dir = state\n"
                   "[card.0]\n"
                   "device_id = 0x5120E6B1\n"
                   "wiring = loopback\n"
                   "serial = WIN0001\n"
                   "name = QDX5120\n"
                   "[card.1]\n"
                   "device_id = 0x5120E6B1\n"
                   "wiring = loopback\n"
                   "serial = WIN0002\n"
                   "stuck_low = 0x4\n";

// The bytes of a file, "" when it cannot be read.
std::string bytesOf(const std::wstring &path)
{
    HANDLE f =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return std::string();
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0)
        out.append(buf, n);
    CloseHandle(f);
    return out;
}

struct Result {
    DWORD code = 99;
    std::string out;
};

// Runs the tool with `args` (UTF-8), its standard output caught.
Result tool(const std::string &args)
{
    std::wstring line = L"\"" + g_program + L"\" " + wide(args);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    Result run;
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0)
            run.out.append(buf, n);
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &run.code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    return run;
}

// The records.jsonl lines of the data folder beside the program, or of
// `folder`.
std::vector<json> records(const std::wstring &folder = g_folder + L"\\data")
{
    std::istringstream in(bytesOf(folder + L"\\records.jsonl"));
    std::vector<json> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(json::parse(line));
    return out;
}

TEST(WindowsTool, ListsTheCards)
{
    const Result run = tool("list");
    EXPECT_EQ(0u, run.code);
    EXPECT_NE(std::string::npos, run.out.find("WIN0001")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("WIN0002")) << run.out;
}

TEST(WindowsTool, PassingSelftestWritesItsGbkLineAndRecord)
{
    const size_t before = records().size();
    const Result run = tool("selftest -c 0");
    ASSERT_EQ(0u, run.code) << run.out;

    // One line per verdict: the stamp, then the verdict in GBK, CR LF.
    const std::string log = bytesOf(g_folder + L"\\data\\WIN0001.txt");
    const std::string passed = "IO\xD7\xD4\xB6\xAF\xB2\xE2\xCA\xD4\xCD\xA8\xB9\xFD\r\n"; // IO自动测试通过
    ASSERT_GE(log.size(), passed.size() + 24);
    EXPECT_EQ(passed, log.substr(log.size() - passed.size()));
    EXPECT_EQ(',', log[log.size() - passed.size() - 1]);
    EXPECT_EQ(std::string::npos, log.find("\n\n"));

    const std::vector<json> all = records();
    ASSERT_EQ(before + 1, all.size());
    const json &r = all.back();
    EXPECT_EQ("loopback", r["kind"]);
    EXPECT_EQ("pass", r["verdict"]);
    EXPECT_EQ("WIN0001", r["serial"]);
    EXPECT_EQ(u8"测试台", r["station"].get<std::string>());
    EXPECT_EQ(static_cast<uint64_t>(all.size()), r["seq"].get<uint64_t>());
    EXPECT_EQ(32u, r["id"].get<std::string>().size());
    EXPECT_FALSE(r["operator"].get<std::string>().empty());
    // RFC 3339 local time with its offset from UTC.
    const std::string time = r["time"];
    ASSERT_EQ(29u, time.size()) << time;
    EXPECT_EQ('T', time[10]);
    EXPECT_TRUE(time[23] == '+' || time[23] == '-') << time;
    EXPECT_NE(std::string::npos, r["log"].get<std::string>().find(u8"程序")) << r["log"];
}

TEST(WindowsTool, FailingSelftestInJsonIntoAChineseLogFolder)
{
    // The folder's name reaches the tool as a command-line word.
    const std::wstring logs = g_folder + L"\\\u65e5\u5fd7"; // 日志
    std::string narrowLogs(
        static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, logs.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, logs.c_str(), -1, narrowLogs.data(), static_cast<int>(narrowLogs.size()), nullptr,
                        nullptr);
    narrowLogs.pop_back();
    const Result run = tool("--json selftest -c 1 --log-dir \"" + narrowLogs + "\"");
    EXPECT_EQ(1u, run.code) << run.out;
    const json doc = json::parse(run.out);
    EXPECT_EQ(false, doc["passed"]);
    ASSERT_EQ(1u, doc["boards"].size());
    EXPECT_EQ("failed", doc["boards"][0]["verdict"]);
    EXPECT_EQ("WIN0002", doc["boards"][0]["serial"]);

    const std::vector<json> all = records(logs);
    ASSERT_EQ(1u, all.size());
    const json &r = all.back();
    EXPECT_EQ("fail", r["verdict"]);
    EXPECT_EQ("WIN0002", r["serial"]);
    EXPECT_EQ(json::array({2}), r["details"]["failed_inputs"]);
    const std::string log = bytesOf(logs + L"\\WIN0002.txt");
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ("\r\n", log.substr(log.size() - 2));
}

TEST(WindowsTool, CardHeldByAnotherProgramIsRefused)
{
    // This program holds card 0 while the tool tries to test it.
    CardHandle held = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, held);
    const size_t before = records().size();
    const Result run = tool("selftest -c 0");
    QDX5120_CloseDevice(held);
    EXPECT_EQ(3u, run.code) << run.out;
    EXPECT_EQ(before, records().size());
    // Given back, the card is the tool's again.
    EXPECT_EQ(0u, tool("selftest -c 0").code);
}

TEST(WindowsTool, RecordsAreReadOnLinux)
{
    // Whatever the Linux command line holds.
    for (const char *args : {"--json records push --db \"host=db\"", "--json records --data-dir x summary --by day"}) {
        const Result run = tool(args);
        EXPECT_EQ(6u, run.code) << args;
        EXPECT_NE(std::string::npos, run.out.find("on Linux")) << run.out;
    }
}

} // namespace

int main(int argc, char **argv)
{
    // A fresh folder for the run, the tool and its DLLs copied into
    // "<temp>\测试-PID\程序", the cards' configuration beside them.
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    const std::wstring top = std::wstring(tmp) + L"\u6d4b\u8bd5-" + std::to_wstring(GetCurrentProcessId());
    g_folder = top + L"\\\u7a0b\u5e8f";
    CreateDirectoryW(top.c_str(), nullptr);
    CreateDirectoryW(g_folder.c_str(), nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring bin = self;
    bin.resize(bin.find_last_of(L"\\/") + 1);
    for (const wchar_t *file : {L"qdx5120.exe", L"qdx5120.dll", L"CH365DLL.dll"})
        CopyFileW((bin + file).c_str(), (g_folder + L"\\" + file).c_str(), FALSE);
    g_program = g_folder + L"\\qdx5120.exe";

    const std::wstring ini = top + L"\\cards.ini";
    HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, kIni, static_cast<DWORD>(std::strlen(kIni)), &n, nullptr);
    CloseHandle(f);
    _wputenv((L"CH365_SIM_CONFIG=" + ini).c_str());
    _wputenv(L"QDX5120_STATION=\u6d4b\u8bd5\u53f0");
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const std::wstring rm = L"cmd /c rd /s /q \"" + top + L"\"";
    _wsystem(rm.c_str());
    return result;
}
