# Sourced by the power-cut scripts: the data disk (an ext4 image made on the
# host with the folder data/, the guest's virtio disk with QEMU's write-back
# cache) mounted with the default options on /mnt, and two simulated boards
# tested there: card 0 on the loopback fixture (passes), card 1 with input 4
# stuck low (fails).  The cards' state stays in the guest's memory.
. /vm/expect.sh
unset CH365_PCI_IDS CH365_BACKEND CH365_PCI_SLOTS CH365_PCI_SYSFS CH365_DEBUG
modprobe virtio_pci && modprobe virtio_blk || echo "FAIL: modprobe virtio_pci virtio_blk"
n=0
while [ ! -b /dev/vda ] && [ "$n" -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
mkdir -p /mnt
mount -t ext4 /dev/vda /mnt || { echo "FAIL: mount -t ext4 /dev/vda /mnt"; exit 1; }
data=/mnt/data
export QDX5120_STATION=powercut
cat >/tmp/sim.ini <<'INI'
[sim]
state_dir = state
[card.0]
serial = PC0001
name = QDX5120
[card.1]
stuck_low = 0x10
serial = PC0002
name = QDX5120
INI
export CH365_SIM_CONFIG=/tmp/sim.ini
# One run: both boards tested, a verdict line each, standard error through a
# pipe (no progress bar).
run() { { qdx5120 selftest --all --rounds 20 --log-dir "$data" 2>&1 >&3 3>&- | cat >&2; } 3>&1; }
