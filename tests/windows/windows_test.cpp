// The card library over the simulated cards on Windows, with the cards'
// state folder shared by several programs: this program starts copies of
// itself ("child <what>") as the other programs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ch365hw.h"
#include "ch365sim.h"
#include "qdx5120.h"
#include "utf16.h"

namespace {

using wintest::wide;

// A fresh folder under the temporary folder, named in Chinese so that every
// path reaches the system as wide characters.
std::string freshFolder()
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"\u6d4b\u8bd5-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir.c_str(), nullptr);
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(dir.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, dir.data(), static_cast<int>(dir.size()), out.data(), n, nullptr, nullptr);
    return out;
}

const char *kIni = "[sim]\n"
                   "state_dir = state\n"
                   "[card.0]\n"
                   "device_id = 0x5120E6B1\n"
                   "wiring = loopback\n"
                   "serial = FRESH01\n";

// Another program on the same simulated cards: this one, started again
// with "child what", waited for when it ends.
class Child {
public:
    explicit Child(const std::string &what)
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = L"\"" + std::wstring(self) + L"\" child " + wide(what);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        CreatePipe(&readEnd, &toChild_, &inherit, 0);
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = readEnd;
        si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
        CloseHandle(readEnd);
    }
    ~Child() { end(); }
    // Waits until the child is ready: it creates the event named after its
    // process ID then.  False when it ends first or does not start.
    bool ready()
    {
        if (!started_)
            return false;
        const std::wstring name = L"qdx-child-" + std::to_wstring(pi_.dwProcessId);
        for (int i = 0; i < 1000; ++i) {
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
            if (e != nullptr) {
                CloseHandle(e);
                return true;
            }
            if (WaitForSingleObject(pi_.hProcess, 10) == WAIT_OBJECT_0)
                return false;
        }
        return false;
    }
    // Lets the child end (closes its standard input) and returns its exit code.
    DWORD end()
    {
        if (toChild_ != nullptr)
            CloseHandle(toChild_);
        toChild_ = nullptr;
        if (!started_)
            return 99;
        WaitForSingleObject(pi_.hProcess, 30000);
        DWORD code = 98;
        GetExitCodeProcess(pi_.hProcess, &code);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        started_ = false;
        return code;
    }
    DWORD pid() const { return pi_.dwProcessId; }

private:
    HANDLE toChild_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// What a child does: "hold" opens card 0, sets its outputs to 0x12345678
// and holds it until its standard input closes; "serial" exits 0 when card
// 0's serial number reads "WIN0042".
int runChild(const std::string &what)
{
    CardHandle h = QDX5120_OpenDevice(0);
    if (h == nullptr)
        return 2;
    int result = 0;
    if (what == "hold") {
        QDX5120_DOAll(h, 0x12345678u);
        HANDLE e = CreateEventW(nullptr, TRUE, TRUE, (L"qdx-child-" + std::to_wstring(GetCurrentProcessId())).c_str());
        char c;
        DWORD n = 0;
        ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
        CloseHandle(e);
    } else if (what == "serial") {
        char serial[QDX5120_IDSTR_BUFSIZE] = {};
        result =
            QDX5120_ReadSerialNO(h, nullptr, serial) == QDX5120_OK && std::strncmp(serial, "WIN0042", 7) == 0 ? 0 : 3;
    } else {
        result = 4;
    }
    QDX5120_CloseDevice(h);
    return result;
}

std::string g_folder;

TEST(WindowsSim, LoopbackThroughTheLibrary)
{
    ASSERT_EQ(1, QDX5120_GetCardCount());
    CardHandle h = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, h);
    for (uint32_t word : {0x00000000u, 0xA5A5A5A5u, 0xFFFFFFFFu}) {
        ASSERT_EQ(QDX5120_OK, QDX5120_DOAll(h, word));
        uint32_t in = 0;
        ASSERT_EQ(QDX5120_OK, QDX5120_DIAll(h, &in));
        EXPECT_EQ(~word, in);
    }
    EXPECT_EQ(QDX5120_OK, QDX5120_CloseDevice(h));
}

// The EEPROM image in the state folder carries a serial number written
// here to the next program.
TEST(WindowsSim, SerialNumberReachesTheNextProgram)
{
    CardHandle h = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(QDX5120_OK, QDX5120_WriteSerialNO(h, 7, "WIN0042"));
    QDX5120_CloseDevice(h);
    Child reader("serial");
    EXPECT_EQ(0u, reader.end());
}

// One program at a time: while a child holds the card, this program opens
// it as a real card in use, reads all ones, has its writes refused and is
// told who holds it; afterwards it gets the outputs that the child left.
TEST(WindowsSim, TwoProgramsOnOneCard)
{
    Child holder("hold");
    ASSERT_TRUE(holder.ready());
    CardHandle busy = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, busy);
    uint32_t in = 0;
    EXPECT_EQ(QDX5120_OK, QDX5120_DIAll(busy, &in));
    EXPECT_EQ(0xFFFFFFFFu, in);
    EXPECT_EQ(QDX5120_ERR_WRITE, QDX5120_DOAll(busy, 1));
    char who[200] = {};
    ch365hw_card_holder(0, who, sizeof who);
    EXPECT_EQ("process " + std::to_string(holder.pid()) + " (windows_tests.exe)", std::string(who));
    QDX5120_CloseDevice(busy);
    EXPECT_EQ(0u, holder.end());

    CardHandle h = QDX5120_OpenDevice(0);
    ASSERT_NE(nullptr, h);
    uint32_t out = 0;
    EXPECT_EQ(QDX5120_OK, QDX5120_GetLastDO(h, &out));
    EXPECT_EQ(0x12345678u, out);
    QDX5120_CloseDevice(h);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "child")
        return runChild(argv[2]);
    // The configuration lies in a fresh folder; the children find it by
    // the variable that they inherit.
    g_folder = freshFolder();
    const std::wstring ini = wide(g_folder) + L"\\cards.ini";
    HANDLE f = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    WriteFile(f, kIni, static_cast<DWORD>(std::strlen(kIni)), &n, nullptr);
    CloseHandle(f);
    _wputenv((L"CH365_SIM_CONFIG=" + ini).c_str());
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The folder goes with the run.
    const std::wstring rm = L"cmd /c rd /s /q \"" + wide(g_folder) + L"\"";
    _wsystem(rm.c_str());
    return result;
}
