#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, headless, in a Wine prefix
# made for this run alone in a temporary folder and removed afterwards.
#
#   wine-run.sh WINE PROGRAM [ARGUMENT]...
#   wine-run.sh WINE --each-test PROGRAM [GTEST ARGUMENT]...
#
# --each-test runs every case of a GoogleTest program in a process of its own
# (the library's module state starts at zero for each), all in the one prefix:
# booting a prefix takes seconds, a process in a booted one milliseconds.
set -euo pipefail

wine=$1
shift
each_test=0
if [ "${1-}" = --each-test ]; then
  each_test=1
  shift
fi
program=$1
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/quire-wine-XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts, no window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=$(command -v wineserver || echo "$(dirname "$(readlink -f "$wine")")/wineserver")

finish() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

# Boot the prefix before the program runs, so that nothing of the first
# boot's output or timing mixes with the program's. A boot that fails (seen
# once in many runs, within a tenth of a second) is tried afresh.
boot() {
  "$wine" wineboot --init && "$wineserver" -w
}
for attempt in 1 2 3; do
  if boot >"$work/boot.log" 2>&1; then
    break
  fi
  echo "wine-run.sh: booting a Wine prefix failed (attempt $attempt):" >&2
  cat "$work/boot.log" >&2
  if [ $attempt -eq 3 ]; then
    exit 1
  fi
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
done

# One server for the whole run. Without it each program starts one that
# exits a few seconds after its last client; a program that starts just as it
# exits loses its connection ("wine client error: recvmsg: Connection reset by
# peer", seen once in a run of a few hundred cases).
"$wineserver" -p

if [ $each_test -eq 0 ]; then
  "$wine" "$program" "$@"
  exit
fi

# --gtest_list_tests prints "Suite." lines followed by "  Case" lines, with
# comments after '#' for typed and parameterised tests.
cases=$("$wine" "$program" --gtest_list_tests "$@" | tr -d '\r' | awk '
  /^[^ ]/ { suite = $1; next }
  /^  [^ ]/ { print suite $1 }')
# Every program here has cases: none listed means the listing itself went
# wrong, which must not pass as a run of nothing.
if [ -z "$cases" ]; then
  echo "wine-run.sh: $(basename "$program") listed no test cases under Wine" >&2
  exit 1
fi
passed=0
failed=()
log=$work/case.log
for case in $cases; do
  if "$wine" "$program" --gtest_filter="$case" >"$log" 2>&1; then
    passed=$((passed + 1))
  else
    failed+=("$case")
    tr -d '\r' <"$log"
  fi
done
echo "$(basename "$program"): ${passed} cases passed, ${#failed[@]} failed under Wine"
for case in "${failed[@]}"; do
  echo "FAILED: $case"
done
[ ${#failed[@]} -eq 0 ]
