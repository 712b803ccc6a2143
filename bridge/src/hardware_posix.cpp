// Real cards on Linux: found in sysfs, driven through their port files or
// VFIO (hw/).
#include "backend.h"
#include "hw/pci_backend.h"

namespace ch365 {

Backend &hardwareBackend() { return ch365hw::PciBackend::instance(); }

} // namespace ch365
