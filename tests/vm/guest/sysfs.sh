# In the guest, as root: the hardware backend on the kernel's sysfs, through
# the landed programs, with QEMU's PCI test device as the card.
. /vm/common.sh
set -- $(io_range "$dev")
start=$1 end=$2
base=$(printf '0x%X' $((start)))
echo "test device $address, I/O ports $start-$end"

# Discovery: the device's I/O BAR (BAR1; BAR0 is memory) is the card's window.
out=$(CH365_DEBUG=1 hw_probe count base 0 2>/tmp/err)
expect_lines "discovery finds the card at its I/O base" "count 1
base 0 1 $base" "$out"
expect_line "discovery takes BAR1, the I/O range" \
    "ch365hw: card 0: $address 1b36:0005 BAR1 I/O ports $start-$end /sys/bus/pci/devices/$address/resource1" /tmp/err
list_cards >/tmp/out 2>&1
expect_line "list_cards counts the card" "cards: 1" /tmp/out
expect_lines "the tool lists it, another model (its ID register reads 0)" "CARD *
0 *0x00000000 *0x00000000 *other *-*" "$(qdx5120 list)"

# Reads and writes of each width reach the device (common.sh).
expect_lines "1, 2 and 4-byte reads and writes reach the device" "$portio_out" "$(hw_probe $portio)"

# The udev rule, with the test device's ID, under a real systemd-udevd: the
# I/O range's file goes to group qdx5120 (mode 0660), the memory range's
# stays root's; an operator in the group drives the card, others are told.
sed 's/ATTR{vendor}=="0x4348", ATTR{device}=="0x5049"/ATTR{vendor}=="0x1b36", ATTR{device}=="0x0005"/' \
    /vm/60-qdx5120.rules >/etc/udev/rules.d/60-qdx5120.rules
grep -q 0x1b36 /etc/udev/rules.d/60-qdx5120.rules || echo "FAIL: the rule's ID line was not found to change"
/lib/systemd/systemd-udevd --daemon 2>/tmp/udevd.err || cat /tmp/udevd.err
udevadm trigger --subsystem-match=pci --action=change
udevadm settle --timeout=60
expect_lines "the udev rule gives the port file to group qdx5120" "660 qdx5120
600 root" "$(stat -c '%a %G' "$dev/resource1" "$dev/resource0")"
as() { su "$1" -c "CH365_PCI_IDS=1b36:0005 /opt/qdx/bin/hw_probe $2" 2>/tmp/err; }
expect_lines "an operator in group qdx5120 drives the card" "open 0 1
wb 0 +0x0 0x0 1
rb 0 +0x0 1 0x3" "$(as op 'open 0 wb 0 +0x0 0 rb 0 +0x0')"
expect_lines "a user outside the group can't open it" "open 0 -1" "$(as other 'open 0')"
expect_line "and is told the file and the remedy" \
    "ch365hw: $address: no permission to use $io: Permission denied; install the udev rule 60-qdx5120.rules" /tmp/err

# The faults, with the same commands and lines as over the fake PCI tree.
QDX_PULL="echo 1 >$dev/remove" sh /vm/faults.sh /opt/qdx/bin/hw_probe "$io" range inuse removal || fails=$((fails + 1))

# After a rescan the card is back, maybe at another base: a new discovery
# finds it there, and udev gives its new file to the group again.
echo 1 >/sys/bus/pci/rescan
udevadm settle --timeout=60
dev=$(testdev)
# The device's add event may reach udevd only after settle found its queue
# empty: wait (at most 15 s) for the rule to have given the file to the group.
for _ in $(seq 75); do
    [ "$(stat -c %G "$dev/resource1" 2>/dev/null)" = qdx5120 ] && break
    sleep 0.2
    udevadm settle --timeout=5
done
set -- $(io_range "$dev")
echo "after the rescan: test device ${dev##*/}, I/O ports $1-$2"
expect_lines "after a rescan a new discovery finds the card at its base" "count 1
base 0 1 $(printf '0x%X' $(($1)))" "$(hw_probe count base 0)"
expect_lines "and the rule gives its new port file to the group" "660 qdx5120" "$(stat -c '%a %G' "$dev/resource1")"
udevadm control --exit
[ "$fails" -eq 0 ]
