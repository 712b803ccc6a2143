#!/bin/bash
# bench_records.sh [TOOL] [COUNTS...]: the records' readers on generated
# records.jsonl files (gen_records.py) of 10k, 100k and 1M records: records
# per second and the largest resident memory of every form of
# `qdx5120 records` (listing, --csv, --json, a filter, summary, verify),
# against `wc -l` and Debian's jq doing the same filter on the same file.
#   bench/records/bench_records.sh build/bin/qdx5120
# The files go to a temporary folder, removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tool=$(realpath "${1:-$here/../../build/bin/qdx5120}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000 1000000)
command -v jq >/dev/null || { echo "bench_records.sh: needs jq (Debian's package jq)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME RECORDS COMMAND...: the best wall time of three runs and the
# largest resident memory, as a row.
run() {
    local name=$1 records=$2 best="" rss=0 out
    shift 2
    for _ in 1 2 3; do
        /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1 || true
        read -r secs kb <"$work/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
        [ "$kb" -gt "$rss" ] && rss=$kb
    done
    awk -v n="$name" -v r="$records" -v s="$best" -v k="$rss" \
        'BEGIN{printf "%-44s %9.2f s %12s records/s %8.1f MB\n", n, s, (s > 0 ? sprintf("%.0f", r / s) : "-"), k / 1024}'
}

for count in "${counts[@]}"; do
    dir=$work/$count
    python3 "$here/gen_records.py" "$count" "$dir"
    file=$dir/records.jsonl
    serial=QDX-000100
    echo "== $count records, $(du -m "$file" | cut -f1) MB"
    run "wc -l" "$count" wc -l "$file"
    run "jq -c 'select(.serial==\"$serial\")'" "$count" jq -c "select(.serial==\"$serial\")" "$file"
    run "records --serial $serial --json" "$count" "$tool" records --data-dir "$dir" --serial "$serial" --json
    run "records --serial $serial" "$count" "$tool" records --data-dir "$dir" --serial "$serial"
    run "jq -c 'select(.verdict==\"fail\")'" "$count" jq -c 'select(.verdict=="fail")' "$file"
    run "records --verdict fail --json" "$count" "$tool" records --data-dir "$dir" --verdict fail --json
    run "jq -c . (every record)" "$count" jq -c . "$file"
    run "records --json (every record)" "$count" "$tool" records --data-dir "$dir" --json
    run "records (table)" "$count" "$tool" records --data-dir "$dir"
    run "records --csv" "$count" "$tool" records --data-dir "$dir" --csv
    run "records summary" "$count" "$tool" records summary --data-dir "$dir"
    run "records summary --by station,day" "$count" "$tool" records summary --data-dir "$dir" --by station,day
    run "records verify" "$count" "$tool" records verify --data-dir "$dir"
    rm -rf "$dir"
done
