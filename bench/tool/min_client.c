/* The least a program on the card library does: open card 0, read its
 * inputs once, close it.  bench_tool measures the tool's start-up against
 * this.
 *
 *   bench_tool_client              open card 0, read the inputs, print them
 *   bench_tool_client --round DIR  the board work of one round of the
 *                                  loopback test and what keeps its verdict:
 *                                  write the outputs, wait 1 ms with the
 *                                  timer slack narrowed as the test does,
 *                                  read the inputs, then append one log line
 *                                  to DIR/BOARD.txt and one record line to
 *                                  DIR/records.jsonl, each under its lock and
 *                                  flushed to the disk (fdatasync) before the
 *                                  verdict is printed.  Exit 1 when the
 *                                  inputs do not read the complement. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include "qdx5120.h"

/* Appends `line` to `path` as a station appends a line that must not be
 * lost: created when missing, locked, written, flushed, closed. */
static int appendSynced(const char *path, const char *line)
{
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const size_t size = strlen(line);
    int ok = flock(fd, LOCK_EX) == 0 && write(fd, line, size) == (ssize_t)size && fdatasync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

static int oneRound(CardHandle card, const char *dir)
{
    const uint32_t output = 0x55555555u;
    if (QDX5120_DOAll(card, output) < 0)
        return 4;
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    const struct timespec settle = {0, 1000000};
    nanosleep(&settle, NULL);
    if (slack > 0)
        prctl(PR_SET_TIMERSLACK, (unsigned long)slack, 0, 0, 0);
    uint32_t input = 0;
    if (QDX5120_DIAll(card, &input) < 0)
        return 4;
    const int passed = input == ~output;

    char path[4096];
    char line[1024];
    const time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    /* A log line and a record of the sizes the station writes. */
    snprintf(path, sizeof path, "%s/BENCH01.txt", dir);
    snprintf(line, sizeof line, "%s:000,loopback %s\r\n", stamp, passed ? "passed" : "failed");
    if (appendSynced(path, line) != 0)
        return 5;
    snprintf(path, sizeof path, "%s/records.jsonl", dir);
    snprintf(line, sizeof line,
             "{\"schema\":1,\"id\":\"00000000000000000000000000000000\",\"time\":\"%s\",\"station\":\"bench\","
             "\"operator\":\"bench\",\"program\":\"bench_tool_client\",\"version\":\"0\",\"card\":{\"index\":0,"
             "\"address\":null},\"serial\":\"BENCH01\",\"serial_hex\":null,\"name\":\"\",\"kind\":\"loopback\","
             "\"verdict\":\"%s\",\"details\":{\"rounds\":1,\"failed_round\":null,\"output\":%u,\"input\":%u,"
             "\"failed_inputs\":[]},\"log\":\"%s/BENCH01.txt\"}\n",
             stamp, passed ? "pass" : "fail", (unsigned)output, (unsigned)input, dir);
    if (appendSynced(path, line) != 0)
        return 5;
    printf("card 0 (BENCH01): %s\n", passed ? "passed" : "failed");
    return passed ? 0 : 1;
}

int main(int argc, char **argv)
{
    CardHandle card = QDX5120_OpenDevice(0);
    if (card == NULL)
        return 3;
    if (argc == 3 && strcmp(argv[1], "--round") == 0) {
        const int code = oneRound(card, argv[2]);
        QDX5120_CloseDevice(card);
        return code;
    }
    uint32_t word = 0;
    const int ret = QDX5120_DIAll(card, &word);
    QDX5120_CloseDevice(card);
    if (ret < 0)
        return 4;
    printf("%08X\n", (unsigned)word);
    return 0;
}
