#!/usr/bin/python3
"""What `quire check` and `quire extract` cost on a table whose slots all name
one page.

The file is 17 MB: a full table (1023 slots) whose every slot names the one
page, a bilevel page of 100 x 100 pixels whose codes are 17 MB long (codes
that place no byte, then its rows), so that every walk of the page costs its
17 MB while its pictures are small. Each command runs --repeat times with
every program given; the table gives the median wall time and the largest
resident set of its runs. A run past --timeout is stopped and shown as such.

    /usr/bin/python3 bench/shared_slots.py --quire build/rel/tools/quire \\
        [--quire OTHER/quire ...]
"""

import argparse
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time

DCX_ID = 987654321
SLOTS = 1023
SIDE = 100
PAGE_BYTES = 17 << 20


def shared_file(path):
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 1])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, SIDE - 1, SIDE - 1, 200, 200)
    header[65] = 1
    nb_row = (SIDE + 7) // 8
    struct.pack_into("<H", header, 66, nb_row)
    rows = bytes([0xC0 + nb_row, 0xFF]) * SIDE
    empty = bytes([0xC0, 0x00]) * ((PAGE_BYTES - len(rows)) // 2)  # codes of no byte
    table = bytearray(4100)
    struct.pack_into("<I", table, 0, DCX_ID)
    for slot in range(SLOTS):
        struct.pack_into("<I", table, 4 + 4 * slot, 4100)
    with open(path, "wb") as f:
        f.write(bytes(table) + bytes(header) + empty + rows)


def run_once(argv, timeout, cwd):
    """(seconds, max RSS in MiB, finished) of one run. The resident set comes
    from /usr/bin/time, whose child starts small: a child of this interpreter
    would count the interpreter's pages it was forked with."""
    rss_path = os.path.join(cwd, "rss")
    start = time.monotonic()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_path] + argv, cwd=cwd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        child.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.send_signal(signal.SIGKILL)
        child.wait()
        return time.monotonic() - start, 0.0, False
    seconds = time.monotonic() - start
    with open(rss_path) as f:
        return seconds, int(f.read().split()[-1]) / 1024, True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quire", required=True, action="append", help="a quire program")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=120.0, help="seconds per run")
    args = parser.parse_args()
    commands = (("check", ["check", "shared.dcx"]),
                ("extract to files", ["extract", "shared.dcx", "-o", "out/p-%d.pbm"]),
                ("extract to TIFF", ["extract", "shared.dcx", "-o", "out/all.tif"]))
    with tempfile.TemporaryDirectory() as work:
        shared_file(os.path.join(work, "shared.dcx"))
        print(f"file: {os.path.getsize(os.path.join(work, 'shared.dcx'))} bytes, {SLOTS} slots "
              f"on one page of {SIDE} x {SIDE} pixels")
        print(f"{'command':<18} {'program':<40} {'median s':>9} {'max RSS MiB':>12}")
        for name, argv in commands:
            for program in args.quire:
                runs = []
                for _ in range(args.repeat):
                    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
                    os.mkdir(os.path.join(work, "out"))
                    runs.append(run_once([program] + argv, args.timeout, work))
                median = statistics.median(r[0] for r in runs)
                rss = max(r[1] for r in runs)
                note = "" if all(r[2] for r in runs) else f" (stopped at {args.timeout:g} s)"
                print(f"{name:<18} {program[-40:]:<40} {median:>9.3f} {rss:>12.1f}{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
