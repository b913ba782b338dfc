"""Readers against writers that replace the file and against a file cut
short, and appenders at once: bounded trials, each result checked page by
page against what was written."""

import os
import random
import shutil
import subprocess
import sys
import threading
import time

import pytest
from PIL import Image

import quire
from support import random_page

PROGRAM = os.environ.get("QUIRE_PROGRAM")
READS = 120  # reads per race; each compares every page
SECONDS = 20  # at most, per race


def versions(folder):
    """Two DCX files of different page counts whose pages all differ."""
    rng = random.Random(7)
    a = [random_page(rng, 1728, 200) for _ in range(4)]
    b = [random_page(rng, 1728, 200) for _ in range(5)]
    quire.write(folder / "A.dcx", a)
    quire.write(folder / "B.dcx", b)
    return [p.tobytes() for p in a], [p.tobytes() for p in b]


PYTHON_REPLACER = """
import os, sys
import quire
a, b = list(quire.read_pages("A.dcx")), list(quire.read_pages("B.dcx"))
n = 0
while not os.path.exists("stop"):
    quire.write("t.dcx", a if n % 2 else b)
    n += 1
print(n)
"""

PROGRAM_REPLACER = """
n=0
while [ ! -e stop ]; do
  "$1" write t.dcx A.dcx || exit 1
  "$1" write t.dcx B.dcx || exit 1
  n=$((n + 2))
done
echo $n
"""


def replacer(kind, folder):
    if kind == "python":
        return subprocess.Popen([sys.executable, "-c", PYTHON_REPLACER], cwd=folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return subprocess.Popen(["bash", "-c", PROGRAM_REPLACER, "replacer", PROGRAM], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


@pytest.mark.parametrize("kind", ["python", "program"])
def test_a_read_sees_one_version_while_writers_replace_the_file(tmp_path, kind):
    if kind == "program" and not PROGRAM:
        pytest.skip("QUIRE_PROGRAM is not set: no quire program in this build")
    a, b = versions(tmp_path)
    shutil.copyfile(tmp_path / "A.dcx", tmp_path / "t.dcx")
    writer = replacer(kind, tmp_path)
    seen = {"A": 0, "B": 0}
    compared = 0
    deadline = time.monotonic() + SECONDS
    try:
        for _ in range(READS):
            if time.monotonic() > deadline:
                break
            pages = [p.tobytes() for p in quire.read_pages(tmp_path / "t.dcx")]
            assert pages in (a, b), "pages of two versions in one read"
            seen["A" if pages == a else "B"] += 1
            index = random.randrange(4)
            page = quire.read_page(tmp_path / "t.dcx", index).tobytes()
            assert page in (a[index], b[index])
            compared += len(pages) + 1
    finally:
        (tmp_path / "stop").touch()
        out, err = writer.communicate(timeout=60)
    assert writer.returncode == 0, err
    writes = int(out)
    print(f"{sum(seen.values())} reads of {seen}, {compared} pages compared, "
          f"{writes} replacements")
    assert writes > 10, f"the writer replaced the file only {writes} times"
    assert seen["A"] and seen["B"], seen


def test_a_file_cut_short_while_it_is_read_is_refused_never_other_pixels(tmp_path):
    rng = random.Random(11)
    pages = [random_page(rng, 1728, 800) for _ in range(6)]
    expected = [p.tobytes() for p in pages]
    whole = tmp_path / "whole.dcx"
    quire.write(whole, pages)
    size = whole.stat().st_size
    start = time.monotonic()
    assert [p.tobytes() for p in quire.read_pages(whole)] == expected
    read_time = time.monotonic() - start
    outcomes = {"whole": 0, "refused": 0}
    trial_rng = random.Random(12)
    for trial in range(60):
        path = tmp_path / f"t{trial}.dcx"
        shutil.copyfile(whole, path)
        cut_at = trial_rng.randrange(4100, size)
        delay = trial_rng.uniform(0, 2 * read_time)  # now and then after the read
        cutter = threading.Timer(delay, os.truncate, (path, cut_at))
        pages_read = quire.read_pages(path)  # opens the file: the cut comes after
        cutter.start()
        try:
            got = [p.tobytes() for p in pages_read]
        except quire.QuireFileError as error:
            outcomes["refused"] += 1
            assert "cut" in str(error) or "cannot read page" in str(error), str(error)
        else:
            outcomes["whole"] += 1
            assert got == expected, "a read of a file cut short returned other pixels"
        finally:
            cutter.join()
            path.unlink()
    print(f"{outcomes}: {outcomes['whole'] * len(pages)} whole pages compared, "
          f"a read {read_time:.3f} s")
    assert outcomes["refused"] >= 5, outcomes


PILLOW_APPENDER = """
import random, sys
from PIL import Image
import quire
rng = random.Random(int(sys.argv[1]))
for n in range(int(sys.argv[2])):
    page = Image.frombytes("1", (200, 30), rng.randbytes(25 * 30))
    page.save("t.dcx", append=True)
"""


def appended_page(seed, n):
    rng = random.Random(seed)
    for _ in range(n + 1):
        data = rng.randbytes(25 * 30)
    return data


@pytest.mark.parametrize("other", ["pillow", "program"])
def test_appenders_at_once_each_add_every_page(tmp_path, other):
    if other == "program" and not PROGRAM:
        pytest.skip("QUIRE_PROGRAM is not set: no quire program in this build")
    first = Image.new("1", (64, 64), 1)
    quire.write(tmp_path / "t.dcx", [first])
    count = 25
    inputs = {}
    procs = [subprocess.Popen([sys.executable, "-c", PILLOW_APPENDER, "1", str(count)],
                              cwd=tmp_path, stderr=subprocess.PIPE, text=True)]
    inputs.update({appended_page(1, n): f"plugin 1 page {n}" for n in range(count)})
    if other == "pillow":
        procs.append(subprocess.Popen([sys.executable, "-c", PILLOW_APPENDER, "2", str(count)],
                                      cwd=tmp_path, stderr=subprocess.PIPE, text=True))
        inputs.update({appended_page(2, n): f"plugin 2 page {n}" for n in range(count)})
    else:
        rng = random.Random(3)
        for n in range(count):
            page = random_page(rng, 200, 30)
            page.save(tmp_path / f"p{n}.png")
            inputs[page.tobytes()] = f"program page {n}"
        script = f'for n in $(seq 0 {count - 1}); do "$1" append t.dcx p$n.png || exit 1; done'
        procs.append(subprocess.Popen(["bash", "-c", script, "appender", PROGRAM], cwd=tmp_path,
                                      stderr=subprocess.PIPE, text=True))
    for proc in procs:
        _, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
    pages = [p.tobytes() for p in quire.read_pages(tmp_path / "t.dcx", strict=True)]
    print(f"{len(pages)} pages after {len(inputs)} appends at once")
    assert len(pages) == 1 + len(inputs)
    assert pages[0] == first.tobytes()
    assert sorted(inputs[p] for p in pages[1:]) == sorted(inputs.values())
    if PROGRAM:
        check = subprocess.run([PROGRAM, "check", str(tmp_path / "t.dcx")], capture_output=True,
                               text=True, timeout=60)
        assert check.returncode == 0, check.stdout + check.stderr
