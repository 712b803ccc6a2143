# In the guest, the boot that the power cut ends: runs of the tool's
# selftest on the data disk, one after the other, until the host kills the
# machine right after the verdict line it waits for (qdx.runs=N runs at most:
# a guest that ends on its own has not been cut, which fails the test).
. /vm/powercut_setup.sh
runs=$(sed -n 's/.*qdx\.runs=\([0-9]*\).*/\1/p' /proc/cmdline)
i=0
while [ "$i" -lt "${runs:-3}" ]; do
    run
    i=$((i + 1))
done
[ "$fails" -eq 0 ]
