#!/usr/bin/python3
"""What `quire info` and `quire check` cost on a small file that claims much.

The file is 78 KB: a table whose 1000 slots point at page headers (577 of
them, one after another, so that most slots share a page) each declaring a
bilevel page of 65,536 x 65,536 pixels, 512 MiB of DIB, with no codes of its
own. Each command runs --repeat times; the table gives the median wall time
and the largest resident set of its runs. A run past --timeout is stopped
and shown as such.

    /usr/bin/python3 bench/hostile_pages.py --quire build/bench/tools/quire
"""

import argparse
import os
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DCX_ID = 987654321
SLOTS = 1000
HEADERS = 577


def hostile_file(path):
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, 65535, 65535, 300, 300)
    header[65] = 1
    struct.pack_into("<H", header, 66, 8192)
    table = bytearray(4100)
    struct.pack_into("<I", table, 0, DCX_ID)
    for i in range(SLOTS):
        struct.pack_into("<I", table, 4 + 4 * i, 4100 + 128 * (i % HEADERS))
    with open(path, "wb") as f:
        f.write(bytes(table) + bytes(header) * HEADERS)


def run_once(argv, timeout):
    """(seconds, max RSS in MiB, finished) of one run."""
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            return time.monotonic() - start, usage.ru_maxrss / 1024, True
        if time.monotonic() > deadline:
            child.send_signal(signal.SIGKILL)
            _, status, usage = os.wait4(child.pid, 0)
            return time.monotonic() - start, usage.ru_maxrss / 1024, False
        time.sleep(0.005)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quire", required=True, help="the quire program")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds per run")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "hostile.dcx")
        hostile_file(path)
        print(f"file: {os.path.getsize(path)} bytes, {SLOTS} slots, "
              f"pages of 65536 x 65536 pixels declared")
        print(f"{'command':<14} {'median s':>10} {'max RSS MiB':>12}")
        for name, argv in (("info", ["info"]), ("info --json", ["info", "--json"]),
                           ("check", ["check"])):
            runs = [run_once([args.quire] + argv + [path], args.timeout)
                    for _ in range(args.repeat)]
            median = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs)
            note = "" if all(r[2] for r in runs) else f" (stopped at {args.timeout:g} s)"
            print(f"{name:<14} {median:>10.3f} {rss:>12.1f}{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
