"""Timing of the quire program's ways of doing one job, for the benchmarks
that set them side by side (fax_compare.py, pdf_compare.py)."""

import os
import subprocess
import sys
import time


def run_measured(command, folder):
    """Runs one command in folder; returns (seconds, peak resident kB)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed")
    return seconds, usage.ru_maxrss


def measure_ways(ways, folder, repeat):
    """Runs every way's commands repeat times, the ways interleaved, so that
    other work on the machine falls on all alike. Returns, for each way, the
    seconds of each run and the highest peak of its commands (kB)."""
    times = {way: [] for way in ways}
    memory = {way: 0 for way in ways}
    for _ in range(repeat):
        for way, commands in ways.items():
            total = 0
            for command in commands:
                seconds, peak = run_measured(command, folder)
                total += seconds
                memory[way] = max(memory[way], peak)
            times[way].append(total)
    return times, memory
