#!/usr/bin/env bash
# The main job: builds libquire, the quire program and the example C host;
# stores sample fax pages (TIFF, PNG, PBM) as the pages of a DCX file, shows
# the file with quire info and quire check, extracts the pages to PNG and to
# one multi-page TIFF and compares their pixels with the samples (read by
# GraphicsMagick), turns the pages into one PDF and back and compares the
# pixels again, and runs the C host against the shared library.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
quire=$PWD/$build/tools/quire

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sample pages as a fax archive has them: a three-page G4 fax at 204 x 196 dpi
# (TIFF, made with libtiff), a scanned slip (PNG, 300 dpi) and a note (PBM).
/usr/bin/python3 scripts/make_samples.py "$work"
cd "$work"

echo "== quire write pages.dcx fax.tif receipt.png note.pbm"
"$quire" write pages.dcx fax.tif receipt.png note.pbm
echo "== quire info pages.dcx"
"$quire" info pages.dcx
echo "== quire check pages.dcx"
"$quire" check pages.dcx
echo "== quire extract pages.dcx -o back-%03d.png; quire extract pages.dcx -o back.tif"
"$quire" extract pages.dcx -o back-%03d.png
"$quire" extract pages.dcx -o back.tif
tiffinfo back.tif 2>/dev/null | grep -E 'Resolution|Compression|Photometric' | sort | uniq -c

echo "== pixels compared (read by GraphicsMagick)"
same_pixels() {  # IMAGE IMAGE: both read by gm, compared as plain PBM
  gm convert "$1" first.pbm && pnmtoplainpnm first.pbm >first.txt
  gm convert "$2" second.pbm && pnmtoplainpnm second.pbm >second.txt
  cmp first.txt second.txt
}
sources=("fax.tif[0]" "fax.tif[1]" "fax.tif[2]" receipt.png note.pbm)
for page in 0 1 2 3 4; do
  png=$(printf 'back-%03d.png' "$page")
  same_pixels "${sources[$page]}" "$png"
  same_pixels "${sources[$page]}" "back.tif[$page]"
  echo "page $page (${sources[$page]}): same pixels in $png and back.tif[$page]"
done

echo "== quire extract pages.dcx -o pages.pdf; quire write from-pdf.dcx pages.pdf"
"$quire" extract pages.dcx -o pages.pdf
pdfimages -list pages.pdf
"$quire" write from-pdf.dcx pages.pdf
for page in 0 1 2 3 4; do
  "$quire" read pages.dcx "$page" before.pbm
  "$quire" read from-pdf.dcx "$page" after.pbm
  same_pixels before.pbm after.pbm
  echo "page $page: same pixels after the PDF"
done
cmp <("$quire" info pages.dcx | grep -o 'dpi=[0-9x]*') \
    <("$quire" info from-pdf.dcx | grep -o 'dpi=[0-9x]*')
echo "the same resolutions after the PDF"
cd - >/dev/null

echo "== example C host"
cc_host=$build/c_host
cc -std=c99 -Wall -Wextra -Iinclude examples/c_host.c -L"$build" -lquire \
  -Wl,-rpath,"$PWD/$build" -o "$cc_host"
"$cc_host" "$work/c_host.dcx"
echo "== done"
