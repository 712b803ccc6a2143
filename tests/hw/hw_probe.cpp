// hw_probe: runs bridge calls (or the card library's main paths) given on
// the command line, one result line each, for the hardware tests to compare.
//   count | open N | close N | base N | rb|rw|rd N ADDR | wb|ww|wd N ADDR V
//   diag | addr N | holder N | hold (prints "held", then waits for stdin to
//   close) | lib
//   sim-ask (ch365sim_has_card 0, a question to the simulator) |
//   sim-reset (ch365sim_reset, a set-up of the simulator) |
//   fork (the rest runs in a child; the parent prints "forked PID" and ends)
//   pfile FILE r|w OFFSET SIZE (one pread or pwrite of SIZE zero bytes on the
//   file itself, no bridge: prints the bytes moved or the errno's name)
// An ADDR written "+OFFSET" is the card's I/O base plus OFFSET, and is
// printed as written, so that one expected line fits any base.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "ch365_bridge.h"
#include "ch365hw.h"
#include "ch365sim.h"
#include "qdx5120.h"

namespace {

// Base 0 lets the prefix choose the base: "0xE004" is read as hexadecimal, "12" as decimal and
// "010" as octal. Text without a number gives 0.
uint32_t num(const char *s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 0)); }

// A register address: a number, or "+OFFSET" from the card's I/O base.
uint32_t address(uint32_t card, const char *s)
{
    if (s[0] != '+')
        return num(s);
    uint32_t base = 0;
    CH365mGetIoBaseAddr(card, &base);
    return base + num(s + 1);
}

std::string addressText(const char *s)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", num(s));
    return s[0] == '+' ? std::string(s) : std::string(buf);
}

// One access to a file, as the kernel answers it.
void fileAccess(const char *file, bool write, off_t offset, size_t size)
{
    const int fd = ::open(file, O_RDWR | O_CLOEXEC);
    ssize_t n = -1;
    int e = errno;
    if (fd >= 0) {
        unsigned char bytes[16] = {};
        size = std::min(size, sizeof bytes);
        n = write ? ::pwrite(fd, bytes, size, offset) : ::pread(fd, bytes, size, offset);
        e = errno;
        ::close(fd);
    }
    std::printf("pfile %s 0x%llX %zu %s\n", write ? "w" : "r", static_cast<unsigned long long>(offset), size,
                n >= 0 ? std::to_string(n).c_str() : strerrorname_np(e));
}

