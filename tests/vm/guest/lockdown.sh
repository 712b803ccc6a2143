# In the guest, booted with lockdown=integrity as on a Secure Boot station:
# the port file refuses writes and the bridge names the lockdown.
. /vm/common.sh
expect_lines "the kernel is locked down" "none [integrity] confidentiality" "$(cat /sys/kernel/security/lockdown)"
QDX_LOCKDOWN=true sh /vm/faults.sh /opt/qdx/bin/hw_probe "$io" lockdown || fails=$((fails + 1))
[ "$fails" -eq 0 ]
