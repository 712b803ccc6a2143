// The bridge on Windows: CH365DLL.dll, loaded at the first call, from the
// folder of this library first (a station puts the bridge beside it), then
// from the program's folder and the system's.  Each of the nine functions is found by
// name; a bridge that lacks one, or (32-bit) whose functions do not use
// the convention of ch365_bridge.h, is refused with one line on stderr and
// no card opens.
#include "bridge.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace qdx {
namespace {

constexpr const wchar_t *kBridgeFile = L"CH365DLL.dll";

std::string utf8(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : utf8(message);
}

// The folder of the module that holds this code (qdx5120.dll), with its
// trailing backslash, or "" when it cannot be told.
std::wstring ownFolder()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&bridge), &self))
        return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring modulePath(HMODULE module)
{
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(module, path, 32768);
    return std::wstring(path, n < 32768 ? n : 0);
}

#if defined(_WIN32) && !defined(_WIN64)
// Calls getIoBaseAddr(0, &base) and returns the bytes of arguments that the
// callee left on the stack: 0 for a __stdcall function, 8 for a __cdecl
// one.  The stack pointer is put back either way, so a function of the
// other convention is told apart without harm.
int leftOnStack(int32_t(CH365_CALL *getIoBaseAddr)(uint32_t, uint32_t *))
{
    uint32_t base = 0;
    uint32_t *out = &base;
    int left = 0;
    __asm__ __volatile__("movl %%esp, %%esi\n\t"
                         "pushl %[out]\n\t"
                         "pushl $0\n\t"
                         "call *%[fn]\n\t"
                         "movl %%esp, %%ecx\n\t"
                         "movl %%esi, %%esp\n\t"
                         "subl %%ecx, %%esi\n\t"
                         : "=S"(left)
                         : [fn] "b"(getIoBaseAddr), [out] "D"(out)
                         : "eax", "ecx", "edx", "memory", "cc");
    return left;
}
#endif

// Loads the bridge; nullptr after its line on stderr when it cannot serve.
const Bridge *load(Bridge &table)
{
    const std::wstring beside = ownFolder() + kBridgeFile;
    HMODULE module = LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Then where the system keeps its DLLs and the program's folder, never
    // the current folder, where anybody's CH365DLL.dll may lie.
    if (module == nullptr)
        module = LoadLibraryExW(kBridgeFile, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "qdx5120: cannot load the bridge %s: %s; no cards\n", utf8(beside).c_str(),
                     systemMessage(error).c_str());
        return nullptr;
    }
    const std::string file = utf8(modulePath(module));
    const auto find = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            reinterpret_cast<void *>(GetProcAddress(module, name)));
        if (slot == nullptr)
            std::fprintf(stderr, "qdx5120: the bridge %s lacks the function %s; bridge refused, no cards\n",
                         file.c_str(), name);
        return slot != nullptr;
    };
    if (!find(table.openDevice, "CH365mOpenDevice") || !find(table.closeDevice, "CH365mCloseDevice") ||
        !find(table.getIoBaseAddr, "CH365mGetIoBaseAddr") || !find(table.readIoByte, "CH365mReadIoByte") ||
        !find(table.readIoWord, "CH365mReadIoWord") || !find(table.readIoDword, "CH365mReadIoDword") ||
        !find(table.writeIoByte, "CH365mWriteIoByte") || !find(table.writeIoWord, "CH365mWriteIoWord") ||
        !find(table.writeIoDword, "CH365mWriteIoDword")) {
        FreeLibrary(module);
        return nullptr;
    }
#if defined(_WIN32) && !defined(_WIN64)
    const int left = leftOnStack(table.getIoBaseAddr);
    if (left != 0) {
        std::fprintf(stderr,
                     "qdx5120: the bridge %s does not use the __stdcall (WINAPI) calling convention: "
                     "CH365mGetIoBaseAddr %s %d bytes %s the stack%s; bridge refused, no cards\n",
                     file.c_str(), left > 0 ? "left" : "took", left > 0 ? left : -left,
                     left > 0 ? "of its arguments on" : "more than its arguments from",
                     left == 8 ? " (a __cdecl function)" : "");
        FreeLibrary(module);
        return nullptr;
    }
#endif
    return &table; // the module stays loaded for the rest of the process
}

} // namespace

const Bridge *bridge()
{
    static Bridge table{};
    static const Bridge *const loaded = load(table);
    return loaded;
}

} // namespace qdx
