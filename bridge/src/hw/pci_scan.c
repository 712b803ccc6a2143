/* The PCI scan through libpci.  libpci reports a fatal problem (a device
 * file that cannot be read, e.g. when a device goes away during the scan)
 * through its error callback, which must not return; ours jumps back here,
 * so a broken tree gives an error message instead of ending the program. */
#include "pci_scan.h"

#include <dirent.h>
#include <errno.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pci/pci.h>

static _Thread_local jmp_buf *t_escape;
static _Thread_local char t_error[256];

static _Noreturn void on_error(char *msg, ...)
{
    va_list ap;
    va_start(ap, msg);
    vsnprintf(t_error, sizeof t_error, msg, ap);
    va_end(ap);
    longjmp(*t_escape, 1);
}

static void on_message(char *msg, ...) { (void)msg; }

static void copy_device(struct pci_dev *d, ch365hw_pcidev *out)
{
    memset(out, 0, sizeof *out);
    pci_fill_info(d, PCI_FILL_IDENT | PCI_FILL_BASES | PCI_FILL_SIZES | PCI_FILL_IO_FLAGS | PCI_FILL_DRIVER);
    out->domain = (unsigned)d->domain;
    out->bus = d->bus;
    out->dev = d->dev;
    out->func = d->func;
    out->vendor = d->vendor_id;
    out->device = d->device_id;
    out->io_bar = -1;
    for (int i = 0; i < 6; ++i) {
        const int io = (d->known_fields & PCI_FILL_IO_FLAGS) ? (d->flags[i] & PCI_IORESOURCE_IO) != 0
                                                             : (d->base_addr[i] & PCI_BASE_ADDRESS_SPACE_IO) != 0;
        const pciaddr_t start = d->base_addr[i] & PCI_ADDR_IO_MASK;
        if (io && start != 0 && d->size[i] != 0) {
            out->io_bar = i;
            out->io_start = start;
            out->io_size = d->size[i];
            break;
        }
    }
    const char *driver = pci_get_string_property(d, PCI_FILL_DRIVER);
    if (driver != NULL)
        snprintf(out->driver, sizeof out->driver, "%s", driver);
}

int ch365hw_pci_scan(const char *sysfs, ch365hw_pcidev **devs, size_t *count, char *err, size_t errsize)
{
    *devs = NULL;
    *count = 0;
    /* libpci gives up on a folder that it cannot open; say why first. */
    char folder[1024];
    snprintf(folder, sizeof folder, "%s/devices", sysfs);
    DIR *dir = opendir(folder);
    if (dir == NULL) {
        snprintf(err, errsize, "cannot open %s: %s", folder, strerror(errno));
        return -1;
    }
    closedir(dir);

    struct pci_access *a = pci_alloc();
    if (a == NULL) {
        snprintf(err, errsize, "out of memory");
        return -1;
    }
    a->error = on_error;
    a->warning = on_message;
    a->debug = on_message;
    a->method = PCI_ACCESS_SYS_BUS_PCI;
    char param[] = "sysfs.path";
    char *path = strdup(sysfs);
    ch365hw_pcidev *volatile list = NULL;
    volatile size_t n = 0;
    jmp_buf escape;
    t_escape = &escape;
    if (path == NULL || pci_set_param(a, param, path) != 0) {
        snprintf(err, errsize, "libpci does not take the sysfs path");
        pci_cleanup(a);
        free(path);
        return -1;
    }
    if (setjmp(escape) != 0) {
        snprintf(err, errsize, "PCI scan of %s failed: %s", folder, t_error);
        free(list);
        pci_cleanup(a);
        free(path);
        return -1;
    }
    pci_init(a);
    pci_scan_bus(a);
    size_t total = 0;
    for (struct pci_dev *d = a->devices; d != NULL; d = d->next)
        ++total;
    list = calloc(total > 0 ? total : 1, sizeof *list);
    if (list == NULL)
        on_error("out of memory");
    for (struct pci_dev *d = a->devices; d != NULL; d = d->next)
        copy_device(d, &list[n++]);
    pci_cleanup(a);
    free(path);
    *devs = list;
    *count = n;
    return 0;
}
