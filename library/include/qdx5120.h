/*
 * qdx5120.h - access library for the QDX5120 digital I/O and counter card.
 *
 * The QDX5120 has 32 digital inputs, 32 digital outputs, sixteen 16-bit
 * counters and an EEPROM holding the board's serial number and name.  Its
 * registers sit in a 256-byte I/O window behind a PCI bridge.
 *
 * Usage: QDX5120_GetCardCount(), QDX5120_GetDeviceInfo() for each index below
 * the count, QDX5120_OpenDevice() for the card to work with, the operations
 * below with its handle, and finally QDX5120_CloseDevice().
 *
 * Result codes (int): QDX5120_OK (0), QDX5120_ERR_TIMEOUT (-2, an EEPROM
 * byte did not complete in time), QDX5120_ERR_WRITE (-3, the bridge refused a
 * register write), QDX5120_ERR_PARAM (-4, null handle, null required pointer,
 * index/bit/counter out of range, or no card at the index).  Every operation
 * checks its handle first, then its other arguments, all before any register
 * access.  The raw reads return register values (0 for a null handle; when
 * the bridge read fails, whatever the bridge stored in its place: all ones
 * from libCH365DLL, 0 from a bridge that stores nothing) and
 * QDX5120_OpenDevice returns a handle or NULL.
 *
 * The library starts no threads and takes no locks: a client that drives one
 * card from several threads serialises its calls itself.  Nothing is cached:
 * each register access is exactly one bridge call.
 */
#ifndef QDX5120_H
#define QDX5120_H

#include <stdint.h>

#if defined(QDX5120_BUILDING) && !defined(_WIN32)
#define QDX5120_API __attribute__((visibility("default")))
#else
#define QDX5120_API /* on Windows the library's .def file names its exports */
#endif

/* The calling convention of the 31 functions: __stdcall (WINAPI) on 32-bit
 * Windows, the platform's C convention everywhere else.  Callers that
 * declare the functions themselves (C#, Python ctypes, LabVIEW) use the
 * same: WinDLL / StdCall on 32-bit Windows. */
#if defined(_WIN32) && !defined(_WIN64)
#define QDX5120_CALL __stdcall
#else
#define QDX5120_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque per-open record: made by QDX5120_OpenDevice, freed by
 * QDX5120_CloseDevice.  NULL stands for "no card". */
typedef struct qdx5120_card *CardHandle;

#define QDX5120_OK 0
#define QDX5120_ERR_TIMEOUT (-2)
#define QDX5120_ERR_WRITE (-3)
#define QDX5120_ERR_PARAM (-4)

#define QDX5120_MAX_CARDS 50u         /* card indexes 0..49 */
#define QDX5120_DEVICE_ID 0x5120E6B1u /* register 0x40 of a QDX5120 */
#define QDX5120_IDSTR_BUFSIZE 20      /* buffer size for the string readers */

/* Register map (byte offsets from the card's I/O base address). */
#define QDX5120_REG_DI 0x00u       /* 32 r   input word, bit k = input k */
#define QDX5120_REG_DO 0x04u       /* 32 rw  output word (read-back) */
#define QDX5120_REG_ROM_ADDR 0x14u /* 16 w   EEPROM address of the next command */
#define QDX5120_REG_ROM_DATA 0x16u /* 8  rw  EEPROM data byte */
#define QDX5120_REG_ROM_CMD 0x17u  /* 8  w   0x00 write, 0x01 read; r: status */
#define QDX5120_ROM_CMD_WRITE 0x00u
#define QDX5120_ROM_CMD_READ 0x01u
#define QDX5120_ROM_ST_READY 0x01u                 /* status: read byte ready in 0x16 */
#define QDX5120_ROM_ST_BUSY 0x02u                  /* status: write in progress */
#define QDX5120_REG_CT_SOURCE 0x2Cu                /* 16 w   bit i: counter i counts its external source */
#define QDX5120_REG_CT_ENABLE 0x30u                /* 16 w   bit i: counter i counts */
#define QDX5120_REG_CT_LOCK 0x34u                  /* 8  w   0xFF latch all counts, 0x00 release */
#define QDX5120_REG_CT_OUTEN 0x38u                 /* 16 w   bit i: output of counter i enabled */
#define QDX5120_REG_CT_LINK 0x3Cu                  /* 8  w   bit k: counters 2k and 2k+1 cascaded */
#define QDX5120_REG_DEVICE_ID 0x40u                /* 32 r   Device ID */
#define QDX5120_REG_CT_FILTER 0x4Cu                /* 8  w   filter coefficient 0..255 */
#define QDX5120_REG_SUBDEV_ID 0x6Cu                /* 32 r   Sub DeviceID */
#define QDX5120_REG_CT_VALUE(i) (0x80u + 2u * (i)) /* 16 w terminal value, r current count */
#define QDX5120_REG_OPENED 0xFAu                   /* 8  w   receives 7 each time the card is opened */

/* ---- Device handles and raw registers -------------------------------- */

/* Number of consecutive indexes, from 0, at which a bridge opens (0..50).
 * Counts every card the bridge reports, whatever its model. */
QDX5120_API int QDX5120_CALL QDX5120_GetCardCount(void);

/* Reads register 0x40 into *deviceId and 0x6C into *subDeviceId (either may
 * be NULL).  0, or -4 when no card opens at the index (destinations untouched). */
QDX5120_API int QDX5120_CALL QDX5120_GetDeviceInfo(uint32_t cardNo, uint32_t *deviceId, uint32_t *subDeviceId);

/* Opens card cardNo if its Device ID is QDX5120_DEVICE_ID and writes 7 to
 * register 0xFA.  NULL when it can't be opened or is another model.  Two
 * opens of one index give two independent handles. */
