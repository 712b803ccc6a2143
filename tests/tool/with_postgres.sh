#!/bin/bash
# with_postgres.sh COMMAND [ARG...]: runs COMMAND beside a PostgreSQL server
# of its own - Debian's, made with initdb in a new temporary folder and
# reached through a Unix socket in that folder only (no TCP port) - and ends
# the server by its pid and removes the folder afterwards, whatever COMMAND
# did.  The server runs as an unprivileged user: the caller, or `nobody` when
# the caller is root (initdb refuses root).
#
# COMMAND sees PGHOST (the socket's folder) and PGUSER (a superuser that
# trusts local connections), and QDX_PG_SERVER, a command that stops and
# starts the server again: "$QDX_PG_SERVER stop", "$QDX_PG_SERVER start".
#
# with_postgres.sh --server stop|start DIR is that command.
set -euo pipefail

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$bin/initdb" ] || { echo "with_postgres.sh: no PostgreSQL server (the Debian package postgresql)" >&2; exit 1; }

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env -- env LC_ALL=C.UTF-8 "$@"
    else
        env LC_ALL=C.UTF-8 "$@"
    fi
}

# The server's pid, from its lock file; nothing when it is not running.
server_pid() {
    local pid
    pid=$(head -1 "$1/data/postmaster.pid" 2>/dev/null) || return 0
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then echo "$pid"; fi
}

start() {
    as_server "$bin/pg_ctl" start -w -t 60 -s -D "$1/data" -l "$1/server.log" \
        -o "-c listen_addresses= -c unix_socket_directories=$1 -c fsync=off -c full_page_writes=off" ||
        { cat "$1/server.log" >&2; return 1; }
}

# Fast shutdown by pid, then a kill if it has not ended within 20 s.
stop() {
    local pid i
    pid=$(server_pid "$1")
    [ -n "$pid" ] || return 0
    kill -INT "$pid" 2>/dev/null || true
    for ((i = 0; i < 200; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "with_postgres.sh: the server (pid $pid) did not stop; killed" >&2
    kill -KILL "$pid" 2>/dev/null || true
}

if [ "${1:-}" = --server ]; then
    "$2" "$3"
    exit
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/qdx-pg.XXXXXX")
cleanup() {
    stop "$dir"
    rm -rf --one-file-system "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
[ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$dir"
as_server "$bin/initdb" -D "$dir/data" -U qdx --auth=trust -E UTF8 --no-sync --no-instructions >/dev/null
start "$dir"
export PGHOST=$dir PGUSER=qdx QDX_PG_SERVER="$(cd "$(dirname "$0")" && pwd)/$(basename "$0") --server"
set +e
"$@"
status=$?
set -e
exit $status
