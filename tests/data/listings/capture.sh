#!/usr/bin/env bash
# Captures the raw LIST bytes (CR LF as sent) of one folder of mixed entries from each
# real server into <server>-mixed.txt here. Run as root after scripts/setup-tests; the
# expected entries in tests/unit/RealListings_test.cpp are written for the capture
# checked in, so re-run it only together with updating that test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
servers=$(cd "$here/../../../scripts/ftp-servers" && pwd)

work=$(mktemp -d /tmp/corvane-capture-XXXXXX)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
mkdir -p "$root/mixed/sub"
chmod 755 "$work" "$root" "$root/mixed" "$root/mixed/sub"

m=$root/mixed
head -c 100 /dev/zero >"$m/small.txt"
head -c 70000 /dev/zero >"$m/medium.bin"
: >"$m/empty"
head -c 10 /dev/zero >"$m/name with blanks.txt"
head -c 12 /dev/zero >"$m/two  inner  blanks.txt"
truncate -s 2500000000 "$m/sparse-2g.img"   # above 2^31
truncate -s 4294979641 "$m/sparse-4g.img"   # above 2^32
head -c 5 /dev/zero >"$m/sub/inner.txt"
ln -s small.txt "$m/link-to-file"
ln -s sub "$m/link-to-folder"
head -c 7 /dev/zero >"$m/last-year.txt"
head -c 8 /dev/zero >"$m/this-year.txt"
chmod 644 "$m"/*.txt "$m"/*.bin "$m"/*.img "$m/empty" "$m/sub/inner.txt"
# Some entries of the login, to show how each server names owners.
chown corvane-ftptest:corvane-ftptest "$m/medium.bin" "$m/sub"

# Recent entries show a time, entries older than half a year show their year.
recent=$(date -d '20 days ago' '+%Y-%m-%d 14:30')
find "$m" -exec touch -h -d "$recent" {} +
touch -d "$(( $(date +%Y) - 1 ))-03-04 05:06" "$m/last-year.txt"
touch -d "$(date +%Y)-$(date -d '10 days ago' +%m-%d) 09:15" "$m/this-year.txt"
touch -h -d "$recent" "$m"

capture() { # server port
    /usr/bin/python3 - "$2" "$here/$1-mixed.txt" /usr/local/lib/corvane-test/ftptest-password <<'PY'
import ftplib, sys
port, out = int(sys.argv[1]), sys.argv[2]
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port, timeout=10)
ftp.login("corvane-ftptest", open(sys.argv[3]).read())
ftp.cwd("/mixed")
ftp.voidcmd("TYPE A")
conn = ftp.transfercmd("LIST")
data = b""
while chunk := conn.recv(65536):
    data += chunk
conn.close()
ftp.voidresp()
ftp.quit()
open(out, "wb").write(data)
PY
}

port=$((20000 + RANDOM % 10000))
for server in pyftpdlib vsftpd pureftpd; do
    pid=$("$servers/start-$server" "$root" "$port" $((port + 1)) $((port + 20)) "$work/conf-$server")
    capture "$server" "$port"
    kill "$pid"
    pid=
    port=$((port + 21))
    echo "$server: $(wc -l <"$here/$server-mixed.txt") lines"
done
echo "captured on $(date -u '+%Y-%m-%d')"
