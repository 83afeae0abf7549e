# Shared by the start-* scripts: argument parsing, the test login, the readiness wait
# and the failure report. Sourced, not run.
#   start-<server> ROOT PORT PASV_LO PASV_HI CONFDIR [--anonymous | --login-folder REL]
#                  [--address 127.0.0.1 | --address ::1]
#                  [--tls optional|required|implicit --cert PEM [--no-ssl-reuse]]
# Starts the server in the background on the loopback address (127.0.0.1 by default), waits until it listens and prints
# its pid. The caller stops it by that pid. The server's log stays in CONFDIR.
# Named logins use the account scripts/setup-tests made, with the password it stored;
# --login-folder REL starts them in ROOT/REL instead of ROOT (pure-ftpd only).
# --tls: optional offers AUTH TLS beside plain FTP; required refuses plain control and
# data connections; implicit speaks TLS from the first byte on PORT (not every server
# can). PEM holds the key and the certificate. vsftpd makes data connections resume
# the control connection's TLS session unless --no-ssl-reuse is given; the others
# never ask for that.
# With CORVANE_FTP_OWNER_PID set, a watcher also stops the server once that process is
# gone, so a crashed test leaves no server behind.
set -euo pipefail

FTP_USER=corvane-ftptest
FTP_PASSWORD_FILE=/usr/local/lib/corvane-test/ftptest-password
READY_TIMEOUT_STEPS=500 # x 0.02 s

die() {
    echo "$SERVER_NAME: $*" >&2
    exit 1
}

parse_args() {
    if [ $# -lt 5 ]; then
        die "usage: $(basename "$0") ROOT PORT PASV_LO PASV_HI CONFDIR [--anonymous | --login-folder REL]" \
            "[--address 127.0.0.1|::1] [--tls optional|required|implicit --cert PEM [--no-ssl-reuse]]"
    fi
    ROOT=$1 PORT=$2 PASV_LO=$3 PASV_HI=$4 CONFDIR=$5
    shift 5
    ANONYMOUS=0 LOGIN_FOLDER= ADDRESS=127.0.0.1 TLS= CERT= SSL_REUSE=1
    while [ $# -gt 0 ]; do
        case "$1" in
        --anonymous) ANONYMOUS=1 ;;
        --address)
            [ $# -ge 2 ] || die "--address wants 127.0.0.1 or ::1"
            case "$2" in 127.0.0.1 | ::1) ADDRESS=$2 ;; *) die "not a loopback address: $2" ;; esac
            shift ;;
        --login-folder)
            [ $# -ge 2 ] || die "--login-folder wants a folder"
            LOGIN_FOLDER=$2
            shift ;;
        --tls)
            [ $# -ge 2 ] || die "--tls wants optional, required or implicit"
            case "$2" in optional | required | implicit) TLS=$2 ;; *) die "not a TLS mode: $2" ;; esac
            shift ;;
        --cert)
            [ $# -ge 2 ] || die "--cert wants a PEM file with key and certificate"
            CERT=$2
            shift ;;
        --no-ssl-reuse) SSL_REUSE=0 ;;
        *) die "unknown option: $1" ;;
        esac
        shift
    done
    if [ -n "$LOGIN_FOLDER" ]; then
        [ "$ANONYMOUS" -eq 0 ] || die "--login-folder is for named logins"
        [[ "$LOGIN_FOLDER" != /* && "/$LOGIN_FOLDER/" != */../* && "$LOGIN_FOLDER" != *[:$'\n']* ]] ||
            die "not a folder below ROOT: $LOGIN_FOLDER"
        [ -d "$ROOT/$LOGIN_FOLDER" ] || die "no folder $ROOT/$LOGIN_FOLDER"
    fi
    if [ -n "$TLS" ]; then
        [ -n "$CERT" ] || die "--tls needs --cert"
        [ -r "$CERT" ] || die "cannot read certificate file $CERT"
        # It goes into a server's config file, one setting a line.
        [[ "$CERT" != *$'\n'* ]] || die "a line break in the certificate file's name"
        CERT=$(cd "$(dirname "$CERT")" && pwd -P)/$(basename "$CERT")
    else
        [ -z "$CERT" ] && [ "$SSL_REUSE" -eq 1 ] || die "--cert and --no-ssl-reuse go with --tls"
    fi
    local n
    for n in "$PORT" "$PASV_LO" "$PASV_HI"; do
        [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 1 ] && [ "$n" -le 65535 ] || die "not a port: $n"
    done
    [ "$PASV_LO" -le "$PASV_HI" ] || die "empty passive range $PASV_LO-$PASV_HI"
    [ -d "$ROOT" ] || die "no root folder: $ROOT"
    mkdir -p "$CONFDIR"
    ROOT=$(cd "$ROOT" && pwd -P)
    CONFDIR=$(cd "$CONFDIR" && pwd -P)
}

# The test login's password, which only root may read.
ftp_password() {
    [ -r "$FTP_PASSWORD_FILE" ] || die "cannot read $FTP_PASSWORD_FILE (run scripts/setup-tests, as root)"
    cat "$FTP_PASSWORD_FILE"
}

need_root() {
    [ "$(id -u)" -eq 0 ] || die "must run as root (it logs in system users and chroots)"
}

log_tail() {
    echo "--- last lines of $1 ---" >&2
    tail -n 30 "$1" >&2 || true
}

# Waits until process $1 listens on $ADDRESS:$PORT, then prints the pid. On failure
# prints the log tail of $2 and stops the process.
wait_listening() {
    local pid=$1 log=$2 i
    for ((i = 0; i < READY_TIMEOUT_STEPS; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$SERVER_NAME: exited before listening on $ADDRESS port $PORT" >&2
            log_tail "$log"
            exit 1
        fi
        if ss -Hltnp "sport = :$PORT" 2>/dev/null | grep -q "pid=$pid,"; then
            watch_owner "$pid"
            echo "$pid"
            return 0
        fi
        sleep 0.02
    done
    kill "$pid" 2>/dev/null || true
    echo "$SERVER_NAME: not listening on $ADDRESS port $PORT after $((READY_TIMEOUT_STEPS / 50)) s" >&2
    log_tail "$log"
    exit 1
}

watch_owner() {
    local pid=$1 owner=${CORVANE_FTP_OWNER_PID:-}
    [ -n "$owner" ] || return 0
    (
        while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do sleep 1; done
        kill -0 "$owner" 2>/dev/null || kill "$pid" 2>/dev/null
    ) </dev/null >/dev/null 2>&1 &
}
