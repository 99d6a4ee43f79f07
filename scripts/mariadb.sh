#!/usr/bin/env bash
# Throw-away MariaDB server for tests (Debian's mariadb-server must be installed;
# `make deps` does that -- this script installs nothing).
#
#   scripts/mariadb.sh start DIR   # init DIR/data, start on 127.0.0.1:<free port>
#                                  # and DIR/mysqld.sock, seed from tests/peers/*.sql,
#                                  # write DIR/env and print it (KEY=value lines)
#   scripts/mariadb.sh stop DIR    # shut the server down, remove DIR/data
#   scripts/mariadb.sh resume DIR  # after `MARIADB_KEEP_DATA=1 ... stop DIR`: start the
#                                  # server again on its data, same port, socket and user
#
# DIR/env holds MARIADB_HOST, MARIADB_PORT, MARIADB_USER, MARIADB_PASSWORD (random,
# made anew on each start) and MARIADB_SOCKET; `source DIR/env` works.
# The test user has all privileges.  The server's log is DIR/mariadb.err.
#
# Environment knobs: MARIADB_SEED_DIR (default: <repo>/tests/peers),
# MARIADB_PORT (default: a free port), MARIADB_START_TIMEOUT (seconds, default 30),
# MARIADB_KEEP_DATA=1 (stop leaves DIR/data in place, and DIR/env as DIR/env.kept
# for resume).
set -euo pipefail

usage() { echo "usage: $0 start|stop|resume DIR" >&2; exit 2; }
die() { echo "mariadb.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || usage
cmd=$1
mkdir -p "$2"
dir=$(cd "$2" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seed_dir=${MARIADB_SEED_DIR:-$repo/tests/peers}

find_bin() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
        if [ -x "/usr/sbin/$name" ]; then echo "/usr/sbin/$name"; return 0; fi
    done
    return 1
}

pid_alive() { [ -f "$dir/mariadbd.pid" ] && kill -0 "$(cat "$dir/mariadbd.pid")" 2>/dev/null; }

# A free TCP port on 127.0.0.1: random pick, checked against the listening sockets.
free_port() {
    local port hex i
    for i in $(seq 1 200); do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 40000 ))
        hex=$(printf '%04X' "$port")
        if ! grep -qE "^ *[0-9]+: [0-9A-F]+:$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
            echo "$port"; return 0
        fi
    done
    return 1
}

