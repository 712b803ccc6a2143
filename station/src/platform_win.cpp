// The Windows side of the platform seam.  Paths are UTF-8 inside and wide
// characters at every call of the system, so a folder with a Chinese name
// works whatever the system's code page.
#include "platform.h"
#include "utf8.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include <bcrypt.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <timeapi.h>

namespace station::platform {

namespace {

// The first call measures and the second fills. The length is passed, so no terminator is counted.
// Empty text returns early because the system call refuses a length of 0.
std::wstring widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// length counts wide characters without the terminator; callers whose system call counts it take
// one off first.
std::string narrow(const wchar_t *wide, int length)
{
    if (length <= 0)
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), n, nullptr, nullptr);
    return text;
}

// The errno value for a system error code, for the messages the core makes
// from errno values.
int errnoOf(DWORD error)
{
    // Several system codes share one errno value, so a message made from it can be broader than
    // the cause: a file that another program holds unshared reads as EACCES. Codes not listed
    // become EIO.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    default:
        return EIO;
    }
}

// Sets errno and returns the same value, so it serves both the functions that answer -1 and those
// that answer the errno value. Call it straight after the failure, before another system call
// replaces the last error.
int lastErrno()
{
    const int err = errnoOf(GetLastError());
    errno = err;
    return err;
}

// The handle still belongs to the descriptor: it must not be closed by itself, and it ends with
// _close.
HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The lock is one byte far past any end a file reaches: Windows locks are
// mandatory on the bytes they cover, and readers of the file must still
// read it while a writer holds the lock.
OVERLAPPED lockPlace()
{
    // The two halves make the offset 0x7FFFFFFFFFFFFFFE. lockFile and closeFile must name the same
    // place, or the unlock would miss the lock.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
}

} // namespace

int openFile(const std::string &path, Access access, bool append, bool create)
{
    const DWORD rights = access == Access::ReadOnly    ? GENERIC_READ
                         : access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE
                                                       : GENERIC_WRITE;
    // All three kinds of sharing are allowed, so other programs may read, write or rename the file
    // while it is open; keeping writers apart is left to lockFile. CREATE_NEW fails on an existing
    // name, which becomes EEXIST.
    HANDLE h =
        CreateFileW(widen(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    create ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        lastErrno();
        return -1;
    }
    // Opened as itself, a link (or any other reparse point) is refused as
    // a symbolic link is on POSIX systems, never written through.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        const bool link = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // The link is tested first, so a junction, which is both a link and a folder, gives ELOOP
        // and not EISDIR. When the query itself failed, tag is still zero and lastErrno() is
        // reached, before CloseHandle can change the last error.
        const int err = link ? ELOOP : (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EISDIR : lastErrno();
        CloseHandle(h);
        errno = err;
        return -1;
    }
    // On success the descriptor owns the handle; on failure it is still ours and is closed below.
    // _O_BINARY keeps the runtime from turning "\n" into "\r\n" in writeSome.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h),
                                   _O_BINARY | (append ? _O_APPEND : 0) | (access == Access::ReadOnly ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int openForReading(const std::string &path)
{
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder cannot be opened as a file: said as the POSIX read of
        // one says it, not as a refused access.
        const int err = lastErrno();
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        errno = err == EACCES && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? EISDIR
                    : err;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int fileIdentity(int fd, uint64_t &device, uint64_t &node)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handleOf(fd), &info))
        return lastErrno();
    device = info.dwVolumeSerialNumber;
    // The halves join into one 64-bit number: high 1 and low 2 give 0x100000002. As with an inode
    // number, it names a file only together with its volume.
    node = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int closeFile(int fd)
{
    OVERLAPPED at = lockPlace();
    // Windows releases the locks of a closed handle in its own time; unlocking first lets a
    // waiting writer go on at once.
    UnlockFileEx(handleOf(fd), 0, 1, 0, &at); // fails harmlessly when not held
    return _close(fd) == 0 ? 0 : errno;
}

long readAt(int fd, void *buffer, std::size_t size, int64_t offset)
{
    // The structure only carries the offset, cut in halves: 0x100000010 becomes low 0x10 and high
    // 1. The handle is a synchronous one, so the call still waits for its result, but unlike pread
    // it also moves the file's own place.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD n = 0;
    if (!ReadFile(handleOf(fd), buffer, static_cast<DWORD>(size), &n, &at)) {
        // With an offset given, a read at or past the end fails with this code instead of
        // succeeding with no bytes; it is turned into the 0 that callers expect at the end.
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        lastErrno();
        return -1;
    }
    return static_cast<long>(n);
}

long writeAt(int fd, const void *buffer, std::size_t size, int64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD n = 0;
    if (!WriteFile(handleOf(fd), buffer, static_cast<DWORD>(size), &n, &at)) {
        lastErrno();
        return -1;
    }
    return static_cast<long>(n);
}

long writeSome(int fd, const void *buffer, std::size_t size) { return _write(fd, buffer, static_cast<unsigned>(size)); }

int64_t fileSize(int fd)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(fd), &size)) {
        lastErrno();
        return -1;
    }
    return size.QuadPart;
}

