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
[ -f /usr/include/gtest/gtest.h ] || want libgtest-dev
[ -f /usr/include/benchmark/benchmark.h ] || want libbenchmark-dev
command -v gm >/dev/null || want graphicsmagick
command -v pcxtoppm >/dev/null || want netpbm
/usr/bin/python3 -c 'import PIL' 2>/dev/null || want python3-pil

if [ ${#packages[@]} -gt 0 ]; then
  echo "installing: ${packages[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${packages[@]}"
fi
