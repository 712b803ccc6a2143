/* Prints the number of cards and card 0's serial number. */
#include <stdio.h>

#include <qdx5120.h>

int main(void)
{
    char serial[20] = {0};
    int cards = QDX5120_GetCardCount();
    CardHandle card = QDX5120_OpenDevice(0);
    if (card == NULL || QDX5120_ReadSerialNO(card, NULL, serial) != 0) {
        printf("cards: %d, card 0 does not open\n", cards);
        return 1;
    }
    QDX5120_CloseDevice(card);
    printf("cards: %d, card 0 serial: %s\n", cards, serial);
    return 0;
}
