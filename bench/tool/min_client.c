/* The least a program on the card library does: open card 0, read its
 * inputs once, close it.  bench_tool measures the tool's start-up against
 * this. */
#include <stdint.h>
#include <stdio.h>

#include "qdx5120.h"

int main(void)
{
    CardHandle card = QDX5120_OpenDevice(0);
    if (card == NULL)
        return 3;
    uint32_t word = 0;
    const int ret = QDX5120_DIAll(card, &word);
    QDX5120_CloseDevice(card);
    if (ret < 0)
        return 4;
    printf("%08X\n", (unsigned)word);
    return 0;
}