int truncateFile(int fd, int64_t size)
{
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // SetEndOfFile cuts at the handle's current place, so that place is moved first and stays at
    // the new end afterwards.
    if (!SetFilePointerEx(handleOf(fd), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handleOf(fd)))
        return lastErrno();
    return 0;
}

// FlushFileBuffers needs a handle opened for writing; on a read-only descriptor it fails with
// EACCES.
int syncFile(int fd) { return FlushFileBuffers(handleOf(fd)) ? 0 : lastErrno(); }

int syncFolder(const std::string &)
{
    // Windows has no call that flushes a folder's entries; its file systems
    // keep a new name in their journal, and the file's own flush is all the
    // system offers.
    return 0;
}

int lockFile(int fd)
{
    OVERLAPPED at = lockPlace();
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the other holder lets go.
    return LockFileEx(handleOf(fd), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? 0 : lastErrno();
}

bool exists(const std::string &path) { return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isFile(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data) &&
           (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int64_t sizeAt(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
        lastErrno();
        return -1;
    }
    return static_cast<int64_t>((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int makeFolder(const std::string &path) { return CreateDirectoryW(widen(path).c_str(), nullptr) ? 0 : lastErrno(); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::string joinPath(const std::string &folder, const std::string &name)
{
    return !folder.empty() && isSeparator(folder.back()) ? folder + name : folder + '\\' + name;
}

bool isAbsolute(const std::string &path)
{
    if (!path.empty() && isSeparator(path.front()))
        return true;
    // "C:\data" is absolute, but "C:data" is not: it depends on the current folder of that drive.
    // The test above takes "\\server\share" and also "\data", which has no drive.
    return path.size() >= 3 && path[1] == ':' && isSeparator(path[2]);
}

std::string programPath(int *error)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            *error = lastErrno();
            return std::string();
        }
        // A path that does not fit is cut and n equals the buffer's size, so only a smaller n is a
        // whole path. Otherwise the buffer doubles, from 260 to 520 characters and on.
        if (n < path.size())
            return narrow(path.data(), static_cast<int>(n));
        path.resize(path.size() * 2);
    }
}

std::string stationFolder(const std::string &programFolder, const char *marker, int *error)
{
    std::string beside = programFolder;
    // back() needs a character, so programFolder must not be empty.
    if (!isSeparator(beside.back()))
        beside += '\\';
    if (!exists(beside + marker))
        return programFolder;
    // An installed program: its own folder is the administrators', its
    // data the station's, in the folder Windows keeps for every user's
    // programs' data.
    PWSTR common = nullptr;
    const HRESULT got = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &common);
    std::string folder = SUCCEEDED(got) ? narrow(common, static_cast<int>(wcslen(common))) : std::string();
    // The text is the caller's to free whether or not the call succeeded; null is allowed.
    // narrow() has already made its copy.
    CoTaskMemFree(common);
    if (folder.empty()) {
        *error = SUCCEEDED(got) ? ENOENT : errnoOf(HRESULT_CODE(got));
        return std::string();
    }
    if (!isSeparator(folder.back()))
        folder += '\\';
    // Only the path is made up here; the folder itself is not created.
    return folder + "QDX5120";
}

std::string variable(const char *name)
{
    const std::wstring wide = widen(name);
    // This call counts the terminator and the one below does not, so a variable that is set but
    // empty gives 1 here and 0 there, and ends as "".
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return std::string();
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), value.data(), n);
    // If the variable grew between the two calls, got is the size now needed, not a length, and
    // the answer is "".
    return got < n ? narrow(value.data(), static_cast<int>(got)) : std::string();
}

std::string hostName()
{
    const std::string computer = variable("COMPUTERNAME");
    if (!computer.empty())
        return computer;
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Going in, n is the room with the terminator; coming back, it is the length without it,
    // unlike GetUserNameW below.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &n) ? narrow(name, static_cast<int>(n)) : std::string();
}

std::string userName()
{
    wchar_t name[257] = {};
    DWORD n = 257;
    if (GetUserNameW(name, &n) && n > 0)
        return narrow(name, static_cast<int>(n - 1)); // n counts the terminator
    return variable("USERNAME");
}

