#!/bin/bash
# bench_push.sh [RECORDS] [RUNS]: rows per second of `qdx5120 records push`
# (a first push of RECORDS generated records, default 100000) against
# `psql \copy` of the same rows into the same table, on a PostgreSQL server
# of its own (tests/tool/with_postgres.sh: Debian's, a Unix socket, ended by
# its pid afterwards), and the push's peak memory (GNU time, the package
# time).  Each run starts from an
# empty table and no records.pushed; the median of RUNS (default 3).
#   QDX_TOOL=build/bin/qdx5120 bench/push/bench_push.sh 100000
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tool=$(realpath "${QDX_TOOL:-$root/build/bin/qdx5120}")
records=${1:-100000}
runs=${2:-3}

if [ "${QDX_BENCH_INSIDE:-}" != 1 ]; then
    QDX_BENCH_INSIDE=1 exec "$root/tests/tool/with_postgres.sh" "$0" "$records" "$runs"
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/bench-push.XXXXXX")
trap 'rm -rf --one-file-system "$dir"' EXIT
chmod 755 "$dir"
mkdir "$dir/data"

# Records as the tool writes them: a loopback test a minute, every tenth failed.
python3 - "$records" >"$dir/data/records.jsonl" <<'PY'
import json, sys
n = int(sys.argv[1])
out = sys.stdout
for i in range(1, n + 1):
    fail = i % 10 == 0
    minute = i % 1440
    time = "2026-12-%02dT%02d:%02d:00.000+01:00" % (1 + (i // 1440) % 28, minute // 60, minute % 60)
    out.write(json.dumps({
        "schema": 1, "id": "%032x" % i, "seq": i, "time": time, "started": time, "duration_ms": 540,
        "station": "ST-1", "operator": "op1", "program": "qdx5120", "version": "1.0.0",
        "card": {"index": 0, "address": "0000:03:00.0"}, "serial": "B%07d" % (i % 5000), "serial_hex": None,
        "name": "QDX5120", "kind": "loopback", "verdict": "fail" if fail else "pass",
        "details": {"rounds": 500, "failed_round": 3 if fail else None, "output": 1431655765,
                    "input": 0 if fail else 2863311530, "failed_inputs": [0, 2, 4] if fail else []},
        "log": "/var/lib/qdx5120/data/B%07d.txt" % (i % 5000)}, separators=(",", ":")) + "\n")
PY

psql -q -d postgres -c "CREATE DATABASE bench" >/dev/null
columns=""
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
push_times=() push_rss=() copy_times=()
for ((run = 1; run <= runs; run++)); do
    psql -q -d bench -c "DROP TABLE IF EXISTS qdx5120_records CASCADE" >/dev/null 2>&1
    rm -f "$dir/data/records.pushed"
    /usr/bin/time -o "$dir/time" -f "%e %M" "$tool" records push --db "dbname=bench" --data-dir "$dir/data" >/dev/null
    read -r seconds rss <"$dir/time"
    push_times+=("$seconds") push_rss+=("$rss")
    stored=$(psql -At -d bench -c "SELECT count(*) FROM qdx5120_records")
    [ "$stored" = "$records" ] || { echo "bench_push: $stored of $records records stored" >&2; exit 1; }

    # The same rows, as psql \copy sends them, into the same table.
    if [ -z "$columns" ]; then
        columns=$(psql -At -d bench -c "SELECT string_agg(attname, ', ' ORDER BY attnum) FROM pg_attribute
            WHERE attrelid = 'qdx5120_records'::regclass AND attnum > 0 AND NOT attisdropped AND attname <> 'pushed_at'")
        psql -q -d bench -c "\\copy qdx5120_records ($columns) TO '$dir/rows.tsv'"
    fi
    psql -q -d bench -c "TRUNCATE qdx5120_records"
    start=$(date +%s.%N)
    psql -q -d bench -c "\\copy qdx5120_records ($columns) FROM '$dir/rows.tsv'"
    copy_times+=("$(awk -v a="$(date +%s.%N)" -v b="$start" 'BEGIN {print a - b}')")
done

push=$(printf '%s\n' "${push_times[@]}" | median)
copy=$(printf '%s\n' "${copy_times[@]}" | median)
rss=$(printf '%s\n' "${push_rss[@]}" | median)
echo "$records records, $(stat -c %s "$dir/data/records.jsonl") bytes; median of $runs runs"
awk -v n="$records" -v push="$push" -v copy="$copy" -v rss="$rss" 'BEGIN {
    printf "records push     %8.3f s  %9.0f rows/s  peak RSS %d KB\n", push, n / push, rss
    printf "psql \\copy       %8.3f s  %9.0f rows/s\n", copy, n / copy
    printf "push / copy rows per second: %.2f\n", copy / push
}'
