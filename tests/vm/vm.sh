#!/usr/bin/env bash
# The real-kernel fixture: boots Debian's cloud kernel in QEMU (TCG, no KVM
# needed) with QEMU's PCI test device, and runs a test script inside it.
#
#   vm.sh prepare <work> <cache> <guest dir> [--modules m1,m2] <file>...
#       Fetches the kernel, busybox-static and udev with `apt-get download`
#       (nothing is installed on this machine) into <cache>/<kernel package>/
#       (named after the kernel's release), extracts the kernel's uncompressed ELF (booted through
#       its PVH entry, much faster under TCG than the compressed image), and
#       builds <work>/initrd.cpio: busybox, systemd-udevd, the scripts of
#       <guest dir>, the given programs and libraries in /opt/qdx/bin (debug
#       information stripped) and every shared library they need (ldd), the
#       given files that are no programs in /vm, the C library's GBK
#       converter, and the named kernel modules with the modules they depend
#       on (for modprobe).
#   vm.sh boot <work> <test> [--q35-iommu] [--append "kernel args"] [--timeout S]
#              [--disk <image>] [--cut-after N <ERE>]
#       Boots the guest, which runs <guest dir>/<test>.sh as root with its
#       output on the second serial port, and exits with the script's exit
#       status.  The output is in <work>/<test>.out and printed; the console
#       in <work>/<test>.console.  Machine "pc"; --q35-iommu boots "q35" with
#       an emulated Intel IOMMU (intel_iommu=on).  --disk gives the guest the
#       raw image as a virtio disk (/dev/vda) with a write-back cache, as a
#       PC's disk has.  --cut-after is a power cut: QEMU gets SIGKILL the
#       moment the N-th line of the output that matches the extended regular
#       expression comes out, and the boot has passed when that happened
#       (the guest ending first is a failure).  QEMU is killed by its pid
#       when the time is up or the script is interrupted: nothing stays.
#
# Exit 77 (a skip) only when QEMU is not there to run.
set -euo pipefail

die() {
    echo "vm.sh: $*" >&2
    exit 1
}

# ---------------------------------------------------------------------------
# prepare

# The cloud kernel that the metapackage depends on now; its name holds the
# kernel's release (linux-image-6.1.0-58-cloud-amd64), which names the cache.
kernel_package() {
    apt-cache depends linux-image-cloud-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }'
}

