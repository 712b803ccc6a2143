#include <stdio.h>
#include "qdx5120.h"

int main(void)
{
    /* Without a configured simulator the bridge holds no cards. */
    int n = QDX5120_GetCardCount();
    printf("cards: %d\n", n);
    return QDX5120_OpenDevice(50) == NULL && QDX5120_GetLastErr() == 0 ? 0 : 1;
}
