/* The PCI device tree of sysfs, read from the kernel's text files of each
 * device folder: <sysfs>/devices/<DDDD:BB:DD.F>/vendor, device, resource and
 * the driver link.  Each entry is read on its own, so one that cannot be read
 * (a missing or unreadable file, a symlink loop, a device that goes away
 * while it is read) is left out with its reason and the others are kept. */
#ifndef CH365HW_PCI_SCAN_H
#define CH365HW_PCI_SCAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ch365hw_pcidev {
    unsigned domain, bus, dev, func;
    unsigned vendor, device;
    /* Filled by ch365hw_pci_details: */
    int io_bar;        /* first I/O BAR with an address and a size, or -1 */
    uint64_t io_start; /* its port address */
    uint64_t io_size;  /* its length in bytes */
    char driver[64];   /* bound kernel driver, or "" */
} ch365hw_pcidev;

/* Told about an entry of <sysfs>/devices that is left out: its name and why
 * ("cannot read .../vendor: Permission denied"). */
typedef void (*ch365hw_skip_fn)(void *context, const char *entry, const char *reason);

/* Reads the address, vendor and device ID of every entry of <sysfs>/devices
 * (sysfs: the PCI folder of sysfs, e.g. /sys/bus/pci).  On success returns 0
 * and a malloc'ed array in *devs (free() it) of *count records in the order
 * of the folder; each entry left out is told to skip.  When the folder itself
 * can't be read returns -1, *devs NULL, and the reason in err. */
int ch365hw_pci_scan(const char *sysfs, ch365hw_pcidev **devs, size_t *count, ch365hw_skip_fn skip, void *context,
                     char *err, size_t errsize);

/* Reads the I/O BAR and the bound driver of a device that the scan found.
 * 0 on success; -1 with the reason in err when its files can't be read (the
 * device has gone since the scan, ...). */
int ch365hw_pci_details(const char *sysfs, ch365hw_pcidev *d, char *err, size_t errsize);

#ifdef __cplusplus
}
#endif

#endif
