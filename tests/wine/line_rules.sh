#!/usr/bin/env bash
# SerialLineWineTest.exe under Wine, on a COM name mapped to the pseudo-
# terminal of tests/wine/line_peer.py, in a Wine prefix of its own.
#   line_rules.sh WINE TEST_EXE
set -euo pipefail
WINE=$1 TEST=$(readlink -f "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=wineserver

TMP=$(mktemp -d)
export WINEPREFIX="$TMP/wine" WINEDEBUG=-all
PEER_PID=""
cleanup() {
  [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

"$WINE" wineboot -i >/dev/null 2>&1 || true
python3 "$HERE/line_peer.py" >"$TMP/peer.out" 2>"$TMP/peer.log" &
PEER_PID=$!
for _ in $(seq 1 200); do [ -s "$TMP/peer.out" ] && break; sleep 0.05; done
PTS=$(head -n1 "$TMP/peer.out")
[ -n "$PTS" ] || { echo "FAIL: the peer gave no device" >&2; exit 1; }
"$WINE" reg add 'HKLM\Software\Wine\Ports' /v COM7 /d "$PTS" /f >/dev/null
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true

TARNVIK_WINE_PEER_COM=COM7 "$WINE" "$TEST"
