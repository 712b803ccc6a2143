#!/bin/bash
# The install test inside the throwaway root (see station_test.sh), as root.
# The checks themselves run as operators: members of the group qdx5120 with
# the usual umask 022.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
cd /tmp/station
state=/var/lib/qdx5120
log=$state/data/SIM0001.txt
ours=(libqdx5120-1 libqdx5120-dev qdx5120-tools python3-qdx5120)

step() { echo "== $*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a command as user $1 with a clean environment and the simulated cards.
as() {
  local user=$1; shift
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="/home/$user" PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
    CH365_SIM_CONFIG=/tmp/station/sim.ini \
    bash -c 'umask 022; cd "$HOME"; exec "$@"' bash "$@"
}
# Every path of the system outside what changes anyway (package manager
# records, logs, users' homes, temporary files).
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /tmp -o -path /home \
    -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
    -o -path /var/log -o -path /run \) -prune -o -print | sort
}
lines() { if [ -f "$log" ]; then grep -c '' "$log"; else echo 0; fi; }

step "operators"
useradd --create-home --shell /bin/bash op1
useradd --create-home --shell /bin/bash op2
useradd --create-home --shell /bin/bash visitor
snapshot > /tmp/before

step "install: apt install ./*.deb"
apt-get install -y -q --no-install-recommends ./debs/*.deb
for u in op1 op2; do usermod -a -G qdx5120 "$u"; done
getent group qdx5120 || fail "no group qdx5120"
for f in data config.txt; do
  [ "$(readlink -f /usr/lib/qdx5120/$f)" = "$state/$f" ] || fail "/usr/lib/qdx5120/$f is no link into $state"
done
for d in "$state" "$state/data"; do
  [ "$(stat -c '%U:%G %a' "$d")" = "root:qdx5120 3775" ] || fail "$d: $(stat -c '%U:%G %a' "$d")"
done
[ -x /usr/bin/QDX5120_VC ] || fail "no /usr/bin/QDX5120_VC"
[ -f /usr/share/applications/qdx5120-vc.desktop ] || fail "no menu entry"
man -w QDX5120_VC >/dev/null 2>&1 || [ -f /usr/share/man/man1/QDX5120_VC.1.gz ] || fail "no man page"

[ -f /usr/lib/udev/rules.d/60-qdx5120.rules ] || fail "no udev rule"
grep -q '^SUBSYSTEM=="vfio",.* GROUP="qdx5120", MODE="0660"$' /usr/lib/udev/rules.d/60-qdx5120.rules ||
    fail "the udev rule has no line for the VFIO group files"

step "qdx5120 list"
[ -f /usr/share/man/man1/qdx5120.1.gz ] || fail "no man page qdx5120(1)"
out=$(as op1 qdx5120 list) || fail "qdx5120 list exited $?"
echo "$out"
grep -q SIM0001 <<<"$out" || fail "card 0's serial number not listed"

step "the installed demo cards, as operators"
demo=/usr/share/qdx5120/demo.ini
[ -f "$demo" ] || fail "no $demo"
# The page names the installed data folder through its string qdx-datadir,
# which the build sets.
page=$(zcat /usr/share/man/man1/qdx5120.1.gz)
grep -qx '.ds qdx-datadir /usr/share' <<<"$page" && grep -qF '\*[qdx-datadir]/qdx5120/demo.ini' <<<"$page" ||
  fail "the man page does not name $demo"
out=$(as op1 env CH365_SIM_CONFIG="$demo" qdx5120 list) || fail "CH365_SIM_CONFIG=$demo qdx5120 list exited $?"
echo "$out"
grep -q SIM0001 <<<"$out" || fail "the demo's card 0 not listed"
as op1 env CH365_SIM_CONFIG="$demo" qdx5120 serial DEMO0002 --log-dir /home/op1/demo-logs ||
  fail "serial DEMO0002 on the demo's card 0"
[ "$(as op1 env CH365_SIM_CONFIG="$demo" qdx5120 serial)" = DEMO0002 ] || fail "the demo card did not keep its serial number"
[ -f /home/op1/.cache/qdx5120/demo/card0.eeprom ] || fail "op1's demo cards are not in ~/.cache/qdx5120/demo"
[ "$(as op2 env CH365_SIM_CONFIG="$demo" qdx5120 serial)" = SIM0001 ] || fail "op2 got op1's demo card"
[ "$(ls /usr/share/qdx5120)" = demo.ini ] || fail "something was written beside $demo: $(ls /usr/share/qdx5120)"

step "a log line, written through /usr/lib/qdx5120/data"
if qdx5120 --help | grep -qw selftest; then
  out=$(as op1 qdx5120 selftest --card 0 --rounds 2) || fail "selftest on card 0 by op1"
  echo "$out"
  # The log's own path, not the one through the program's link.
  grep -qF "logged in $log" <<<"$out" || fail "the log is not shown as $log"
  n1=$(lines)
  [ "$n1" -ge 1 ] || fail "no log line in $log"
  tail -n 1 "$log" | iconv -f GBK -t UTF-8
  [ "$(stat -c '%G' "$log")" = qdx5120 ] || fail "$log not of the group"
  # Another operator appends to the same board's log.
  as op2 qdx5120 selftest --card 0 --rounds 2 || fail "selftest on card 0 by op2"
  [ "$(lines)" -gt "$n1" ] || fail "op2 could not append to $log"
  # ... but can neither delete nor replace it (the folder is sticky).
  as op2 rm -f "$log" 2>/dev/null || true
  [ -e "$log" ] || fail "op2 deleted op1's $log"
  as op2 bash -c "echo x > /tmp/planted && mv -f /tmp/planted '$log'" 2>/dev/null || true
  [ "$(lines)" -gt "$n1" ] || fail "op2 replaced op1's $log"
  # Someone outside the group writes nothing there.
  n2=$(lines)
  as visitor qdx5120 selftest --card 0 --rounds 2 >/dev/null 2>&1 || true
  [ "$(lines)" -eq "$n2" ] || fail "visitor, not in the group, wrote to $log"
else
  echo "SKIP: this qdx5120 has no selftest to write a log line with"
fi

step "qdx5120 records, and the push timer: installed, disabled"
as op1 qdx5120 records --serial SIM0001 --csv || fail "qdx5120 records by op1"
as op1 qdx5120 records summary || fail "qdx5120 records summary by op1"
if [ -s "$state/data/records.jsonl" ]; then
  [ "$(as op1 qdx5120 records --serial SIM0001 --csv | grep -c '')" -ge 3 ] || fail "no records of SIM0001's tests"
fi
for unit in qdx5120-records-push.service qdx5120-records-push.timer; do
  [ -f "/lib/systemd/system/$unit" ] || [ -f "/usr/lib/systemd/system/$unit" ] || fail "no unit $unit"
  enabled=$(systemctl is-enabled "$unit" 2>&1 || true)
  [ "$enabled" = disabled ] || [ "$enabled" = static ] || fail "$unit is $enabled, not disabled"
  echo "$unit: $enabled"
done
! compgen -G "/etc/systemd/system/*.wants/qdx5120-records-push.*" >/dev/null || fail "the push timer is enabled"
grep -q '^#QDX5120_RECORDS_DB=' /etc/qdx5120/records-push.conf || fail "no /etc/qdx5120/records-push.conf"
[ "$(stat -c '%U %a' /etc/qdx5120/records-push.pgpass)" = "root 600" ] ||
  fail "/etc/qdx5120/records-push.pgpass: $(stat -c '%U %a' /etc/qdx5120/records-push.pgpass)"
# Not filled in, the push refuses to run rather than guess a database.
out=$(as op1 qdx5120 records push --db "" 2>&1) && fail "a push without a database ran"
grep -q "connection string is empty" <<<"$out" || fail "records push --db '': $out"

step "QDX5120_VC under Xvfb, ended through its window"
as op1 xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  QDX5120_VC > "$HOME/vc.out" 2>&1 & pid=$!
  /tmp/station/close_window.py "QDX5120生产测试程序" 60 || { kill $pid; exit 1; }
  for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $pid 2>/dev/null; then kill $pid; echo "QDX5120_VC did not end" >&2; exit 1; fi
  wait $pid' || { cat /home/op1/vc.out >&2 || true; fail "QDX5120_VC"; }
grep -q '^\[infoDlg\]' "$state/config.txt" || fail "window positions not saved in $state/config.txt"
echo "window positions saved in $state/config.txt"

step "python3-qdx5120"
as op1 python3 -c 'import qdx5120; cards = qdx5120.cards(); print(cards); assert len(cards) == 3' ||
  fail "python3 -c 'import qdx5120'"
as op1 python3 -c 'import qdx5120; walk = qdx5120.walk(0); print(walk); assert walk.passed' ||
  fail "qdx5120.walk(0) through the installed tool"

step "pkg-config and a CMake consumer against libqdx5120-dev"
libs=$(as op1 pkg-config --libs qdx5120) || fail "pkg-config --libs qdx5120"
echo "pkg-config --libs qdx5120: $libs"
as op1 bash -c 'cc -o pc_consumer /tmp/station/consumer/main.c $(pkg-config --cflags --libs qdx5120) && ./pc_consumer' ||
  fail "consumer built with pkg-config"
as op1 bash -c 'cmake -S /tmp/station/consumer -B cm_build >/dev/null && cmake --build cm_build >/dev/null &&
                cm_build/consumer' || fail "CMake consumer"

step "remove: the logs stay"
before_remove=$(lines)
apt-get remove -y -q "${ours[@]}"
snapshot > /tmp/after
# The logs, and the push timer's configuration and its state as systemd's
# helper keeps it (conffiles and that state stay until purge, as does the
# password file beside them).
left=$(comm -13 /tmp/before /tmp/after | grep -v "^$state\(/\|\$\)" |
  grep -v -e "^/etc/qdx5120\(/\|\$\)" -e "^/var/lib/systemd/deb-systemd-helper-[a-z]*\(/qdx5120-records-push\.\|\$\)" || true)
[ -z "$left" ] || fail "left behind after removal: $left"
[ "$(lines)" -eq "$before_remove" ] || fail "logs lost on removal"
getent group qdx5120 >/dev/null || fail "removal deleted the group that owns the logs"

step "install again (as an upgrade does): the logs are kept"
apt-get install -y -q --no-install-recommends ./debs/*.deb >/dev/null
[ "$(lines)" -eq "$before_remove" ] || fail "logs changed by the install"
[ "$(stat -c '%U:%G %a' "$state/data")" = "root:qdx5120 3775" ] || fail "$state/data changed: $(stat -c '%U:%G %a' "$state/data")"

step "purge: nothing left"
apt-get purge -y -q "${ours[@]}"
snapshot > /tmp/after
diff /tmp/before /tmp/after || fail "purge left files behind"
! getent group qdx5120 >/dev/null || fail "purge kept the group qdx5120"

echo "station test: all checks passed"
