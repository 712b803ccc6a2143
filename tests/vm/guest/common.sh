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

# Bridge calls (hw_probe) with reads and writes of each width that reach the
# device, and their output.  Its registers: writing n to port 0 starts test
# 3 + n ("portio-..."), whose header reads back from port 0: test number,
# width 1, 2 pad bytes, the port to write (0x80 + test), the byte that counts
# (0xFA, written alone), 3 pad bytes, the count, then the test's name.
portio="open 0 wb 0 +0x0 0 rd 0 +0x0 rb 0 +0x4 rb 0 +0x8 wb 0 +0x83 0xFA rd 0 +0xC rw 0 +0xC \
rw 0 +0x10 rd 0 +0x10 ww 0 +0x0 1 rb 0 +0x0 wd 0 +0x0 2 rb 0 +0x0 close 0"
portio_out="open 0 1
wb 0 +0x0 0x0 1
rd 0 +0x0 1 0x103
rb 0 +0x4 1 0x83
rb 0 +0x8 1 0xFA
wb 0 +0x83 0xFA 1
rd 0 +0xC 1 0x1
rw 0 +0xC 1 0x1
rw 0 +0x10 1 0x6F70
rd 0 +0x10 1 0x74726F70
ww 0 +0x0 0x1 1
rb 0 +0x0 1 0x4
wd 0 +0x0 0x2 1
rb 0 +0x0 1 0x5
close 0 1"
