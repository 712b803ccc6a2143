#!/bin/sh
# The faults a station meets, through the bridge (hw_probe) and the card's
# port file, with one set of commands and expected lines for the fake PCI
# tree (tests/hw) and the real kernel (tests/vm):
#   faults.sh <hw_probe> <port file> <fault>...
#   range     accesses outside the card's window (the bridge refuses them
#             and touches no file) and port_file.cases without lockdown
#   lockdown  locks the kernel down ($QDX_LOCKDOWN): reads work, a write is
#             refused with the lockdown line; port_file.cases with lockdown
#   inuse     a second program opens the card and reads its identity; its
#             other accesses are refused with the line naming the first
#   removal   the card goes ($QDX_PULL) while a program holds it: its
#             accesses fail with the "no longer there" line, a new open fails
# The bridge drives real cards in the PCI folder of the port file
# (<sysfs>/bus/pci/devices/<address>/resource<N>), card 0 being that card
# (CH365_PCI_SLOTS); CH365_PCI_IDS, if its ID needs it, comes from the caller.  One "ok:" or "FAIL:" line per
# check; exit 1 if any failed.
set -u
probe=$1 file=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
address=$(basename "$(dirname "$file")")
export CH365_BACKEND=hw CH365_PCI_SYSFS="$(dirname "$(dirname "$(dirname "$file")")")" CH365_PCI_SLOTS=$address
sysfs=$(dirname "$(dirname "$CH365_PCI_SYSFS")")
unset CH365_SIM_CONFIG CH365_DEBUG
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$here/expect.sh"

# The rows of port_file.cases with the given lockdown state.
port_file() {
    while read -r lockdown access offset size result what; do
        case $lockdown in '#'* | '') continue ;; esac
        [ "$lockdown" = "$1" ] || continue
        expect_lines "port file: $what" "pfile $access $(printf '0x%X' "$offset") $size $result" \
            "$("$probe" pfile "$file" "$access" "$offset" "$size")"
    done <"$here/port_file.cases"
}

# hold <commands...>: starts hw_probe with commands that include "hold",
# and waits until it holds; release lets it go on and waits for its end.
hold() {
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    "$probe" "$@" <"$work/fifo" >"$work/holder.out" 2>"$work/holder.err" &
    holder=$!
    exec 3>"$work/fifo"
    i=0
    until grep -q '^held$' "$work/holder.out" 2>/dev/null || [ $i -ge 200 ]; do
        sleep 0.1
        i=$((i + 1))
    done
}
release() {
    exec 3>&-
    wait "$holder"
}

for fault in "$@"; do
    case $fault in
    range)
        expect_lines "range: the bridge refuses accesses outside the card's 256 ports" "open 0 1
rd 0 +0xFD 0 0xFFFFFFFF
rw 0 +0xFF 0 0xFFFF
rb 0 +0x100 0 0xFF
wd 0 +0xFE 0x1 0
wb 0 +0xFFFFFFFF 0x1 0" "$("$probe" open 0 rd 0 +0xFD rw 0 +0xFF rb 0 +0x100 wd 0 +0xFE 1 wb 0 +0xFFFFFFFF 1)"
        port_file 0
        ;;
    lockdown)
        sh -c "$QDX_LOCKDOWN"
        expect_lines "lockdown: reads work, writes are refused" "open 0 1
rb 0 +0x0 1 *
rd 0 +0x4 1 *
wb 0 +0x0 0x0 0
wd 0 +0x4 0x1 0" "$("$probe" open 0 rb 0 +0x0 rd 0 +0x4 wb 0 +0x0 0 wd 0 +0x4 1 2>"$work/err")"
        expect_line "lockdown: the line names the lockdown" "ch365hw: $address: write of $file failed: Operation not permitted: the kernel is locked down ($sysfs/kernel/security/lockdown says integrity;" "$work/err"
        port_file 1
        ;;
    inuse)
        hold open 0 hold close 0
        expect_lines "in use: a second program identifies the card, its other accesses are refused" "open 0 1
rd 0 +0x40 1 *
rd 0 +0x4 0 0xFFFFFFFF
wd 0 +0x4 0x1 0" "$("$probe" open 0 rd 0 +0x40 rd 0 +0x4 wd 0 +0x4 1 2>"$work/err")"
        expect_line "in use: the line names the program that holds the card" "ch365hw: $address: $file is in use by process $holder (hw_probe); a card can be driven by one program at a time" "$work/err"
        release
        expect_lines "in use: the holder kept the card" "open 0 1
held
close 0 1" "$(cat "$work/holder.out")"
        ;;
    removal)
        hold open 0 rb 0 +0x0 hold rb 0 +0x0 wb 0 +0x0 0 close 0 open 0
        sh -c "$QDX_PULL"
        release
        expect_lines "removal: the accesses of the program that holds the card fail, and a new open" "open 0 1
rb 0 +0x0 1 *
held
rb 0 +0x0 0 0xFF
wb 0 +0x0 0x0 0
close 0 1
open 0 -1" "$(cat "$work/holder.out")"
        expect_line "removal: the line says the card is no longer there" "ch365hw: $address: read of $file failed: No such device: the card is no longer there (removed or powered off)" "$work/holder.err"
        ;;
    *)
        echo "FAIL: unknown fault $fault"
        fails=$((fails + 1))
        ;;
    esac
done
[ "$fails" -eq 0 ]