# The uncompressed kernel inside a bzImage, as the kernel's extract-vmlinux
# finds it: the first compressed stream that unpacks to an ELF file.
extract_vmlinux() {
    local image=$1 out=$2 magic tool offset
    for pair in $'\x02\x21\x4c\x18:lz4 -dc' $'\xfd7zXZ\x00:xz -dc' $'\x28\xb5\x2f\xfd:zstd -dc' $'\x1f\x8b\x08:gzip -dc'; do
        magic=${pair%%:*} tool=${pair#*:}
        command -v "${tool%% *}" >/dev/null || continue
        for offset in $(LC_ALL=C grep -abo "$magic" "$image" 2>/dev/null | cut -d: -f1 | head -5); do
            tail -c +$((offset + 1)) "$image" | $tool >"$out" 2>/dev/null || true
            if [ "$(head -c 4 "$out" | od -An -c | tr -d ' ')" = '177ELF' ]; then return 0; fi
        done
    done
    rm -f "$out"
    return 1
}

fetch() {  # prints the cache folder of the current kernel
    local cache=$1 package dir
    package=$(kernel_package)
    if [ -z "$package" ] && [ "$(id -u)" = 0 ] && ! ls -d "$cache"/linux-image-* >/dev/null 2>&1; then
        apt-get update -qq >/dev/null 2>&1 || true  # a fresh machine without package lists
        package=$(kernel_package)
    fi
    if [ -z "$package" ]; then
        # No package lists (apt-get update not run, or offline): the newest kernel already fetched.
        dir=$(ls -d "$cache"/linux-image-* 2>/dev/null | sort -V | tail -1)
        [ -n "$dir" ] && [ -f "$dir/ready" ] || die "apt-cache knows no linux-image-cloud-amd64 (run apt-get update) and $cache holds no kernel"
        echo "$dir"
        return
    fi
    dir=$cache/$package
    if [ ! -f "$dir/ready" ]; then
        rm -rf "$dir" "$dir.partial"
        mkdir -p "$dir.partial/debs"
        (cd "$dir.partial/debs" && apt-get download -q "$package" busybox-static udev >../download.log 2>&1) ||
            die "apt-get download $package busybox-static udev failed: $(cat "$dir.partial/download.log")"
        for deb in "$dir.partial"/debs/*.deb; do dpkg-deb -x "$deb" "$dir.partial/root"; done
        extract_vmlinux "$dir.partial"/root/boot/vmlinuz-* "$dir.partial/vmlinux" ||
            die "no uncompressed kernel found in $(ls "$dir.partial"/root/boot/vmlinuz-*)"
        rm -rf "$dir.partial/debs"
        touch "$dir.partial/ready"
        mv "$dir.partial" "$dir"
        # Older kernels go: only the current one is kept.
        for old in "$cache"/linux-image-*; do [ "$old" = "$dir" ] || rm -rf "$old"; done
    fi
    echo "$dir"
}

# Copies a program or library and the shared libraries it needs.
add_binary() {
    local src=$1 dest=$2 lib
    mkdir -p "$(dirname "$staging$dest")"
    if [ ! -e "$staging$dest" ]; then
        cp -L "$src" "$staging$dest"
        chmod u+w "$staging$dest"
        strip --strip-debug "$staging$dest" 2>/dev/null || true
    fi
    ldd "$src" 2>/dev/null | grep -q 'not found' && die "$src needs a library this machine lacks: $(ldd "$src" | grep 'not found')"
    for lib in $(ldd "$src" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
        case $lib in
        "$(dirname "$src")"/*) add_binary "$lib" "$(dirname "$dest")/$(basename "$lib")" ;;
        *) [ -e "$staging$lib" ] || add_binary "$lib" "$lib" ;;
        esac
    done
}

# A module and those it depends on (the "depends=" of its .modinfo), and
# modules.dep lines so that busybox's modprobe loads them in order (from the
# end of a line's list).
# modules.dep lists a module's dependencies all the way down; $module_deps
# gives them for the module just added.
add_module() {
    local name=$1 file rel deps dep all=""
    file=$(find "$kdir/root/lib/modules" -name "$name.ko" -o -name "${name//-/_}.ko" -o -name "${name//_/-}.ko" | head -1)
    [ -n "$file" ] || die "no kernel module $name in $kdir"
    rel=${file#"$kdir/root/lib/modules/$kver/"}
    if [ -e "$moddir/$rel" ]; then
        module_deps="$rel $(grep "^$rel:" "$moddir/modules.dep" | cut -d: -f2)"
        return 0
    fi
    mkdir -p "$(dirname "$moddir/$rel")"
    cp "$file" "$moddir/$rel"
    deps=$(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | head -1 | tr ',' ' ')
    for dep in $deps; do
        add_module "$dep"
        all="$all $module_deps"
    done
    # modprobe loads the list from its end: a module that several depend on
    # keeps its last place, after every module that needs it.
    all=$(echo $all | tr ' ' '\n' | tac | awk 'NF && !seen[$0]++' | tac | tr '\n' ' ')
    echo "$rel: $all" >>"$moddir/modules.dep"
    module_deps="$rel $all"
}

prepare() {
    local work=$1 cache=$2 guest=$3
    shift 3
    local modules=""
    if [ "${1:-}" = --modules ]; then modules=$2; shift 2; fi
    mkdir -p "$work" "$cache"
    kdir=$(fetch "$cache")
    kver=$(basename "$kdir"/root/lib/modules/*)
    staging=$work/initrd
    rm -rf "$staging"
    mkdir -p "$staging"/{bin,sbin,etc,proc,sys,dev,run,tmp,root,vm,opt/qdx/bin,etc/udev/rules.d,lib/systemd}
    cp "$kdir/root/bin/busybox" "$staging/bin/busybox"
    for applet in $("$staging/bin/busybox" --list); do
        [ "$applet" = busybox ] || ln -s busybox "$staging/bin/$applet"
    done
    add_binary "$kdir/root/bin/udevadm" /bin/udevadm
    # The C library's GBK converter (the board logs' text), where this
    # machine's C library, the one copied in, looks for it: beside the C
    # library the programs load (a machine with several architectures has a
    # gconv folder for each).
    local gconv libc
    libc=$(ldd /bin/sh | awk '$1 ~ /^libc\.so/ {print $3}')
    gconv=$(dirname "$(readlink -f "$libc")")/gconv
    [ -f "$gconv/GBK.so" ] || die "no GBK.so of the C library's gconv on this machine"
    mkdir -p "$staging$gconv"
    cp -r "$gconv"/gconv-modules* "$gconv/GBK.so" "$staging$gconv/"
    ln -s /bin/udevadm "$staging/lib/systemd/systemd-udevd"
    for f in "$@"; do
        if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            add_binary "$f" "/opt/qdx/bin/$(basename "$f")"
        else
            cp "$f" "$staging/vm/"
        fi
    done
    cp "$guest"/*.sh "$staging/vm/"
    cat >"$staging/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
op:x:1000:1000:operator:/tmp:/bin/sh
other:x:1001:1001:not an operator:/tmp:/bin/sh
EOF
    cat >"$staging/etc/group" <<'EOF'
root:x:0:
qdx5120:x:900:op
op:x:1000:
other:x:1001:
EOF
    moddir=$staging/lib/modules/$kver
    mkdir -p "$moddir"
    : >"$moddir/modules.dep"
    for m in ${modules//,/ }; do add_module "$m"; done
    cat >"$staging/init" <<'EOF'
#!/bin/sh
# Mounts what the tests need, runs /vm/<qdx.test>.sh with its output on the
# second serial port, ends with "vm: exit <status>" there and powers off.
export PATH=/opt/qdx/bin:/bin:/sbin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
stty -F /dev/ttyS1 raw -echo
test=$(sed -n 's/.*qdx\.test=\([^ ]*\).*/\1/p' /proc/cmdline)
cd /tmp
up=$(cut -d' ' -f1 /proc/uptime)
sh "/vm/$test.sh" >/dev/ttyS1 2>&1 </dev/null
status=$?
echo "vm: kernel up after $up s, test ended after $(cut -d' ' -f1 /proc/uptime) s" >/dev/ttyS1
echo "vm: exit $status" >/dev/ttyS1
sync
poweroff -f
EOF
    chmod 755 "$staging/init"
    (cd "$staging" && find . | LC_ALL=C sort | cpio -o -H newc --quiet >"$work/initrd.cpio.partial")
    mv "$work/initrd.cpio.partial" "$work/initrd.cpio"
    echo "$kdir/vmlinux" >"$work/kernel"
    rm -rf "$staging"
    echo "guest: $(basename "$kdir"), initramfs $(du -h "$work/initrd.cpio" | cut -f1)"
}

# ---------------------------------------------------------------------------
# boot

qemu_pid="" watch_pid=""
stop_qemu() {
    if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
        kill -TERM "$qemu_pid" 2>/dev/null || true
        for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.2; done
        kill -KILL "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
    fi
    qemu_pid=""
    # The cut's watch ends with QEMU (tail --pid); waited for, so that
    # nothing of it stays.
    if [ -n "$watch_pid" ]; then
        wait "$watch_pid" 2>/dev/null || true
    fi
    watch_pid=""
}

# The power cut: SIGKILL to QEMU as soon as the N-th line matching <ERE>
# reaches the output file (tail follows it by inotify), then the time of the
# cut in <cut file>.  Ends when QEMU does.
watch_cut() {
    local file=$1 count=$2 pattern=$3 cut=$4 line seen=0
    tail -n +1 -f --pid="$qemu_pid" -s 0.1 "$file" 2>/dev/null | while IFS= read -r line; do
        [[ $line =~ $pattern ]] || continue
        seen=$((seen + 1))
        if [ "$seen" -eq "$count" ]; then
            kill -KILL "$qemu_pid" 2>/dev/null && echo "$SECONDS" >"$cut"
        fi
    done
}

boot() {
    local work=$1 test=$2
    shift 2
    local machine=pc append="" timeout=300 iommu=() disk=() cut_count="" cut_pattern=""
    while [ $# -gt 0 ]; do
        case $1 in
        --q35-iommu) machine=q35 iommu=(-device intel-iommu,intremap=off) append="$append intel_iommu=on" ;;
        --append) append="$append $2"; shift ;;
        --timeout) timeout=$2; shift ;;
        --disk)
            [ -f "$2" ] || die "no disk image $2"
            disk=(-drive "file=$2,format=raw,if=virtio,cache=writeback"); shift ;;
        --cut-after) cut_count=$2 cut_pattern=$3; shift 2 ;;
        *) die "unknown option $1" ;;
        esac
        shift
    done
    [ -f "$work/initrd.cpio" ] && [ -f "$work/kernel" ] || die "no guest in $work: the test vm.prepare has not run"
    local out=$work/$test.out console=$work/$test.console cut=$work/$test.cut start=$SECONDS
    rm -f "$out" "$console" "$cut"
    # There before QEMU opens it (the same file), for the cut's watch.
    : >"$out"
    trap stop_qemu EXIT
    trap 'stop_qemu; exit 130' INT TERM
    # One CPU, as TCG runs one vCPU per host thread: the tests don't need more.
    # QEMU gets SIGKILL if this script dies without its traps (SIGKILL).
    setpriv --pdeathsig KILL -- qemu-system-x86_64 -accel tcg -machine "$machine" "${iommu[@]}" -cpu max -smp 1 -m 512 \
        -nodefaults -display none -no-reboot \
        -kernel "$(cat "$work/kernel")" -initrd "$work/initrd.cpio" \
        -append "console=ttyS0 quiet panic=-1 qdx.test=$test$append" \
        -serial "file:$console" -serial "file:$out" \
        -device pci-testdev "${disk[@]}" </dev/null >"$work/$test.qemu" 2>&1 &
    qemu_pid=$!
    if [ -n "$cut_count" ]; then
        watch_cut "$out" "$cut_count" "$cut_pattern" "$cut" &
        watch_pid=$!
    fi
    # (Without the shell's note that QEMU was killed, when the cut kills it.)
    while kill -0 "$qemu_pid" 2>/dev/null && [ $((SECONDS - start)) -lt "$timeout" ]; do sleep 0.2; done 2>/dev/null
    local timed_out=0
    kill -0 "$qemu_pid" 2>/dev/null && timed_out=1
    stop_qemu
    tr -d '\r' <"$out" 2>/dev/null | grep -v '^vm: ' || true
    local status
    status=$(tr -d '\r' <"$out" 2>/dev/null | sed -n 's/^vm: exit \([0-9]*\)$/\1/p' | tail -1)
    echo "vm: $test ($machine,$append): $((SECONDS - start)) s in QEMU; $(tr -d '\r' <"$out" 2>/dev/null | sed -n 's/^vm: kernel/kernel/p')"
    if [ -n "$cut_count" ] && [ "$timed_out" = 0 ]; then
        if [ -s "$cut" ]; then
            echo "vm: $test: power cut (QEMU killed) after the output's line $cut_count matching $cut_pattern," \
                "$(($(cat "$cut") - start)) s after the start"
            return 0
        fi
        echo "vm: $test: the guest ended (exit ${status:-unknown}) before the output's line $cut_count matching" \
            "$cut_pattern. Console:" >&2
        tail -30 "$console" >&2
        return 1
    fi
    if [ "$timed_out" = 1 ]; then
        echo "vm: $test: no end after $timeout s; QEMU killed. Console:" >&2
        tail -30 "$console" >&2
        return 1
    fi
    if [ -z "$status" ]; then
        echo "vm: $test: the guest ended without an exit status. QEMU: $(cat "$work/$test.qemu"); console:" >&2
        tail -30 "$console" >&2
        return 1
    fi
    return "$status"
}

command -v qemu-system-x86_64 >/dev/null || {
    echo "skipped: qemu-system-x86_64 is not installed (scripts/deps.sh installs qemu-system-x86)"
    exit 77
}
case ${1:-} in
prepare) shift; prepare "$@" ;;
boot) shift; boot "$@" ;;
*) die "usage: vm.sh prepare|boot ..." ;;
esac
