#!/usr/bin/env bash
# The main job: builds libquire, the quire program and the example C host,
# then stores a few bilevel images as the pages of a DCX file, reads every
# page back and checks its pixels (with netpbm), and runs the C host against
# the shared library.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
quire=$build/tools/quire

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Three pages: a checkerboard, a fax-width stripe pattern and a 1-pixel image.
{ printf 'P1\n16 8\n'; for y in $(seq 0 7); do
    for x in $(seq 0 15); do printf '%d ' $(( (x / 2 + y / 2) % 2 )); done; echo; done
} >"$work/checker.pbm"
pbmmake() {  # WIDTH HEIGHT: vertical stripes 8 pixels wide, as raw PBM
  printf 'P4\n%d %d\n' "$1" "$2"
  head -c $(( ($1 + 7) / 8 * $2 )) /dev/zero | tr '\0' '\377' | sed 's/\xff\xff/\xff\x00/g'
}
pbmmake 1728 200 >"$work/stripes.pbm"
printf 'P1\n1 1\n1\n' >"$work/dot.pbm"

echo "== quire write"
"$quire" -v write "$work/pages.dcx" "$work/checker.pbm" "$work/stripes.pbm" "$work/dot.pbm"
echo "== quire info"
"$quire" info "$work/pages.dcx"
echo "== read back and compare"
for page in 0 1 2; do
  "$quire" read "$work/pages.dcx" "$page" "$work/back-$page.pbm"
done
for pair in 0:checker 1:stripes 2:dot; do
  page=${pair%%:*} name=${pair#*:}
  # netpbm's plain form drops comments and layout, so only the pixels count.
  cmp <(pnmtoplainpnm "$work/$name.pbm") <(pnmtoplainpnm "$work/back-$page.pbm")
  echo "page $page ($name): same pixels"
done

echo "== example C host"
cc_host=$build/c_host
cc -std=c99 -Wall -Wextra -Idcx -Iplatform examples/c_host.c -L"$build" -lquire \
  -Wl,-rpath,"$PWD/$build" -o "$cc_host"
"$cc_host" "$work/c_host.dcx"
echo "== done"
