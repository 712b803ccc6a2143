/* Lists the QDX5120 cards in the machine and shows card 0's inputs and identity. */
#include <stdio.h>

#include "qdx5120.h"

int main(void)
{
    int count = QDX5120_GetCardCount();
    printf("cards: %d\n", count);
    for (int i = 0; i < count; ++i) {
        uint32_t id = 0, sub = 0;
        /* Opens and closes the card by itself, so this works before any handle exists and for
           cards of another model too. */
        int r = QDX5120_GetDeviceInfo((uint32_t)i, &id, &sub);
        if (r != QDX5120_OK)
            printf("card %d: QDX5120_GetDeviceInfo error %d\n", i, r);
        else
            printf("card %d: Device ID %08X, Sub DeviceID %08X%s\n", i, (unsigned)id, (unsigned)sub,
                   id == QDX5120_DEVICE_ID ? "" : " (not a QDX5120)");
    }

    CardHandle card = QDX5120_OpenDevice(0);
    if (card == NULL) {
        printf("card 0: not opened\n");
        /* An empty machine counts as success. Status 1 means that cards were counted but card 0
           gave no handle, for instance because its Device ID is another model's. */
        return count > 0 ? 1 : 0;
    }
    uint32_t inputs = 0;
    /* One byte longer than the readers need: a record of 20 printable bytes comes back without a
       zero, and the last element, which the reader never touches, then ends the string. */
    char serial[QDX5120_IDSTR_BUFSIZE + 1] = {0};
    char name[QDX5120_IDSTR_BUFSIZE + 1] = {0};
    QDX5120_DIAll(card, &inputs);
    /* A failed read leaves its buffer all zeros, so the trimming loops below stop at once and need
       no check of the result. */
    int rs = QDX5120_ReadSerialNO(card, NULL, serial);
    int rn = QDX5120_ReadName(card, NULL, name);
    printf("card 0: base %X, inputs %08X\n", (unsigned)QDX5120_GetBaseAddr(card), (unsigned)inputs);
    /* A record ends at its first byte that is not printable ASCII. */
    for (char *p = serial; *p; ++p)
        if ((unsigned char)*p < 0x21 || (unsigned char)*p > 0x7E)
            *p = 0;
    for (char *p = name; *p; ++p)
        if ((unsigned char)*p < 0x21 || (unsigned char)*p > 0x7E)
            *p = 0;
    if (rs == QDX5120_OK)
        printf("card 0: serial number \"%s\"\n", serial);
    else
        printf("card 0: serial number error %d\n", rs);
    if (rn == QDX5120_OK)
        printf("card 0: name \"%s\"\n", name);
    else
        printf("card 0: name error %d\n", rn);
    QDX5120_CloseDevice(card);
    return 0;
}
