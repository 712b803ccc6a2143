#!/bin/sh
# Starts and stops the fake PCI tree (fake_sysfs) for the hardware tests.
#   fixture.sh start <folder> <fake_sysfs> <tree file> <simulator INI>
#   fixture.sh stop <folder>
# The tree is mounted at <folder>/mnt (a sysfs root: the PCI folder is
# <folder>/mnt/bus/pci); the server's pid is in <folder>/pid.
# Where FUSE can't be used (no /dev/fuse, not root) start writes the reason
# into <folder>/skip and the tests skip with it.  stop unmounts, ends the
# server by its pid and fails if anything is left.
set -u
cmd=$1 dir=$2
mnt=$dir/mnt

mounted() { awk -v m="$mnt" '$2 == m { found = 1 } END { exit !found }' /proc/self/mounts; }

ours() {  # the pid in the pid file is still our server
    [ -f "$dir/pid" ] || return 1
    pid=$(cat "$dir/pid")
    [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q fake_sysfs
}

stop() {
    if mounted; then fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt"; fi
    if ours; then
        kill -TERM "$pid"
        i=0
        while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
    fi
    mounted && umount -l "$mnt"
    rm -f "$dir/pid"
}

case $cmd in
start)
    bin=$3 tree=$4 ini=$5
    mkdir -p "$mnt"
    chmod 755 "$dir" "$mnt"
    rm -f "$dir/skip"
    stop
    if [ ! -c /dev/fuse ]; then echo "no /dev/fuse on this machine" >"$dir/skip"; exit 0; fi
    if [ "$(id -u)" != 0 ]; then echo "the fake PCI tree needs root (mount with allow_other)" >"$dir/skip"; exit 0; fi
    setsid "$bin" "$tree" "$ini" "$mnt" </dev/null >"$dir/server.log" 2>&1 &
    echo $! >"$dir/pid"
    i=0
    until mounted && [ -d "$mnt/bus/pci/devices" ]; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
            echo "fake_sysfs did not come up:" >&2
            cat "$dir/server.log" >&2
            stop
            exit 1
        fi
        sleep 0.1
    done
    echo "fake PCI tree at $mnt, server pid $(cat "$dir/pid")"
    ;;
stop)
    stop
    if mounted; then echo "still mounted: $mnt" >&2; exit 1; fi
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then echo "server still running" >&2; exit 1; fi
    [ -f "$dir/server.log" ] && cat "$dir/server.log"
    exit 0
    ;;
*) echo "usage: $0 start|stop <folder> ..." >&2; exit 2 ;;
esac
