/* One scan of the PCI device tree through libpci, copied into plain records.
 * Nothing of libpci is kept after the call returns. */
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
    int io_bar;        /* first I/O BAR with an address and a size, or -1 */
    uint64_t io_start; /* its port address */
    uint64_t io_size;  /* its length in bytes */
    char driver[64];   /* bound kernel driver, or "" */
} ch365hw_pcidev;

/* Scans <sysfs>/devices (sysfs: the PCI folder of sysfs, e.g. /sys/bus/pci).
 * On success returns 0 and a malloc'ed array in *devs (free() it) of *count
 * records in the order of the tree.  On failure returns -1, *devs NULL, and
 * the reason in err. */
int ch365hw_pci_scan(const char *sysfs, ch365hw_pcidev **devs, size_t *count, char *err, size_t errsize);

#ifdef __cplusplus
}
#endif

#endif
