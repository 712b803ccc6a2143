# In the guest: the hardware backend on the kernel's sysfs, with QEMU's PCI
# test device as the card.
export CH365_PCI_IDS=1b36:0005
hw_probe count base 0 diag
list_cards
