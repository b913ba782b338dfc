#!/usr/bin/python3
"""Signals and readers that go away while the quire program writes: nothing
half-written is left, and no file already there changes.

  signals         every signal that ends the program and that it can catch
                  (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 ...) during
                  write, read, extract and recover: the temporary file
                  removed, the target as it was, quire ended by that signal
  append_signals  the same signals while append writes its pages: the file
                  cut back to what it was, nothing left unlisted
  file_size_limit ulimit -f (SIGXFSZ) the same
  broken_pipe     a reader that goes away (SIGPIPE) while quire writes to it:
                  no temporary file left, the target as it was

Usage: cli_signals.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import os
import resource
import signal
import struct
import subprocess
import sys

from PIL import Image

from cli_support import QUIRE, WORK, check, interrupt_when, leftovers, main, page, run


# Every signal whose default action ends the program and that it can catch.
ENDING_SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT,
                  signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU,
                  signal.SIGVTALRM, signal.SIGPROF, signal.SIGXFSZ]


def no_core_dumps():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT, SIGXCPU, SIGXFSZ dump one


def interrupt(args, temp_prefix, signum):
    """Runs quire, stops it while its temporary file exists, sends signum.
    Returns the exit status; fails when the temporary file never showed."""
    return interrupt_when(
        args, lambda: any(name.startswith(temp_prefix) for name in os.listdir(WORK)), signum,
        "with its temporary file")


def signals():
    """Each ending signal removes the temporary file, leaves the target as it
    was and ends quire by that signal."""
    no_core_dumps()
    width, height = 12000, 6000  # noise: large pages whose files take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    run("write", "big.dcx", "noise.pbm", "noise.pbm")
    damaged = bytearray((WORK / "big.dcx").read_bytes())
    struct.pack_into("<I", damaged, 8, 0)  # the second page unlisted
    (WORK / "dying.dcx").write_bytes(damaged)
    page(9).save(WORK / "small.pbm")
    commands = [
        (["write", "target.dcx", "noise.pbm", "noise.pbm", "noise.pbm"], ".target.dcx.quire-"),
        (["read", "big.dcx", "0", "target.pbm"], ".target.pbm.quire-"),
        (["extract", "big.dcx", "-o", "target.tif"], ".target.tif.quire-"),
        (["recover", "dying.dcx", "target.rec"], ".target.rec.quire-"),
    ]
    for args, temp_prefix in commands:
        target = WORK / {"write": "target.dcx", "extract": "target.tif"}.get(args[0], args[-1])
        for signum in ENDING_SIGNALS:
            if args[0] == "write":
                run("write", "target.dcx", "small.pbm")
            else:
                target.write_bytes(b"was here before\n")
            before = target.read_bytes()
            status = interrupt(args, temp_prefix, signum)
            what = f"{args[0]} and {signal.Signals(signum).name}"
            check(status in (-signum, 128 + signum), f"{what}: exit status {status}")
            check(not leftovers(), f"{what}: left {leftovers()}")
            check(target.read_bytes() == before, f"{what}: the target changed")


def interrupt_append(target, args, signum):
    """Runs quire append, stops it once the target has grown (pages written,
    the table not yet rewritten), sends signum; returns the exit status."""
    before = (WORK / target).read_bytes()

    def writing_pages():
        now = (WORK / target).read_bytes()
        return len(now) > len(before) and now[:4100] == before[:4100]
    return interrupt_when(["append", target, *args], writing_pages, signum,
                          "writing its pages", retry=lambda: (WORK / target).write_bytes(before))


def append_signals():
    width, height = 12000, 6000  # noise: large pages that take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(6).save(WORK / "p.png")
    run("write", "old.dcx", "p.png", "p.png")
    before = (WORK / "old.dcx").read_bytes()
    no_core_dumps()
    for signum in ENDING_SIGNALS:
        what = signal.Signals(signum).name
        status = interrupt_append("old.dcx", ["noise.pbm"] * 4, signum)
        check(status in (-signum, 128 + signum), f"{what}: exit status {status}")
        check((WORK / "old.dcx").read_bytes() == before, f"{what}: the file was not cut back")
    run("append", "old.dcx", "p.png")  # and the file takes appends as before
    out, _ = run("check", "old.dcx")
    check(out.decode() == "old.dcx: 3 pages, no problems\n", out.decode())


def broken_pipe():
    width, height = 12000, 6000  # noise: pages that take a while
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(10).save(WORK / "p.png")
    run("write", "kept.dcx", "p.png")
    before = (WORK / "kept.dcx").read_bytes()
    (WORK / "tmp").mkdir()
    environment = dict(os.environ, TMPDIR=str(WORK / "tmp"))
    # The log's reader goes once the file is begun; the file's reader before
    # the first byte.
    for args, stream in [(["-v", "write", "kept.dcx", "noise.pbm", "noise.pbm"], "stderr"),
                         (["-v", "append", "kept.dcx", "noise.pbm", "noise.pbm"], "stderr"),
                         (["write", "-", "noise.pbm", "noise.pbm"], "stdout")]:
        pipes = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 stream: subprocess.PIPE}
        child = subprocess.Popen([QUIRE, *args], cwd=WORK, env=environment, **pipes)
        reader = getattr(child, stream)
        if stream == "stderr":
            while b"BeginMultipageFile" not in reader.readline():
                pass
        reader.close()
        status = child.wait(timeout=60)
        check(status == -signal.SIGPIPE, f"{args}: exit status {status}")
        left = [p.name for p in WORK.rglob("*") if "quire-" in p.name]
        check(not left, f"{args}: left {left}")
        check((WORK / "kept.dcx").read_bytes() == before, f"{args}: kept.dcx changed")


def file_size_limit():
    """A write past ulimit -f ends quire by SIGXFSZ, which cleans up as the
    other signals do."""
    width, height = 12000, 6000  # noise: 9 MB, beyond the limit
    noise = Image.frombytes("1", (width, height), os.urandom(width * height // 8))
    noise.save(WORK / "noise.pbm")
    page(2).save(WORK / "small.pbm")
    run("write", "target.dcx", "small.pbm")
    run("write", "noise.dcx", "noise.pbm")
    before = (WORK / "target.dcx").read_bytes()
    no_core_dumps()
    limit = len(before) + (1 << 20)

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    for args in [["write", "target.dcx", "noise.pbm"], ["append", "target.dcx", "noise.pbm"],
                 ["read", "noise.dcx", "0", "target.dcx"], ["recover", "noise.dcx", "target.dcx"]]:
        result = subprocess.run([QUIRE, *args], cwd=WORK, capture_output=True, preexec_fn=limited)
        check(result.returncode == -signal.SIGXFSZ, f"{args}: exit status {result.returncode}")
        check(not leftovers(), f"{args}: left {leftovers()}")
        check((WORK / "target.dcx").read_bytes() == before, f"{args}: the target changed")


CASES = {
    "signals": signals,
    "append_signals": append_signals,
    "broken_pipe": broken_pipe,
    "file_size_limit": file_size_limit,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
