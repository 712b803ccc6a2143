# In the guest, the boot after the power cut, from the same disk: the kernel
# replays the file system's journal at the mount; then what survived is
# shown for the host to compare with the verdicts the cut boot reported (the
# reader's records as JSON, its warnings and exit status, and the bytes of
# every file of the data folder in hex), and once more after a further run,
# which appends to the files as they were left.
. /vm/powercut_setup.sh
show() {
    echo "== $1 files"
    ls -la "$data"
    echo "== $1 records"
    qdx5120 records --data-dir "$data" --json 2>/tmp/reader.err
    echo "== $1 reader exit $?"
    sed 's/^/reader: /' /tmp/reader.err
    for f in "$data"/*; do
        [ -f "$f" ] || continue
        echo "== $1 bytes ${f##*/}"
        od -An -v -tx1 "$f"
    done
    echo "== $1 end"
}
show cut
echo "== run"
run
show after
[ "$fails" -eq 0 ]