# The socket path must stay under the 108-byte limit of sun_path.
socket_path() {
    local s="$dir/mysqld.sock"
    if [ ${#s} -gt 100 ]; then
        if [ ! -f "$dir/sockdir" ]; then mktemp -d /tmp/vorm-mariadb.XXXXXX > "$dir/sockdir"; fi
        s="$(cat "$dir/sockdir")/mysqld.sock"
    fi
    echo "$s"
}

# launch MARIADBD ADMIN PORT SOCKET: run the server on $dir/data in the
# background; sets pid, and up=1 once it answers (up=0 if it died or timed out).
launch() {
    local mariadbd=$1 admin=$2 port=$3 sock=$4 timeout=${MARIADB_START_TIMEOUT:-30}
    "$mariadbd" --no-defaults --user=root --datadir="$dir/data" \
        --bind-address=127.0.0.1 --port="$port" --socket="$sock" \
        --pid-file="$dir/mariadbd.pid" --log-error="$dir/mariadb.err" \
        --skip-name-resolve --skip-log-bin --character-set-server=utf8mb4 \
        --collation-server=utf8mb4_unicode_ci --innodb-buffer-pool-size=128M \
        --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=2 \
        --max-connections=200 \
        > /dev/null 2>>"$dir/mariadb.err" < /dev/null &
    pid=$!
    up=0
    local deadline=$(( SECONDS + timeout ))
    while [ $SECONDS -lt $deadline ]; do
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        if "$admin" --no-defaults --protocol=socket --socket="$sock" -uroot \
                --connect-timeout=1 ping >/dev/null 2>&1; then up=1; break; fi
        sleep 0.1
    done
}

start() {
    local mariadbd install_db client admin
    mariadbd=$(find_bin mariadbd mysqld) || die "mariadbd not found (apt-get install mariadb-server)"
    install_db=$(find_bin mariadb-install-db mysql_install_db) || die "mariadb-install-db not found"
    client=$(find_bin mariadb mysql) || die "mariadb client not found"
    admin=$(find_bin mariadb-admin mysqladmin) || die "mariadb-admin not found"

    if pid_alive; then die "a server is already running for $dir (pid $(cat "$dir/mariadbd.pid")); stop it first"; fi
    [ "$(id -u)" = 0 ] || die "must run as root"

    local data="$dir/data" sock log="$dir/mariadb.err" timeout=${MARIADB_START_TIMEOUT:-30}
    sock=$(socket_path)
    rm -rf "$data" "$dir/env" "$dir/mariadbd.pid" "$sock"
    : > "$log"

    "$install_db" --no-defaults --user=root --datadir="$data" \
        --auth-root-authentication-method=socket --skip-test-db --skip-name-resolve \
        > "$dir/install-db.log" 2>&1 || { cat "$dir/install-db.log" >&2; die "mariadb-install-db failed"; }

    local password user=vorm attempt port pid up
    password=$(head -c 64 /dev/urandom | od -An -tx1 | tr -d ' \n' | cut -c1-32)

    # Retry with another port if the one we picked was taken in the meantime.
    for attempt in 1 2 3; do
        port=${MARIADB_PORT:-$(free_port)} || die "no free port found"
        launch "$mariadbd" "$admin" "$port" "$sock"
        [ $up = 1 ] && break
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
            tail -n 20 "$log" >&2; die "server did not answer within ${timeout}s"
        fi
        wait "$pid" 2>/dev/null || true
        if grep -qiE "Address already in use|Can't start server: Bind" "$log" && [ -z "${MARIADB_PORT:-}" ]; then
            echo "mariadb.sh: port $port was taken, retrying" >&2; continue
        fi
        tail -n 20 "$log" >&2; die "server exited during start"
    done
    [ $up = 1 ] || die "could not start the server"
    echo "$pid" > "$dir/mariadbd.pid"
    trap 'echo "mariadb.sh: stopping the half-started server" >&2; MARIADB_KEEP_DATA=1 stop' EXIT

    local sql=( "$client" --no-defaults --protocol=socket --socket="$sock" -uroot )
    "${sql[@]}" <<SQL || die "could not create the test user"
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
CREATE USER '$user'@'localhost' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO '$user'@'localhost' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL

    if [ -d "$seed_dir" ]; then
        local f
        while IFS= read -r f; do
            [ -n "$f" ] || continue
            "${sql[@]}" < "$f" || die "seeding from $f failed"
        done < <(LC_ALL=C find "$seed_dir" -maxdepth 1 -name '*.sql' -type f | LC_ALL=C sort)
    fi

    cat > "$dir/env" <<ENV
MARIADB_HOST=127.0.0.1
MARIADB_PORT=$port
MARIADB_USER=$user
MARIADB_PASSWORD=$password
MARIADB_SOCKET=$sock
ENV
    chmod 600 "$dir/env"
    trap - EXIT
    cat "$dir/env"
}

resume() {
    local mariadbd admin port sock pid up
    [ -f "$dir/env.kept" ] && [ -d "$dir/data" ] || die "nothing to resume in $dir (stop it with MARIADB_KEEP_DATA=1)"
    if pid_alive; then die "a server is already running for $dir (pid $(cat "$dir/mariadbd.pid"))"; fi
    mariadbd=$(find_bin mariadbd mysqld) || die "mariadbd not found"
    admin=$(find_bin mariadb-admin mysqladmin) || die "mariadb-admin not found"
    port=$(sed -n 's/^MARIADB_PORT=//p' "$dir/env.kept")
    sock=$(sed -n 's/^MARIADB_SOCKET=//p' "$dir/env.kept")
    launch "$mariadbd" "$admin" "$port" "$sock"
    if [ $up != 1 ]; then
        kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
        tail -n 20 "$dir/mariadb.err" >&2; die "server did not come back on port $port"
    fi
    echo "$pid" > "$dir/mariadbd.pid"
    mv "$dir/env.kept" "$dir/env"
    cat "$dir/env"
}

stop() {
    [ -f "$dir/mariadbd.pid" ] || { echo "mariadb.sh: no server recorded in $dir" >&2; return 0; }
    local pid sock admin i
    pid=$(cat "$dir/mariadbd.pid")
    sock=$(socket_path)
    if kill -0 "$pid" 2>/dev/null; then
        admin=$(find_bin mariadb-admin mysqladmin) || true
        if [ -n "${admin:-}" ]; then
            "$admin" --no-defaults --protocol=socket --socket="$sock" -uroot \
                --connect-timeout=2 shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
        else
            kill "$pid" 2>/dev/null || true
        fi
        for i in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            echo "mariadb.sh: server $pid did not stop in 15s, killing it" >&2
            kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    if [ "${MARIADB_KEEP_DATA:-0}" = 1 ] && [ -f "$dir/env" ]; then mv "$dir/env" "$dir/env.kept"; fi
    rm -f "$dir/mariadbd.pid" "$dir/env" "$sock"
    if [ -f "$dir/sockdir" ]; then rmdir "$(cat "$dir/sockdir")" 2>/dev/null || true; rm -f "$dir/sockdir"; fi
    [ "${MARIADB_KEEP_DATA:-0}" = 1 ] || rm -rf "$dir/data"
}

case $cmd in
    start) start ;;
    stop) stop ;;
    resume) resume ;;
    *) usage ;;
esac
