#!/bin/bash
# bench_report.sh [TOOL] [COUNTS...]: `qdx5120 records report` on generated
# records.jsonl files (gen_records.py; 1.2 million records are a year of one
# busy station, a record every 25 s): its wall time, largest resident memory
# and the size of the page, beside `records summary` per day and per station
# on the same file (the report holds both summaries and the period's).
#   bench/records/bench_report.sh build/bin/qdx5120
# The files go to a temporary folder, removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/bin/qdx5120}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1200000)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME COMMAND...: the best wall time of three runs, the largest
# resident memory and the size of what the command wrote, as a row.
run() {
    local name=$1 best="" rss=0
    shift
    for _ in 1 2 3; do
        /usr/bin/time -o "$work/time" -f '%e %M' "$@" >"$work/out" 2>/dev/null || true
        read -r secs kb <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
        [ "$kb" -gt "$rss" ] && rss=$kb
    done
    awk -v n="$name" -v s="$best" -v k="$rss" -v b="$(stat -c %s "$work/out")" \
        'BEGIN{printf "%-34s %8.2f s %8.1f MB resident %9.1f KB written\n", n, s, k / 1024, b / 1024}'
}

for count in "${counts[@]}"; do
    dir=$work/$count
    python3 "$here/gen_records.py" "$count" "$dir"
    echo "== $count records, $(du -m "$dir/records.jsonl" | cut -f1) MB"
    run "records report" "$tool" records report --data-dir "$dir"
    run "records summary" "$tool" records summary --data-dir "$dir"
    run "records summary --by station" "$tool" records summary --data-dir "$dir" --by station
    rm -rf "$dir"
done
