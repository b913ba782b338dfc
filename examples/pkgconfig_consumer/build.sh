#!/bin/sh
# Builds c_host against an installed libquire, found through pkg-config:
#   PKG_CONFIG_PATH=<quire libdir>/pkgconfig sh examples/pkgconfig_consumer/build.sh c_host
# CC, CFLAGS and LDFLAGS are honoured. pkg-config gives -L but no run path:
# run the program with LD_LIBRARY_PATH=<quire libdir> unless libquire is
# installed where the loader looks anyway.
set -eu
program=${1:?usage: build.sh OUTPUT_PROGRAM}
flags=$(pkg-config --cflags --libs quire)
# $flags, $CFLAGS and $LDFLAGS are lists of options: they are split on purpose.
# shellcheck disable=SC2086
"${CC:-cc}" -std=c99 ${CFLAGS:-} "$(dirname "$0")/../c_host.c" $flags ${LDFLAGS:-} -o "$program"