// The card library's main paths on card 0: identify, I/O, counters, EEPROM.
void libraryPaths()
{
    std::printf("cards %d\n", QDX5120_GetCardCount());
    uint32_t id = 0, sub = 0;
    // Numbers 0 to 2 are asked for whatever the count said. id and sub live on from one round to
    // the next, so a failed call prints zeros instead of the values of the card before it.
    for (uint32_t i = 0; i < 3; ++i) {
        const int r = QDX5120_GetDeviceInfo(i, &id, &sub);
        std::printf("info %u: %d %08X %08X\n", i, r, r == 0 ? id : 0, r == 0 ? sub : 0);
    }
    CardHandle h = QDX5120_OpenDevice(0);
    std::printf("open %s base %X\n", h ? "ok" : "null", h ? unsigned(QDX5120_GetBaseAddr(h)) : 0u);
    if (h == nullptr)
        return;
    uint32_t in = 0, out = 0;
    std::printf("DOAll %d\n", QDX5120_DOAll(h, 0x12345678));
    std::printf("DIAll %d %08X\n", QDX5120_DIAll(h, &in), in);
    std::printf("DOBit %d\n", QDX5120_DOBit(h, 31, 1));
    std::printf("GetLastDO %d %08X\n", QDX5120_GetLastDO(h, &out), out);
    std::printf("DIBit %d\n", QDX5120_DIBit(h, 3));
    int32_t enable[16] = {}, source[16] = {}, terminal[16], outEnable[16] = {};
    // Each counter gets a terminal value of its own, 7, 107 and so on up to 1507, so that no two
    // channels are set alike.
    for (int i = 0; i < 16; ++i)
        terminal[i] = 100 * i + 7;
    std::printf("CTSetAll %d\n", QDX5120_CTSetAll(h, enable, source, terminal, outEnable));
    std::printf("CTLockAll %d\n", QDX5120_CTLockAll(h));
    std::printf("CTRead");
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t count = 0;
        std::printf(" %d:%u", QDX5120_CTRead(h, i, &count), count);
    }
    std::printf("\nCTUnlockAll %d\n", QDX5120_CTUnlockAll(h));
    char serial[21] = {}, name[21] = {};
    std::printf("ReadSerialNO %d %s\n", QDX5120_ReadSerialNO(h, nullptr, serial), serial);
    std::printf("ReadName %d %s\n", QDX5120_ReadName(h, nullptr, name), name);
    // The lengths count the characters without the terminator: 6 for "SN4711" and 4 for "BRD2".
    std::printf("WriteSerialNO %d\n", QDX5120_WriteSerialNO(h, 6, "SN4711"));
    std::printf("WriteName %d\n", QDX5120_WriteName(h, 4, "BRD2"));
    // Cleared so that the second pair of reads can't show text left over from the first.
    std::memset(serial, 0, sizeof serial);
    std::memset(name, 0, sizeof name);
    std::printf("ReadSerialNO %d %s\n", QDX5120_ReadSerialNO(h, nullptr, serial), serial);
    std::printf("ReadName %d %s\n", QDX5120_ReadName(h, nullptr, name), name);
    std::printf("close %d\n", QDX5120_CloseDevice(h));
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string c = argv[i];
        const auto arg = [&](int k) { return i + k < argc ? num(argv[i + k]) : 0u; };
        const auto addr = [&] { return i + 2 < argc ? address(arg(1), argv[i + 2]) : 0u; };
        const auto addrText = [&] { return i + 2 < argc ? addressText(argv[i + 2]) : std::string("0x0"); };
        if (c == "count") {
            int n = 0;
            while (CH365mOpenDevice(static_cast<uint32_t>(n), 0, 0) != -1)
                CH365mCloseDevice(static_cast<uint32_t>(n++));
            std::printf("count %d\n", n);
        } else if (c == "open") {
            std::printf("open %u %d\n", arg(1), CH365mOpenDevice(arg(1), 0, 0));
            i += 1;
        } else if (c == "close") {
            std::printf("close %u %d\n", arg(1), CH365mCloseDevice(arg(1)));
            i += 1;
        } else if (c == "base") {
            uint32_t base = 0;
            const int r = CH365mGetIoBaseAddr(arg(1), &base);
            std::printf("base %u %d 0x%X\n", arg(1), r, base);
            i += 1;
        } else if (c == "rb" || c == "rw" || c == "rd") {
            uint32_t v = 0;
            int r = 0;
            if (c == "rb") {
                uint8_t b = 0;
                r = CH365mReadIoByte(arg(1), addr(), &b);
                v = b;
            } else if (c == "rw") {
                uint16_t w = 0;
                r = CH365mReadIoWord(arg(1), addr(), &w);
                v = w;
            } else {
                r = CH365mReadIoDword(arg(1), addr(), &v);
            }
            std::printf("%s %u %s %d 0x%X\n", c.c_str(), arg(1), addrText().c_str(), r, v);
            i += 2;
        } else if (c == "wb" || c == "ww" || c == "wd") {
            const int r = c == "wb"   ? CH365mWriteIoByte(arg(1), addr(), arg(3))
                          : c == "ww" ? CH365mWriteIoWord(arg(1), addr(), arg(3))
                                      : CH365mWriteIoDword(arg(1), addr(), arg(3));
            std::printf("%s %u %s 0x%X %d\n", c.c_str(), arg(1), addrText().c_str(), arg(3), r);
            i += 3;
        } else if (c == "diag") {
            const size_t n = ch365hw_diagnostics(nullptr, 0);
            std::vector<char> text(n + 1);
            ch365hw_diagnostics(text.data(), text.size());
            std::printf("diag %zu\n%s", n, text.data());
        } else if (c == "addr") {
            char address[64] = {};
            const size_t n = ch365hw_card_address(arg(1), address, sizeof address);
            std::printf("addr %u %zu %s\n", arg(1), n, address);
            i += 1;
        } else if (c == "holder") {
            char holder[128] = {};
            const size_t n = ch365hw_card_holder(arg(1), holder, sizeof holder);
            std::printf("holder %u %zu %s\n", arg(1), n, holder);
            i += 1;
        } else if (c == "hold") {
            std::printf("held\n");
            while (std::getchar() != EOF) {
            }
        } else if (c == "fork") {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child < 0)
                return 2;
            if (child > 0) {
                std::printf("forked %d\n", static_cast<int>(child));
                std::fflush(stdout);
                ::_exit(0);
            }
        } else if (c == "pfile" && i + 4 < argc) {
            fileAccess(argv[i + 1], std::string(argv[i + 2]) == "w", static_cast<off_t>(arg(3)), arg(4));
            i += 4;
        } else if (c == "lib") {
            libraryPaths();
        } else if (c == "sim-ask") {
            std::printf("sim-ask %d\n", ch365sim_has_card(0));
        } else if (c == "sim-reset") {
            ch365sim_reset();
            std::printf("sim-reset\n");
        } else {
            std::fprintf(stderr, "hw_probe: unknown command %s\n", c.c_str());
            return 2;
        }
    }
    return 0;
}
