#!/usr/bin/env bash
# Installs, from Debian's archive, whatever the build and the tests need and
# this machine lacks. Safe to run again: it installs nothing that is present.
set -euo pipefail

packages=()
want() { packages+=("$1"); }

command -v cmake >/dev/null || want cmake
command -v g++ >/dev/null || want g++
command -v cc >/dev/null || want gcc
command -v pkg-config >/dev/null || want pkg-config
command -v nm >/dev/null || want binutils
command -v man >/dev/null || want man-db
[ -f /usr/include/gtest/gtest.h ] || want libgtest-dev
command -v clang++ >/dev/null || want clang
fuzzer_runtime() { ls "$(clang -print-resource-dir 2>/dev/null)"/lib/linux/libclang_rt.fuzzer-*.a; }
fuzzer_runtime >/dev/null 2>&1 || want libclang-rt-dev
# The quire program's image formats, and libtiff's tools for its tests.
pkg-config --exists libtiff-4 2>/dev/null || want libtiff-dev
pkg-config --exists libpng 2>/dev/null || want libpng-dev
command -v tiffcp >/dev/null || want libtiff-tools
[ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
command -v gm >/dev/null || want graphicsmagick
command -v pcxtoppm >/dev/null || want netpbm
# ImageMagick, whose DCX files hold colour pages (a stand-in named convert is not it).
dpkg -s imagemagick >/dev/null 2>&1 || want imagemagick
/usr/bin/python3 -c 'import PIL' 2>/dev/null || want python3-pil
# PDF: qpdf's library writes and reads it; qpdf, poppler's tools and img2pdf
# check the files in the tests and the benchmark.
pkg-config --exists libqpdf 2>/dev/null || want libqpdf-dev
command -v qpdf >/dev/null || want qpdf
command -v pdfimages >/dev/null || want poppler-utils
command -v img2pdf >/dev/null || want img2pdf
# Text recognition: tesseract's library and its English data for the program,
# ghostscript for the pages of known text its tests render. (The benchmark's
# ocrmypdf is not needed here: bench/ocr_compare.py says how to install it.)
pkg-config --exists tesseract 2>/dev/null || want libtesseract-dev
compgen -G "/usr/share/tesseract-ocr/*/tessdata/eng.traineddata" >/dev/null || want tesseract-ocr-eng
# The program renders PDF pages of text with poppler's C++ library; ghostscript
# makes the documents of its tests and renders them as its peer.
pkg-config --exists poppler-cpp 2>/dev/null || want libpoppler-cpp-dev
command -v gs >/dev/null || want ghostscript
# The Python package: its tests, and its install by pip without the network.
/usr/bin/python3 -c 'import pytest' 2>/dev/null || want python3-pytest
/usr/bin/python3 -m pip --version >/dev/null 2>&1 || want python3-pip
/usr/bin/python3 -c 'import setuptools' 2>/dev/null || want python3-setuptools
/usr/bin/python3 -c 'import wheel' 2>/dev/null || want python3-wheel
/usr/bin/python3 -c 'import ensurepip' 2>/dev/null || want python3-venv
# The package on a cluster: Dask's scheduler and worker processes.
/usr/bin/python3 -c 'import dask' 2>/dev/null || want python3-dask
/usr/bin/python3 -c 'import distributed' 2>/dev/null || want python3-distributed
# The package's type annotations, checked as a typed host sees them.
/usr/bin/python3 -c 'import mypy' 2>/dev/null || want python3-mypy
# The Windows build: mingw-w64 cross compilers (posix threads) and Wine.
command -v x86_64-w64-mingw32-g++-posix >/dev/null || want g++-mingw-w64-x86-64
command -v wine >/dev/null || { want wine64; want wine; }  # wine: the launcher
[ -f /usr/src/googletest/googletest/CMakeLists.txt ] || want googletest
# The 32-bit Windows build: i686 cross compilers and Wine's 32-bit loader,
# which comes from the i386 architecture of the archive.
command -v i686-w64-mingw32-g++-posix >/dev/null || want g++-mingw-w64-i686
[ -x /usr/lib/wine/wine ] || want wine32:i386

if [ ${#packages[@]} -gt 0 ]; then
  echo "installing: ${packages[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [[ " ${packages[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${packages[@]}"
fi
