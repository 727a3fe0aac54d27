#!/usr/bin/env bash
# The command-line cases of tests/ctl/CtlCasesTest.cpp against tarnvikctl.exe
# under Wine: the Linux test binary runs them with the tool started through
# Wine, in a Wine prefix and temporary folder of its own. The binary maps each
# pseudo-terminal it needs to a COM name (tests/ctl/CtlRun.cpp).
#   ctl_cases.sh WINE TARNVIKCTL_EXE LINUX_TEST_CTL
set -euo pipefail
WINE=$1 CTL=$(readlink -f "$2") TEST=$(readlink -f "$3")
WINESERVER="$(dirname "$(readlink -f "$WINE")")/wineserver"
[ -x "$WINESERVER" ] || WINESERVER=wineserver

TMP=$(mktemp -d)
export WINEPREFIX="$TMP/wine" WINEDEBUG=-all TMPDIR="$TMP" TEST_TMPDIR="$TMP/"
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

"$WINE" wineboot -i >/dev/null 2>&1 || true
TARNVIKCTL_WINE="$WINE" TARNVIKCTL_WINESERVER="$WINESERVER" TARNVIKCTL_EXE="$CTL" \
  "$TEST" --gtest_filter='CtlCases*'
