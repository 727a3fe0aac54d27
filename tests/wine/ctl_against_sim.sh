#!/usr/bin/env bash
# tarnvikctl.exe under Wine against the simulator on a pseudo-terminal that
# Wine maps to a COM name, and against a silent line (a pair whose other end
# nobody answers on). A pseudo-terminal ignores the baud rate: this proves
# function, not timing.
#   ctl_against_sim.sh WINE TARNVIKCTL_EXE TARNVIK_SIM SOURCE_DIR
set -euo pipefail
WINE=$1 CTL=$(readlink -f "$2") SIM=$(readlink -f "$3") SRC=$4
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=wineserver

TMP=$(mktemp -d)
export WINEPREFIX="$TMP/wine" WINEDEBUG=-all
SIM_PID="" SOCAT_PID=""
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  [ -n "$SOCAT_PID" ] && kill "$SOCAT_PID" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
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

# COM name -> pseudo-terminal, seen by Wine after its server restarts.
map_port() {
  "$WINE" reg add 'HKLM\Software\Wine\Ports' /v "$1" /d "$2" /f >/dev/null
  "$WINESERVER" -k 2>/dev/null || true
  "$WINESERVER" -w 2>/dev/null || true
}

"$WINE" wineboot -i >/dev/null 2>&1 || true

"$SIM" --link "$TMP/sim" --no-stdin >"$TMP/sim.log" 2>&1 &
SIM_PID=$!
wait_for "$TMP/sim.log" '^READY'
map_port COM5 "$(readlink -f "$TMP/sim")"

socat pty,raw,echo=0,link="$TMP/silent" pty,raw,echo=0,link="$TMP/far" 2>"$TMP/socat.log" &
SOCAT_PID=$!
for _ in $(seq 1 200); do [ -e "$TMP/silent" ] && break; sleep 0.05; done
[ -e "$TMP/silent" ] || fail "socat made no pair"
map_port COM6 "$(readlink -f "$TMP/silent")"

run() {
  # Exit status, then the output; Wine's own carriage returns dropped.
  set +e
  OUT=$("$WINE" "$CTL" "$@" 2>&1 | tr -d '\r')
  STATUS=${PIPESTATUS[0]}
  set -e
}

"$WINE" "$CTL" ports >"$TMP/ports" 2>&1 || fail "ports: exit $?"
grep -q '^COM5' "$TMP/ports" || fail "ports does not list COM5: $(cat "$TMP/ports")"

run status --port COM5
[ "$STATUS" = 0 ] || fail "status: exit $STATUS: $OUT"
grep -q '^Version=' <<<"$OUT" || fail "status: no version: $OUT"

# Relative: CLI11 takes /WORD for an option on Windows, as Windows programs do.
cd "$SRC"
run write --verify --port COM5 tools/demo.kvx
[ "$STATUS" = 0 ] || fail "write --verify: exit $STATUS: $OUT"

run diff --port COM5 tools/demo.kvx
[ "$STATUS" = 0 ] || fail "diff after write: exit $STATUS: $OUT"

run status --port COM6 --timeout 500
[ "$STATUS" = 2 ] || fail "silent line: exit $STATUS, not 2: $OUT"

echo "tarnvikctl.exe: ports, status, write --verify, diff and a silent line as expected"
