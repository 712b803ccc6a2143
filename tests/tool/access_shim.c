/*
 * access_shim.c - preloaded into the tool under test, it writes the
 * simulator's register access counts when the process ends, so a test can
 * see whether a command touched a card.  QDX_ACCESS_LOG names the file; one
 * line per card: "<index> <reads> <writes>".
 */
#include <stdio.h>
#include <stdlib.h>

#include "ch365sim.h"

__attribute__((destructor)) static void writeAccessCounts(void)
{
    const char *path = getenv("QDX_ACCESS_LOG");
    if (path == NULL || *path == '\0')
        return;
    FILE *out = fopen(path, "w");
    if (out == NULL)
        return;
    for (uint32_t i = 0; i < 50; ++i) {
        if (!ch365sim_has_card(i))
            continue;
        fprintf(out, "%u %llu %llu\n", i, (unsigned long long)ch365sim_access_count(i, CH365SIM_READS, CH365SIM_ALL),
                (unsigned long long)ch365sim_access_count(i, CH365SIM_WRITES, CH365SIM_ALL));
    }
    fclose(out);
}
