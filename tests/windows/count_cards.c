/* Prints how many cards the library finds. */
#include <stdio.h>

#include "qdx5120.h"

int main(void)
{
    fflush(stderr);
    printf("cards: %d\n", QDX5120_GetCardCount());
    return 0;
}
