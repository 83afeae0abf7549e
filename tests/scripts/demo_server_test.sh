#!/usr/bin/env bash
# scripts/demo-server: serves its sample tree by anonymous FTP on loopback, read-write,
# and on SIGTERM stops its server and leaves no temporary folder behind.
#   demo_server_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
demo_pid=
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
finish() {
    [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
    rm -rf -- "$work"
}
trap finish EXIT

# A private TMPDIR shows whatever the server leaves behind.
mkdir "$work/tmp"
# Made before the server starts: the loop below may read it before the child opens it.
: >"$work/out"
TMPDIR=$work/tmp "$source_dir/scripts/demo-server" >"$work/out" 2>"$work/err" &
demo_pid=$!
for ((i = 0; i < 1000; i++)); do # 20 s
    [ "$(wc -l <"$work/out")" -lt 2 ] || break
    kill -0 "$demo_pid" 2>/dev/null || fail "demo-server ended early: $(cat "$work/err")"
    sleep 0.02
done
[ "$(wc -l <"$work/out")" -ge 2 ] || fail "no address after 20 s: $(cat "$work/err")"
address=$(sed -n 1p "$work/out")
server_pid=$(sed -n 2p "$work/out")
[[ "$address" =~ ^ftp://127\.0\.0\.1:[0-9]+/$ ]] || fail "not a loopback address: $address"
[[ "$server_pid" =~ ^[0-9]+$ ]] && kill -0 "$server_pid" || fail "no server pid: $server_pid"

ftp() { curl --silent --show-error --max-time 20 "$@"; }
listing=$(ftp "$address")
for name in "README.txt" "Übersicht 2026.txt" "日本語" "empty folder" "folder with blanks" \
    "incoming" "pub" "releases -> pub/releases"; do
    grep -qF " $name" <<<"$listing" || fail "root listing lacks '$name':"$'\n'"$listing"
done
grep -q '^d.* empty folder$' <<<"$listing" || fail "'empty folder' is not a folder"
[ -z "$(ftp "${address}empty%20folder/")" ] || fail "'empty folder' is not empty"
grep -qF "メモ.txt" <<<"$(ftp "${address}%E6%97%A5%E6%9C%AC%E8%AA%9E/%E8%B3%87%E6%96%99/")" ||
    fail "nested UTF-8 folder lacks its file"
big=$(ftp --head "${address}pub/releases/2026/corvane-demo-64MiB.bin")
grep -q 'Content-Length: 67108864' <<<"$big" || fail "large file is not 64 MiB: $big"
# Read-write for anonymous: an upload lands and reads back.
echo "uploaded by the test" >"$work/up.txt"
ftp --upload-file "$work/up.txt" "${address}incoming/"
[ "$(ftp "${address}incoming/up.txt")" = "uploaded by the test" ] || fail "upload did not land"

kill -TERM "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=
[ "$status" -eq 143 ] || fail "exit status $status after SIGTERM, expected 143"
! kill -0 "$server_pid" 2>/dev/null || fail "server $server_pid still runs"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind: $(ls -A "$work/tmp")"
echo "demo-server: sample tree served and cleaned up"
