# In the guest, booted on q35 with the emulated Intel IOMMU (intel_iommu=on)
# and lockdown=integrity, as a Secure Boot station: QEMU's PCI test device
# bound to vfio-pci is found and driven through VFIO by an operator of group
# qdx5120 (the udev rule gives the group the VFIO group file), while the
# port file refuses writes; a second program is refused naming the first;
# unbinding the card from vfio-pci gives clear lines.
. /vm/common.sh
expect_lines "the kernel is locked down" "none [integrity] confidentiality" "$(cat /sys/kernel/security/lockdown)"
# The emulated IOMMU runs without interrupt remapping (with it the kernel's
# timer check fails under emulation when the machine is busy), which the
# type1 IOMMU driver refuses unless told: a station's IOMMU remaps them.
modprobe vfio-pci && modprobe vfio_iommu_type1 allow_unsafe_interrupts=1 ||
    echo "FAIL: modprobe vfio-pci vfio_iommu_type1"
group=$(basename "$(readlink "$dev/iommu_group")")
[ -n "$group" ] || echo "FAIL: the test device has no IOMMU group: $(ls /sys/kernel/iommu_groups)"
echo "test device $address, IOMMU group $group: $(ls "$dev/iommu_group/devices")"
set -- $(io_range "$dev")
base=$(printf '0x%X' $(($1)))

# Bound to vfio-pci as driverctl binds it (driver_override, then a probe);
# the udev rule, with the test device's ID, under a real systemd-udevd.
echo vfio-pci >"$dev/driver_override"
echo "$address" >/sys/bus/pci/drivers_probe
expect_lines "the card is bound to vfio-pci" "vfio-pci" "$(basename "$(readlink "$dev/driver")")"
sed 's/0x4348/0x1b36/g; s/0x5049/0x0005/g' /vm/60-qdx5120.rules >/etc/udev/rules.d/60-qdx5120.rules
/lib/systemd/systemd-udevd --daemon 2>/tmp/udevd.err || cat /tmp/udevd.err
udevadm trigger --action=change
udevadm settle --timeout=60
expect_lines "the udev rule gives the VFIO group file to group qdx5120, and the container is everyone's" "660 qdx5120
666 root" "$(stat -c '%a %G' "/dev/vfio/$group" /dev/vfio/vfio)"

# An operator drives the card through VFIO, without any setting: the same
# register accesses as through the port file in sysfs.sh, whose writes the
# locked-down kernel would refuse.
as() { su "$1" -c "PATH=/opt/qdx/bin:/bin CH365_PCI_IDS=1b36:0005 $2"; }
out=$(as op "CH365_DEBUG=1 hw_probe count base 0 $portio diag" 2>/tmp/err)
expect_lines "an operator reads and writes the card's ports through VFIO under lockdown" "count 1
base 0 1 $base
$portio_out
diag 0" "$out"
expect_line "the card goes through VFIO" "/resource1 driver vfio-pci through vfio" /tmp/err
as op "list_cards" >/tmp/out 2>&1
expect_line "list_cards counts the card" "cards: 1" /tmp/out
expect_lines "a user outside the group can't open it" "open 0 -1" "$(as other 'hw_probe open 0' 2>/tmp/err)"
expect_line "and is told the file and the remedy" \
    "ch365hw: $address: no permission to use /dev/vfio/$group: Permission denied; install the udev rule 60-qdx5120.rules" \
    /tmp/err

# The same boot refuses writes through the port file, and the line points
# to VFIO.
expect_lines "the port file refuses a write" "open 0 1
wb 0 +0x0 0x0 0" "$(CH365_HW_ACCESS=sysfs hw_probe open 0 wb 0 +0x0 0 2>/tmp/err)"
expect_line "and the lockdown line points to VFIO" \
    "the kernel is locked down (/sys/kernel/security/lockdown says integrity; Secure Boot turns it on) and refuses port writes from programs; reads still work; a Secure Boot station drives the card through VFIO instead" \
    /tmp/err

# A second program is refused, and told which process has the group; it
# still reads the card's identity, as for a card held through its port file.
rm -f /tmp/fifo && mkfifo /tmp/fifo && chmod 666 /tmp/fifo
as op "hw_probe open 0 hold close 0 </tmp/fifo >/tmp/holder.out 2>&1" &
exec 3>/tmp/fifo
i=0
until grep -q '^held$' /tmp/holder.out 2>/dev/null || [ $i -ge 200 ]; do sleep 0.1; i=$((i + 1)); done
holder=$(pidof hw_probe)
expect_lines "in use: a second program identifies the card (through the port file), its other accesses are refused" "open 0 1
rd 0 +0x40 1 *
rd 0 +0x4 0 0xFFFFFFFF
wd 0 +0x4 0x1 0" "$(as op 'hw_probe open 0 rd 0 +0x40 rd 0 +0x4 wd 0 +0x4 1' 2>/tmp/err)"
expect_line "in use: the line names the program that holds the group" \
    "ch365hw: $address: /dev/vfio/$group is in use by process $holder (hw_probe); a card can be driven by one program at a time" \
    /tmp/err
exec 3>&-
wait
expect_lines "in use: the holder kept the card" "open 0 1
held
close 0 1" "$(cat /tmp/holder.out)"

# Unbound from vfio-pci: a program that found the card bound is told so at
# its open; a new one goes through the port file (whose writes lockdown
# refuses, pointing to VFIO), or, with CH365_HW_ACCESS=vfio, is told to bind
# the card.
rm -f /tmp/fifo && mkfifo /tmp/fifo && chmod 666 /tmp/fifo
as op "hw_probe base 0 hold open 0 </tmp/fifo >/tmp/holder.out 2>&1" &
exec 3>/tmp/fifo
i=0
until grep -q '^held$' /tmp/holder.out 2>/dev/null || [ $i -ge 200 ]; do sleep 0.1; i=$((i + 1)); done
echo "$address" >/sys/bus/pci/drivers/vfio-pci/unbind
echo >"$dev/driver_override"
exec 3>&-
wait
expect_lines "unbound: the program that found it bound can't open it" "base 0 1 $base
held
open 0 -1" "$(grep -v '^ch365hw' /tmp/holder.out)"
expect_line "unbound: and is told to bind it again" \
    "ch365hw: $address: cannot open /dev/vfio/$group: No such file or directory: the card is no longer bound to vfio-pci; bind it: driverctl set-override $address vfio-pci" \
    /tmp/holder.out
expect_lines "unbound: a new program goes through the port file, whose writes are refused" "open 0 1
wb 0 +0x0 0x0 0" "$(as op 'hw_probe open 0 wb 0 +0x0 0' 2>/tmp/err)"
expect_line "unbound: and the line points to VFIO" "reads still work; a Secure Boot station drives the card through VFIO instead" /tmp/err
expect_lines "unbound: with CH365_HW_ACCESS=vfio the card does not open" "open 0 -1" \
    "$(as op 'CH365_HW_ACCESS=vfio hw_probe open 0' 2>/tmp/err)"
expect_line "unbound: and the line says to bind it" \
    "ch365hw: $address: CH365_HW_ACCESS=vfio, but the card is not bound to vfio-pci (no driver is bound); bind it: driverctl set-override $address vfio-pci" \
    /tmp/err
udevadm control --exit
[ "$fails" -eq 0 ]
