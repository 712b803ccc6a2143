/* The PCI device tree, read from sysfs's text files one entry at a time.
 *
 * Not through libpci: its sysfs method ends the whole scan on the first entry
 * it cannot read (its error callback must not return), so one broken device
 * folder would hide every card.  The backend needs four small files per
 * device, read here with plain system calls, each failure kept to its entry. */
#include "pci_scan.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The kernel's IORESOURCE_IO, in the flags column of "resource". */
#define RESOURCE_IO 0x100u
/* BARs 0-5 are the first lines of "resource". */
#define BAR_LINES 6

/* The text of the file at path, NUL-terminated, in buf; -1 with the reason. */
static int read_text(const char *path, char *buf, size_t size, char *err, size_t errsize)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(err, errsize, "cannot read %s: %s", path, strerror(errno));
        return -1;
    }
    size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            snprintf(err, errsize, "cannot read %s: %s", path, strerror(errno));
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        used += (size_t)n;
    }
    close(fd);
    buf[used] = '\0';
    return 0;
}

/* "0x4348\n": a 16-bit ID in the kernel's spelling. */
static int read_id(const char *folder, const char *name, unsigned *value, char *err, size_t errsize)
{
    char path[1100], text[32];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    if (read_text(path, text, sizeof text, err, errsize) != 0)
        return -1;
    char *end = NULL;
    errno = 0;
    const unsigned long v = text[0] == '0' && text[1] == 'x' ? strtoul(text + 2, &end, 16) : 0;
    if (end == NULL || end == text + 2 || errno != 0 || v > 0xFFFF || (*end != '\0' && *end != '\n')) {
        snprintf(err, errsize, "%s holds no ID (\"%.16s\")", path, text);
        return -1;
    }
    *value = (unsigned)v;
    return 0;
}

static int hex_digits(const char *s, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!isxdigit((unsigned char)s[i]))
            return 0;
    return 1;
}

/* "DDDD:BB:DD.F" (the domain may have more digits), as the kernel names the
 * folders; 0 when name is no PCI address. */
static int parse_address(const char *name, ch365hw_pcidev *d)
{
    const char *colon = strchr(name, ':');
    const size_t domain = colon != NULL ? (size_t)(colon - name) : 0;
    if (domain < 1 || domain > 8 || strlen(colon) != 8 || !hex_digits(name, domain) || !hex_digits(colon + 1, 2) ||
        colon[3] != ':' || !hex_digits(colon + 4, 2) || colon[6] != '.' || colon[7] < '0' || colon[7] > '7')
        return 0;
    d->domain = (unsigned)strtoul(name, NULL, 16);
    d->bus = (unsigned)strtoul(colon + 1, NULL, 16);
    d->dev = (unsigned)strtoul(colon + 4, NULL, 16);
    d->func = (unsigned)(colon[7] - '0');
    return d->dev <= 0x1F;
}

int ch365hw_pci_scan(const char *sysfs, ch365hw_pcidev **devs, size_t *count, ch365hw_skip_fn skip, void *context,
                     char *err, size_t errsize)
{
    *devs = NULL;
    *count = 0;
    char folder[1024];
    snprintf(folder, sizeof folder, "%s/devices", sysfs);
    DIR *dir = opendir(folder);
    if (dir == NULL) {
        snprintf(err, errsize, "cannot open %s: %s", folder, strerror(errno));
        return -1;
    }
    size_t n = 0, room = 0;
    ch365hw_pcidev *list = NULL;
    const struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        ch365hw_pcidev d;
        memset(&d, 0, sizeof d);
        d.io_bar = -1;
        char entry[1100], why[1300];
        if (!parse_address(e->d_name, &d)) {
            skip(context, e->d_name, "not a PCI address");
            continue;
        }
        if (snprintf(entry, sizeof entry, "%s/%s", folder, e->d_name) >= (int)sizeof entry) {
            skip(context, e->d_name, "path too long");
            continue;
        }
        if (read_id(entry, "vendor", &d.vendor, why, sizeof why) != 0 ||
            read_id(entry, "device", &d.device, why, sizeof why) != 0) {
            skip(context, e->d_name, why);
            continue;
        }
        if (n == room) {
            room = room != 0 ? 2 * room : 32;
            ch365hw_pcidev *bigger = realloc(list, room * sizeof *list);
            if (bigger == NULL) {
                free(list);
                closedir(dir);
                snprintf(err, errsize, "out of memory");
                return -1;
            }
            list = bigger;
        }
        list[n++] = d;
    }
    closedir(dir);
    *devs = list;
    *count = n;
    return 0;
}

int ch365hw_pci_details(const char *sysfs, ch365hw_pcidev *d, char *err, size_t errsize)
{
    char folder[1024], path[1100], text[4096];
    snprintf(folder, sizeof folder, "%s/devices/%04x:%02x:%02x.%u", sysfs, d->domain, d->bus, d->dev, d->func);
    snprintf(path, sizeof path, "%s/resource", folder);
    if (read_text(path, text, sizeof text, err, errsize) != 0)
        return -1;
    /* One line per region: start, end and flags in hex. */
    d->io_bar = -1;
    const char *line = text;
    for (int i = 0; i < BAR_LINES && *line != '\0'; ++i) {
        unsigned long long start = 0, end = 0, flags = 0;
        if (sscanf(line, "%llx %llx %llx", &start, &end, &flags) != 3) {
            snprintf(err, errsize, "%s: line %d is not \"start end flags\"", path, i + 1);
            return -1;
        }
        if (d->io_bar < 0 && (flags & RESOURCE_IO) != 0 && start != 0 && end >= start) {
            d->io_bar = i;
            d->io_start = start;
            d->io_size = end - start + 1;
        }
        const char *next = strchr(line, '\n');
        line = next != NULL ? next + 1 : "";
    }
    /* The driver link ends in the driver's name; none when no driver is bound. */
    char link[512];
    snprintf(path, sizeof path, "%s/driver", folder);
    const ssize_t len = readlink(path, link, sizeof link - 1);
    d->driver[0] = '\0';
    if (len > 0) {
        link[len] = '\0';
        const char *name = strrchr(link, '/') != NULL ? strrchr(link, '/') + 1 : link;
        const size_t n = strlen(name) < sizeof d->driver ? strlen(name) : sizeof d->driver - 1;
        memcpy(d->driver, name, n);
        d->driver[n] = '\0';
    }
    return 0;
}
