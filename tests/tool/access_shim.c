/*
 * access_shim.c - preloaded into the tool under test, it counts the register
 * reads and writes that the card library makes through the bridge, so a test
 * can see whether a command touched a card.
 *
 * The card library calls the bridge functions of libCH365DLL.so.1 through
 * the dynamic linker (it needs that library; nothing binds the calls inside
 * it), so the definitions here, loaded first, take every call; each is
 * counted and passed on to the bridge's own function (dlsym RTLD_NEXT).
 * At exit the counts go to the file named by QDX_ACCESS_LOG, one line per
 * bridge index that saw an access: "<index> <reads> <writes>".  The file is
 * written (empty when nothing was accessed) whenever the process ends
 * normally.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>

#include "ch365_bridge.h"

#define SHIM_API __attribute__((visibility("default")))

enum { kIndexes = 50, kReads = 0, kWrites = 1 };

/* Plain counters: nothing tears them down before the destructor below. */
static atomic_ullong g_counts[kIndexes + 1][2]; /* the last row: indexes out of range */

static void count(uint32_t index, int kind)
{
    atomic_fetch_add(&g_counts[index < kIndexes ? index : kIndexes][kind], 1);
}

typedef int32_t (*ReadB)(uint32_t, uint32_t, uint8_t *);
typedef int32_t (*ReadW)(uint32_t, uint32_t, uint16_t *);
typedef int32_t (*ReadD)(uint32_t, uint32_t, uint32_t *);
typedef int32_t (*Write)(uint32_t, uint32_t, uint32_t);

/* The bridge's own functions, looked up once the process is loaded. */
static ReadB g_readB;
static ReadW g_readW;
static ReadD g_readD;
static Write g_writeB, g_writeW, g_writeD;

/* dlsym gives an object pointer; POSIX lets it be read as a function's. */
#define FIND(pointer, name) (*(void **)&(pointer) = dlsym(RTLD_NEXT, name))

__attribute__((constructor)) static void findBridge(void)
{
    FIND(g_readB, "CH365mReadIoByte");
    FIND(g_readW, "CH365mReadIoWord");
    FIND(g_readD, "CH365mReadIoDword");
    FIND(g_writeB, "CH365mWriteIoByte");
    FIND(g_writeW, "CH365mWriteIoWord");
    FIND(g_writeD, "CH365mWriteIoDword");
}

/* Only a process that loaded the bridge calls these. */
static void need(int found)
{
    if (!found) {
        fputs("access_shim: libCH365DLL is not loaded\n", stderr);
        abort();
    }
}

/* Each counts the call, then passes it on. */
#define FORWARD(fn, kind, Value, real)                                                                                 \
    SHIM_API int32_t fn(uint32_t index, uint32_t address, Value value)                                                 \
    {                                                                                                                  \
        count(index, kind);                                                                                            \
        need(real != NULL);                                                                                            \
        return real(index, address, value);                                                                            \
    }

FORWARD(CH365mReadIoByte, kReads, uint8_t *, g_readB)
FORWARD(CH365mReadIoWord, kReads, uint16_t *, g_readW)
FORWARD(CH365mReadIoDword, kReads, uint32_t *, g_readD)
FORWARD(CH365mWriteIoByte, kWrites, uint32_t, g_writeB)
FORWARD(CH365mWriteIoWord, kWrites, uint32_t, g_writeW)
FORWARD(CH365mWriteIoDword, kWrites, uint32_t, g_writeD)

__attribute__((destructor)) static void writeAccessCounts(void)
{
    const char *path = getenv("QDX_ACCESS_LOG");
    if (path == NULL || *path == '\0')
        return;
    FILE *out = fopen(path, "w");
    if (out == NULL)
        return;
    for (uint32_t i = 0; i <= kIndexes; ++i) {
        const unsigned long long reads = atomic_load(&g_counts[i][kReads]);
        const unsigned long long writes = atomic_load(&g_counts[i][kWrites]);
        if (reads != 0 || writes != 0)
            fprintf(out, "%u %llu %llu\n", i, reads, writes);
    }
    fclose(out);
}