QDX5120_API CardHandle QDX5120_CALL QDX5120_OpenDevice(uint32_t cardNo);

/* Frees the handle (0), or -4 for NULL.  The handle is invalid afterwards. */
QDX5120_API int QDX5120_CALL QDX5120_CloseDevice(CardHandle h);

/* The card's I/O base address, or -4 for NULL. */
QDX5120_API int QDX5120_CALL QDX5120_GetBaseAddr(CardHandle h);

/* Raw register reads at base + offset; 0 for NULL.  A failed bridge read is
 * not detected: the result is what the bridge stored (all ones from
 * libCH365DLL), or 0 when it stored nothing. */
QDX5120_API uint8_t QDX5120_CALL QDX5120_ReadB(CardHandle h, uint32_t offset);
QDX5120_API uint16_t QDX5120_CALL QDX5120_ReadW(CardHandle h, uint32_t offset);
QDX5120_API uint32_t QDX5120_CALL QDX5120_ReadD(CardHandle h, uint32_t offset);

/* Raw register writes of the low 8, 16 or 32 bits of value: 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_WriteB(CardHandle h, uint32_t offset, int32_t value);
QDX5120_API int QDX5120_CALL QDX5120_WriteW(CardHandle h, uint32_t offset, int32_t value);
QDX5120_API int QDX5120_CALL QDX5120_WriteD(CardHandle h, uint32_t offset, int32_t value);

/* The last-error word: 0 at load time, and nothing stores another value in
 * it, so it always reads 0.  Kept for callers that print it. */
QDX5120_API int QDX5120_CALL QDX5120_GetLastErr(void);
QDX5120_API void QDX5120_CALL QDX5120_ClearLastErr(void);

/* ---- Digital input and output ----------------------------------------- */

/* State (0 or 1) of input bit (0..31); -4 for NULL or bit >= 32. */
QDX5120_API int QDX5120_CALL QDX5120_DIBit(CardHandle h, uint32_t bit);
/* Input word into *word: 0; -4 for NULL handle or pointer. */
QDX5120_API int QDX5120_CALL QDX5120_DIAll(CardHandle h, uint32_t *word);
/* Writes the output word: 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_DOAll(CardHandle h, uint32_t word);
/* Output word read back from the card into *word: 0; -4. */
QDX5120_API int QDX5120_CALL QDX5120_GetLastDO(CardHandle h, uint32_t *word);
/* Read-modify-write of one output (state non-zero = on): 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_DOBit(CardHandle h, uint32_t bit, int32_t state);

/* ---- Counters ----------------------------------------------------------- */

/* Arrays of 16 ints, element i for counter i.  enable is required; a NULL
 * source, terminal or outEnable array leaves its register(s) unwritten.
 * Writes the terminal values 0x80..0x9E, then 0x38, 0x2C and 0x30 last, and
 * returns the result of the enable write (0, -3); -4 for NULL h or enable. */
QDX5120_API int QDX5120_CALL QDX5120_CTSetAll(CardHandle h, const int32_t *enable, const int32_t *source,
                                              const int32_t *terminal, const int32_t *outEnable);
/* Current count of counter (0..15) into *value: 0; -4. */
QDX5120_API int QDX5120_CALL QDX5120_CTRead(CardHandle h, uint32_t counter, uint32_t *value);
/* Clears the enable mask; the second argument has no effect: 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_CTStopAll(CardHandle h, int32_t unused);
/* Latch (0xFF) or release (0x00) all counts: 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_CTLockAll(CardHandle h);
QDX5120_API int QDX5120_CALL QDX5120_CTUnlockAll(CardHandle h);
/* Filter coefficient (low 8 bits of value): 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_CTSetFilterInx(CardHandle h, int32_t value);
/* 8 flags; flag k non-zero cascades counters 2k and 2k+1: 0, -3, -4. */
QDX5120_API int QDX5120_CALL QDX5120_CTSetLinkAll(CardHandle h, const int32_t *flags);

/* ---- EEPROM and identity strings ---------------------------------------- */

/* Byte blocks at EEPROM addresses start, start+1, ... (modulo 65536).  Each
 * byte waits for the card: 100 ms per written byte, 10 ms per read byte
 * (the status is read once more when the limit is reached, so a byte done
 * while the caller was held up still counts).
 * 0; -2 time-out; -3 address write refused; -4 NULL handle, or NULL data
 * with count > 0.  Count 0 touches nothing. */
QDX5120_API int QDX5120_CALL QDX5120_RomWriteBytes(CardHandle h, int32_t start, uint32_t count, const uint8_t *data);
QDX5120_API int QDX5120_CALL QDX5120_RomReadBytes(CardHandle h, int32_t start, uint32_t count, uint8_t *buffer);

/* Serial number (EEPROM 0..19) and name (20..39): at most 19 bytes of text
 * and a zero.  Lengths above 19 are cut to 19.  0, -2, -3, -4 (NULL text). */
QDX5120_API int QDX5120_CALL QDX5120_WriteSerialNO(CardHandle h, uint32_t length, const char *text);
QDX5120_API int QDX5120_CALL QDX5120_WriteName(CardHandle h, uint32_t length, const char *text);

/* Read a record into buffer (at least 20 bytes): the leading printable bytes
 * (0x21..0x7E) followed by the byte that ended them; all 20 bytes and no
 * zero when all are printable.  *length (if not NULL) receives the number of
 * printable bytes less one, or 0.  0, -2, -3, -4 (NULL buffer); on failure
 * buffer and length are untouched. */
QDX5120_API int QDX5120_CALL QDX5120_ReadSerialNO(CardHandle h, int32_t *length, char *buffer);
QDX5120_API int QDX5120_CALL QDX5120_ReadName(CardHandle h, int32_t *length, char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* QDX5120_H */
