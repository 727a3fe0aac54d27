#!/usr/bin/env bash
# tarnvikctl.exe under Wine over the network line: Debian's ser2net in front
# of the simulator, a raw accepter and one with the COM port option, each on
# a simulator of its own (ser2net holds a device a while after its
# connection closes), at free ports chosen now; and a port nobody listens on.
#   ctl_network.sh WINE TARNVIKCTL_EXE TARNVIK_SIM SOURCE_DIR
# Wine runs in WINEPREFIX when given (the tree's own), else in a prefix of
# its own.
set -euo pipefail
WINE=$1 CTL=$(readlink -f "$2") SIM=$(readlink -f "$3") SRC=$4
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=wineserver
SER2NET=/usr/sbin/ser2net
[ -x "$SER2NET" ] || { echo "FAIL: $SER2NET is missing (scripts/setup installs ser2net)" >&2; exit 1; }

TMP=$(mktemp -d)
OWN_PREFIX=""
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$TMP/wine"
  OWN_PREFIX=1
fi
export WINEDEBUG=-all
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$OWN_PREFIX" ] && { "$WINESERVER" -k 2>/dev/null || true; }
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -f "$TMP/ser2net.log" ] && sed 's/^/ser2net: /' "$TMP/ser2net.log" >&2
  exit 1
}

# Waits until FILE has a line matching PATTERN (the peer is up).
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    grep -q "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no '$pattern' in $file"
}

# A port on 127.0.0.1 that nothing listens on just now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Whether something listens on 127.0.0.1:PORT, read from the kernel's table:
# a connection would have ser2net open the device behind it.
listening() {
  grep -qi "^ *[0-9]*: 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp
}

start_sim() {
  "$SIM" --link "$TMP/$1" --no-stdin >"$TMP/$1.log" 2>&1 &
  PIDS+=($!)
  wait_for "$TMP/$1.log" '^READY'
}

[ -n "$OWN_PREFIX" ] && { "$WINE" wineboot -i >/dev/null 2>&1 || true; }

start_sim raw
start_sim rfc2217
RAW_PORT=$(free_port) COM_PORT=$(free_port)
# Prompt: the raw accepter sends what it reads at once, small segments
# included.
cat >"$TMP/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &raw
  accepter: tcp(nodelay),127.0.0.1,$RAW_PORT
  connector: serialdev,$(readlink -f "$TMP/raw"),9600n81,local
  options:
    chardelay: false
connection: &rfc2217
  accepter: telnet(rfc2217),tcp,127.0.0.1,$COM_PORT
  connector: serialdev,$(readlink -f "$TMP/rfc2217"),9600n81,local
YAML
# -d: in the foreground, its log on stdout; -u: no UUCP lock files.
"$SER2NET" -d -u -c "$TMP/ser2net.yaml" >"$TMP/ser2net.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 300); do
  listening "$RAW_PORT" && listening "$COM_PORT" && break
  sleep 0.05
done
listening "$RAW_PORT" && listening "$COM_PORT" || fail "ser2net does not listen on $RAW_PORT and $COM_PORT"

run() {
  # Exit status, then the output; Wine's own carriage returns dropped.
  set +e
  OUT=$("$WINE" "$CTL" "$@" 2>&1 | tr -d '\r')
  STATUS=${PIPESTATUS[0]}
  set -e
}

RAW=tcp://127.0.0.1:$RAW_PORT
run status --port "$RAW"
[ "$STATUS" = 0 ] || fail "status over $RAW: exit $STATUS: $OUT"
grep -q '^Version=' <<<"$OUT" || fail "status over $RAW: no version: $OUT"

# Relative: CLI11 takes /WORD for an option on Windows, as Windows programs do.
cd "$SRC"
run write --verify --port "$RAW" tools/demo.kvx
[ "$STATUS" = 0 ] || fail "write --verify over $RAW: exit $STATUS: $OUT"

COM=rfc2217://127.0.0.1:$COM_PORT
run status --port "$COM"
[ "$STATUS" = 0 ] || fail "status over $COM: exit $STATUS: $OUT"
grep -q '^Version=' <<<"$OUT" || fail "status over $COM: no version: $OUT"

# Refused at once, not after the time-out: Winsock's code reached the text.
NOBODY=tcp://127.0.0.1:$(free_port)
run status --port "$NOBODY" --timeout 300
[ "$STATUS" = 69 ] || fail "status over $NOBODY: exit $STATUS, not 69: $OUT"
[ "$OUT" = "tarnvikctl: Port $NOBODY cannot be opened: the connection was refused (nothing listens at that port)" ] ||
  fail "status over $NOBODY: $OUT"

echo "tarnvikctl.exe: status and write --verify over $RAW, status over $COM, a refused port as expected"
