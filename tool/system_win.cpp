#include "system.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <windows.h>

#include <shellapi.h>

namespace tool::os {

namespace {

std::string narrow(const wchar_t *wide)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return std::string();
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
    text.pop_back(); // the terminator
    return text;
}

} // namespace

std::vector<std::string> arguments(int argc, char **argv)
{
    // The narrow argv holds the words in the system's code page, which
    // loses every character outside it.
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr)
            LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i)
        words.push_back(narrow(wide[i]));
    LocalFree(wide);
    // The tool writes UTF-8; a console shows it as such.
    SetConsoleOutputCP(CP_UTF8);
    return words;
}

bool takeClosedStreams()
{
    // A Windows program started without a stream gets none at the system's
    // level, and the C runtime's descriptors 0-2 stay unused (-2), never
    // handed to a file opened later; writes to them fail.  Standard output
    // is closed when it has no handle at all.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out == nullptr || out == INVALID_HANDLE_VALUE;
}

void writeBytesToStandardOutput()
{
    const int fd = _fileno(stdout);
    if (fd >= 0) // none when the tool was started without standard output
        _setmode(fd, _O_BINARY);
}

bool progressOnConsole()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == nullptr || err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode))
        return false;
    // The bar's "\r" and erase-to-end-of-line need the console's terminal
    // sequences, which older consoles lack: then there is no bar.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace tool::os
