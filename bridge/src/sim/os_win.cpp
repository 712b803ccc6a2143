// The simulated cards' system calls on Windows (os.h).  Paths are UTF-8
// and reach the system as wide characters.  The state file is locked with
// LockFileEx on one byte far past its end, so the lock keeps other
// processes from the card without keeping them from the file's bytes; the
// holder writes its name into "<state file>.holder" beside it while it
// holds the card, since Windows cannot tell who holds a lock.
#include "os.h"

#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>

#include "file.h"
#include "state_file.h"

namespace ch365sim {
namespace {

std::wstring wide(const std::string &s)
{
    if (s.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string utf8(const std::wstring &w)
{
    if (w.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The system's text for error code (GetLastError()), in English where the
// system has it.
std::string message(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring m = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!m.empty() && (m.back() == L'\n' || m.back() == L'\r' || m.back() == L' ' || m.back() == L'.'))
        m.pop_back();
    return m.empty() ? "system error " + std::to_string(code) : utf8(m);
}

std::string lastError() { return message(GetLastError()); }

// Shared for reading, writing and renaming, as the files of a folder that
// several programs use must be.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock's byte: far past any state file, so it never covers its bytes.
constexpr DWORD kLockOffsetHigh = 0x40000000;

bool isLink(HANDLE h)
{
    FILE_ATTRIBUTE_TAG_INFO tag{};
    return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && tag.ReparseTag == IO_REPARSE_TAG_SYMLINK;
}

std::string ownName()
{
    wchar_t path[32768];
    const DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring p(path, n < 32768 ? n : 0);
    const auto slash = p.find_last_of(L"\\/");
    return utf8(slash == std::wstring::npos ? p : p.substr(slash + 1));
}

} // namespace

FileRead readAtMost(const std::string &path, size_t limit, std::string &out, std::string &problem, bool followLink)
{
    out.clear();
    HANDLE h = CreateFileW(
        wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        problem = "cannot read: " + message(error);
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::Missing : FileRead::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(h);
        problem = "cannot read: is a folder";
        return FileRead::Failed;
    }
    if (!followLink && isLink(h)) {
        CloseHandle(h);
        problem = "cannot read: is a symbolic link";
        return FileRead::Failed;
    }
    char chunk[65536];
    FileRead result = FileRead::Ok;
    for (;;) {
        const DWORD want = static_cast<DWORD>(std::min(sizeof chunk, limit + 1 - out.size()));
        DWORD n = 0;
        if (!ReadFile(h, chunk, want, &n, nullptr)) {
            problem = "cannot read: " + lastError();
            result = FileRead::Failed;
            break;
        }
        if (n == 0)
            break;
        out.append(chunk, n);
        if (out.size() > limit) {
            result = FileRead::TooLarge;
            break;
        }
    }
    CloseHandle(h);
    if (result != FileRead::Ok)
        out.clear();
    return result;
}

// The time the machine booted, as the system keeps it.  Under wine it is
// the time the wine server of the prefix started.
const std::string &bootId()
{
    static const std::string id = [] {
        SYSTEM_TIMEOFDAY_INFORMATION tod{};
        ULONG got = 0;
        if (NtQuerySystemInformation(SystemTimeOfDayInformation, &tod, sizeof tod, &got) != 0)
            return std::string();
        // Kept to the second: the system moves the boot time with its clock.
        return "windows-boot-" + std::to_string(tod.BootTime.QuadPart / 10000000);
    }();
    return id;
}

namespace os {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string variable(const char *name)
{
    const wchar_t *v = _wgetenv(wide(name).c_str());
    return v != nullptr ? utf8(v) : "";
}

bool isAbsolute(const std::string &path)
{
    if (!path.empty() && isSeparator(path[0]))
        return true;
    return path.size() >= 3 && path[1] == ':' && isSeparator(path[2]);
}

std::string makeFolder(const std::string &dir)
{
    const DWORD attributes = GetFileAttributesW(wide(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "" : "exists and is not a folder";
    size_t slash = dir.size();
    while (slash > 0 && !isSeparator(dir[slash - 1]))
        --slash;
    // Not above a root ("C:\", "\\server\share\", "\").
    if (slash > 1 && !(slash == 3 && dir[1] == ':')) {
        const std::string parent = makeFolder(dir.substr(0, slash - 1));
        if (!parent.empty())
            return parent;
    }
    if (!CreateDirectoryW(wide(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return lastError();
    return "";
}

FileId fileId(const std::string &path)
{
    HANDLE h =
        CreateFileW(wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileId{};
    BY_HANDLE_FILE_INFORMATION info{};
    FileId id;
    // A saved image is a new file (replaceFile), with an index of its own.
    if (GetFileInformationByHandle(h, &info))
        id = FileId{info.dwVolumeSerialNumber, static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    CloseHandle(h);
    return id;
}

bool replaceFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string &problem)
{
    // A name of its own for each save, so saves at the same time never meet.
    static LONG serial = 0;
    const std::string tmp =
        path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(InterlockedIncrement(&serial));
    HANDLE h = CreateFileW(wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem = "cannot create " + tmp + ": " + lastError();
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(h);
    if (!ok)
        problem = "cannot write " + tmp + ": " + lastError();
    CloseHandle(h);
    if (ok && !MoveFileExW(wide(tmp).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        problem = "cannot rename " + tmp + ": " + lastError();
    else if (ok)
        return true;
    DeleteFileW(wide(tmp).c_str());
    return false;
}

int64_t sinceBoot()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    const int64_t ticks = c.QuadPart;
    return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

bool LockedFile::isOpen() const { return handle_ != nullptr; }

std::string homeFolder() { return variable("USERPROFILE"); }

bool LockedFile::open(const std::string &path)
{
    close();
    path_ = path;
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        problem_ = lastError();
        return false;
    }
    // Never another file through a link planted in a shared folder.
    if (isLink(h)) {
        CloseHandle(h);
        problem_ = "it is a symbolic link";
        return false;
    }
    handle_ = h;
    return true;
}

bool LockedFile::isRegular()
{
    problem_.clear();
    return GetFileType(static_cast<HANDLE>(handle_)) == FILE_TYPE_DISK;
}

LockedFile::Lock LockedFile::tryLock()
{
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = GetLastError();
        problem_ = message(error);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? Lock::Busy : Lock::Failed;
    }
    locked_ = true;
    // Who holds the card, for those it keeps out.
    const std::string name = "process " + std::to_string(GetCurrentProcessId()) + " (" + ownName() + ")";
    HANDLE note =
        CreateFileW(wide(path_ + ".holder").c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (note != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        WriteFile(note, name.data(), static_cast<DWORD>(name.size()), &n, nullptr);
        CloseHandle(note);
    }
    return Lock::Taken;
}

bool LockedFile::size(int64_t &bytes)
{
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(handle_, &s)) {
        problem_ = lastError();
        return false;
    }
    bytes = s.QuadPart;
    return true;
}

bool LockedFile::resize(int64_t bytes)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = 0;
    bool ok = SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
    end.EndOfFile.QuadPart = bytes;
    ok = ok && SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
    if (!ok)
        problem_ = lastError();
    return ok;
}

// Windows gives a file its clusters when it is sized: a full volume fails
// the sizing itself.
LockedFile::Reserve LockedFile::reserve(int64_t) { return Reserve::Done; }

void *LockedFile::map(size_t size)
{
    mapping_ = CreateFileMappingW(handle_, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
    if (mapping_ == nullptr) {
        problem_ = lastError();
        return nullptr;
    }
    void *at = MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (at == nullptr) {
        problem_ = lastError();
        CloseHandle(mapping_);
        mapping_ = nullptr;
    }
    return at;
}

void LockedFile::unmap(void *at, size_t)
{
    if (at != nullptr)
        UnmapViewOfFile(at);
    if (mapping_ != nullptr)
        CloseHandle(mapping_);
    mapping_ = nullptr;
}

void LockedFile::close()
{
    if (handle_ == nullptr)
        return;
    if (locked_) {
        DeleteFileW(wide(path_ + ".holder").c_str()); // before the lock goes: only a holder's name is found
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(handle_, 0, 1, 0, &at);
    }
    locked_ = false;
    CloseHandle(handle_);
    handle_ = nullptr;
}

std::string LockedFile::holder() const
{
    if (handle_ == nullptr)
        return std::string();
    std::string name, problem;
    if (readAtMost(path_ + ".holder", 200, name, problem, false) != FileRead::Ok)
        return std::string();
    return name;
}

} // namespace os
} // namespace ch365sim
