# Sourced by the guest's test scripts: the checks, and QEMU's PCI test device
# (1b36:0005) as the card: $dev its folder, $io its port file (BAR1, 256
# ports), io_range <folder> its I/O range as "0xSTART 0xEND".
. /vm/expect.sh
export CH365_PCI_IDS=1b36:0005
unset CH365_SIM_CONFIG CH365_BACKEND CH365_PCI_SLOTS CH365_PCI_SYSFS CH365_DEBUG

testdev() {
    for d in /sys/bus/pci/devices/*; do
        [ "$(cat "$d/vendor")" = 0x1b36 ] && [ "$(cat "$d/device")" = 0x0005 ] && echo "$d" && return
    done
}
io_range() {
    sed -n 2p "$1/resource" | { read -r start end flags && printf '0x%x 0x%x\n' $((start)) $((end)); }
}
dev=$(testdev)
address=${dev##*/}
io=/sys/bus/pci/devices/$address/resource1