bool randomBytes(void *buffer, std::size_t size)
{
    // The null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG. One
    // call fills the whole buffer or fails.
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

LocalClock localNow()
{
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    FILETIME local{};
    FileTimeToLocalFileTime(&utc, &local);
    SYSTEMTIME t{};
    FileTimeToSystemTime(&local, &t);
    // Joins the halves into a signed number, so that a zone west of UTC gives a negative
    // difference. For UTC+8 the difference is 288000000000 ticks, which divided by 600000000 is
    // 480 minutes.
    const auto ticks = [](const FILETIME &f) {
        return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
    };
    // 100-ns ticks; the offset is whole minutes.
    const long offset = static_cast<long>((ticks(local) - ticks(utc)) / 600000000);
    return LocalClock{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, offset};
}

void *bridgeFunction(const char *name)
{
    // Only the bridge the card library has loaded: never one loaded here.
    HMODULE bridge = GetModuleHandleW(L"CH365DLL.dll");
    // GetModuleHandleW adds no reference, so the function's address is good only while the card
    // library keeps the bridge loaded.
    return bridge != nullptr ? reinterpret_cast<void *>(GetProcAddress(bridge, name)) : nullptr;
}

void *growPages(void *old, std::size_t oldBytes, std::size_t bytes)
{
    // There is no call here that grows pages in place, so old and new exist side by side during
    // the copy and there must be room for both. On failure old is untouched and still the
    // caller's. The pages beyond the copied bytes start as zeros.
    void *grown = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (grown != nullptr && old != nullptr) {
        std::memcpy(grown, old, oldBytes < bytes ? oldBytes : bytes);
        VirtualFree(old, 0, MEM_RELEASE);
    }
    return grown;
}

// MEM_RELEASE takes the whole reservation back and demands a size of 0, so the byte count is not
// used; at must be the address growPages gave.
void freePages(void *at, std::size_t) { VirtualFree(at, 0, MEM_RELEASE); }

std::size_t pageSize()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize;
}

time_t utcSeconds(std::tm &utc) { return _mkgmtime(&utc); }

// gmtime_s takes its arguments the other way round from gmtime_r and answers 0 for success.
bool utcFields(time_t seconds, std::tm &utc) { return gmtime_s(&utc, &seconds) == 0; }

void sleepOneMs()
{
    // The system's timer ticks every 15.6 ms unless a program asks for
    // finer ones; asked once, for the life of the program.
    static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)fine;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

constexpr UINT kGbk = 936;

} // namespace

Converter::Converter(const char *to, const char *from)
    : m_state(reinterpret_cast<void *>(1)), m_toGbk(std::strcmp(to, "GBK") == 0)
{
    // m_state holds no resource here, only a mark: 1 for a supported pair, null for any other. The
    // names must match exactly, so "gbk" is not accepted.
    const bool known = (m_toGbk && std::strcmp(from, "UTF-8") == 0) ||
                       (std::strcmp(to, "UTF-8") == 0 && std::strcmp(from, "GBK") == 0);
    if (!known)
        m_state = nullptr;
}

Converter::~Converter() = default;

bool Converter::ok() const { return m_state != nullptr; }

// One character at a time, so that a stop names the character it stopped
// at, as the POSIX conversion does.
int Converter::run(char *&in, std::size_t &inLeft, std::string &out)
{
    while (inLeft > 0) {
        const auto lead = static_cast<unsigned char>(*in);
        // ASCII bytes are the same in both character sets and are copied without a system call.
        if (lead < 0x80) {
            out += *in;
            ++in;
            --inLeft;
            continue;
        }
        // Room for one character: beyond U+FFFF it takes two UTF-16 units.
        wchar_t wide[2];
        char bytes[8];
        int n = 0;
        std::size_t used = 0;
        if (m_toGbk) {
            used = detail::Utf8Length(lead);
            // Refuses a byte that starts no longer character and a character that the input cuts
            // short. in and inLeft have not moved, so they still point at it.
            if (used == 1 || used > inLeft)
                return EILSEQ;
            const int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, static_cast<int>(used), wide, 2);
            BOOL lost = FALSE;
            // Without the flag, GBK output could silently get a look-alike character. lost tells
            // when the system put in its default character, and that counts as a failure too.
            if (w > 0)
                n = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide, w, bytes, sizeof bytes, nullptr, &lost);
            if (w <= 0 || n <= 0 || lost)
                return EILSEQ;
        } else {
            // A lead byte from 0x81 to 0xFE takes the next byte with it: D6 D0 becomes U+4E2D and
            // goes out as the three bytes E4 B8 AD. Any other byte, or a lead with nothing after
            // it, is tried alone, and the strict conversion decides.
            used = inLeft >= 2 && lead >= 0x81 && lead <= 0xFE ? 2 : 1;
            const int w = MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, in, static_cast<int>(used), wide, 2);
            if (w > 0)
                n = WideCharToMultiByte(CP_UTF8, 0, wide, w, bytes, sizeof bytes, nullptr, nullptr);
            if (w <= 0 || n <= 0)
                return EILSEQ;
        }
        // Output and input move on only after both steps have succeeded, so on a stop out ends
        // with the character before the refused one.
        out.append(bytes, static_cast<std::size_t>(n));
        in += used;
        inLeft -= used;
    }
    return 0;
}

// run() carries nothing from one character to the next, so there is no state to clear.
void Converter::reset() {}

} // namespace station::platform
