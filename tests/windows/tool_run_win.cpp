// The Windows side of tool_run.h: the tool started with CreateProcessW on a
// command line quoted as the C runtime parses it, its two output pipes
// drained by a thread each, its folder and environment given.  Counting the
// bridge's register accesses needs a preloaded library, which Windows has
// not: Result::counted stays false.
#include "tool_run.h"
#include "utf16.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tooltest {

namespace {

using wintest::wide;

// One word of a command line, as CommandLineToArgvW gives it back.
std::wstring quoted(const std::wstring &word)
{
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return word;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

void drain(HANDLE pipe, std::string &sink)
{
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        sink.append(buffer, n);
    CloseHandle(pipe);
}

} // namespace

Result runTool(const std::vector<std::string> &args, const std::string &ini, const std::string &workDir,
               const std::map<std::string, std::string> &env)
{
    // The environment block: this one's, with the run's own variables.
    std::map<std::wstring, std::wstring> vars;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        for (const wchar_t *e = block; *e != L'\0'; e += wcslen(e) + 1) {
            const std::wstring entry = e;
            const size_t eq = entry.find(L'=', 1); // "=C:=C:\..." names start with '='
            if (eq != std::wstring::npos)
                vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    vars[L"CH365_SIM_CONFIG"] = wide(ini);
    for (const auto &[name, value] : env)
        vars[wide(name)] = wide(value);
    std::wstring block;
    for (const auto &[name, value] : vars)
        block += name + L"=" + value + L'\0';
    block += L'\0';

    std::wstring line = quoted(wide(QDX_TOOL_PATH));
    for (const std::string &arg : args)
        line += L" " + quoted(wide(arg));

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
        throw std::runtime_error("CreatePipe");
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        block.data(), wide(workDir).c_str(), &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(nul);
    Result result;
    std::thread errors(drain, errRead, std::ref(result.err));
    drain(outRead, result.out);
    errors.join();
    if (!started)
        throw std::runtime_error("CreateProcessW: error " + std::to_string(GetLastError()));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

std::string shownFolder(const std::string &path)
{
    // The tool makes a folder absolute in the system's form, and escapes
    // each backslash of a path it shows.
    std::string shown;
    for (char c : path)
        shown += c == '/' || c == '\\' ? std::string("\\\\") : std::string(1, c);
    return shown;
}

bool toolPushes() { return false; }

void FolderTest::SetUp()
{
    static unsigned made = 0;
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    std::wstring dir;
    do
        dir = std::wstring(temp, n) + wide(prefix_) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++made);
    while (!CreateDirectoryW(dir.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
    // Forward slashes, so that the tests' "/name" joins any path to it.
    dir_ = wintest::utf8(dir);
    for (char &c : dir_)
        if (c == '\\')
            c = '/';
}

void FolderTest::TearDown()
{
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::u8path(dir_), ec);
}

} // namespace tooltest
