#include "win32.h"

#include <vector>

namespace qdx::win32 {

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t *utf16, int length)
{
    if (utf16 == nullptr || length <= 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, utf16, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring &utf16) { return narrow(utf16.data(), int(utf16.size())); }

std::string windowText(HWND hwnd)
{
    if (hwnd == nullptr)
        return {};
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0)
        return {};
    std::vector<wchar_t> buffer(std::size_t(length) + 1);
    const int got = GetWindowTextW(hwnd, buffer.data(), length + 1);
    return narrow(buffer.data(), got);
}

} // namespace qdx::win32
