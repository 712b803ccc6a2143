/*
 * ch365hw.h - the hardware side of libCH365DLL.
 *
 * libCH365DLL serves the nine bridge functions either from the simulated
 * cards (ch365sim.h) or from real cards in the PCI slots.  The choice is made
 * once, at the first call:
 *
 *   CH365_BACKEND=sim|hw   that backend;
 *   otherwise              the simulator when CH365_SIM_CONFIG is set or
 *                          the program has set the simulator up
 *                          (ch365sim_reset, ch365sim_load_config_*; see
 *                          ch365sim.h), real cards else.
 *
 * Real cards are found in the PCI device tree of sysfs and reached through
 * the kernel's resource file of their I/O port range, or, for a card bound
 * to the kernel's vfio-pci driver, through its VFIO device (which works
 * where the kernel's lockdown refuses port writes); no driver of our own is
 * needed.  Environment:
 *
 *   CH365_PCI_IDS=vvvv:dddd[,...]      PCI vendor:device IDs of the bridge
 *                                      (hexadecimal; default 4348:5049)
 *   CH365_PCI_SLOTS=DDDD:BB:DD.F[,...] only these cards, numbered in this
 *                                      order (default: every matching card,
 *                                      in PCI address order)
 *   CH365_HW_ACCESS=sysfs|vfio         drive every card through that
 *                                      method (default: VFIO for a card
 *                                      bound to vfio-pci, else sysfs)
 *   CH365_PCI_SYSFS=/sys/bus/pci       the PCI folder of sysfs
 *   CH365_VFIO_DEV=/dev/vfio           the folder of the VFIO files
 *   CH365_DEBUG=1                      print the enumeration on stderr
 *
 * Every problem that keeps a card from working (no card, no permission, the
 * kernel's lockdown, a card that was removed, a card in use by another
 * program, ...) is printed once on stderr as one line that names the card,
 * the file, the reason and the remedy; a card in use also tells its holder
 * as data (ch365hw_card_holder).
 */
#ifndef CH365HW_H
#define CH365HW_H

#include <stddef.h>

#if defined(CH365_BUILDING) && !defined(_WIN32)
#define CH365HW_API __attribute__((visibility("default")))
#else
#define CH365HW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The problem lines printed so far, each ended by '\n' (empty when there are
 * none), so that a program can show why it finds no card.  Runs the card
 * discovery if it has not run yet.  With the simulator it gives the
 * simulator's configuration problem, if any, and a line for each simulated
 * card that is no longer there (vanish_after, CH365SIM_FAULT_GONE).  Like
 * snprintf: writes at most size - 1 bytes and a NUL to buf (buf may be NULL
 * when size is 0) and returns the length of the whole text. */
CH365HW_API size_t ch365hw_diagnostics(char *buf, size_t size);

/* Where card `index` sits, for a program's records: its PCI address
 * "DDDD:BB:DD.F" (real cards) or "simulated"; empty when there is no card at
 * the index.  Like snprintf, as ch365hw_diagnostics. */
CH365HW_API size_t ch365hw_card_address(unsigned index, char *buf, size_t size);

/* Who holds card `index`, which this program has open, so that this program
 * reaches no more than the card's identity: "process N (name)", or "another
 * program" when the holder can't be seen.  Empty when this program may use
 * the card (asking takes the card if its holder has let it go), when it has
 * not opened it, and when there is no card at the index.  Asked right after
 * CH365mOpenDevice, it tells a card in use from a free one without waiting
 * for a refused access and its line.  Like snprintf, as ch365hw_diagnostics. */
CH365HW_API size_t ch365hw_card_holder(unsigned index, char *buf, size_t size);

/* The capacity in bytes of card `index`'s EEPROM, at which its addresses
 * wrap (address `size` is address 0 again), so that a program can tell
 * which addresses reach the identity records; 0 when it is not known (a
 * real card: its EEPROM tells no size) and when there is no card at the
 * index. */
CH365HW_API size_t ch365hw_card_eeprom_size(unsigned index);

#ifdef __cplusplus
}
#endif

#endif /* CH365HW_H */
