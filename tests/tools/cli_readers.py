#!/usr/bin/python3
"""The quire program reading DCX files that change under it, and tables whose
slots share pages:

  replaced_while_read  writers replace the file (by rename) with version A
                       and version B in turn while extract, read, write and
                       check read it: every reader succeeds with the pages of
                       one version, whole
  cut_while_read       the file is cut short and made whole again, in place,
                       while read and extract read it: each gives the right
                       pixels, or exit 1 with one line that says "cut off"
  shared_slots         every slot of a full table names one page, or slots
                       name two pages in turn: check reports the page's
                       findings once a slot, extract writes each slot's page
                       from one reading of it

Each race runs a fixed number of trials and prints the trials and the pages
compared.

Usage: cli_readers.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import random
import shlex
import shutil
import struct
import subprocess
import sys

from PIL import Image

from cli_support import QUIRE, WORK, check, frames, main, page, pixels, run

# Trials of each race: enough to meet each state of the file many times, in a
# few seconds (more under the sanitizers).
TRIALS = 15


def quire(*args):
    """Runs quire in WORK without judging it: (exit status, stderr text)."""
    result = subprocess.run([QUIRE, *map(str, args)], cwd=WORK, capture_output=True)
    return result.returncode, result.stderr.decode(errors="replace")


def pbm_pixels(path):
    with Image.open(WORK / path) as image:
        return image.size, pixels(image)


def version(seed, size, count=5):
    """The pages of one version, and (size, pixels) of each."""
    images = [page(seed + n, *size) for n in range(count)]
    return images, [(image.size, pixels(image)) for image in images]


def write_version(name, images):
    for n, image in enumerate(images):
        image.save(WORK / f"{name}-{n}.png")
    run("write", f"{name}.dcx", *[f"{name}-{n}.png" for n in range(len(images))])


def which_version(got, versions, what):
    """The index of the version whose pages got equals, entirely."""
    for index, expected in enumerate(versions):
        if got == expected:
            return index
    check(False, f"{what}: its pages are of no one version "
                 f"(pages matching A: {[g in versions[0] for g in got]})")


class Background:
    """A loop in a process of its own (threads of this one would share its
    descriptors with Pillow and subprocess) that runs until stop(): each
    round appends a line to WORK/rounds, and the loop ends at the first
    failing command or once WORK/stop exists."""

    def __init__(self, body):
        (WORK / "stop").unlink(missing_ok=True)
        (WORK / "rounds").write_text("")
        script = f"while [ ! -e stop ]; do {body} || exit 1; echo >> rounds; done"
        self.child = subprocess.Popen(["bash", "-c", script], cwd=WORK,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def stop(self):
        (WORK / "stop").write_text("")
        _, err = self.child.communicate(timeout=60)
        check(self.child.returncode == 0, f"the background loop failed: {err.decode()}")
        return len((WORK / "rounds").read_text().splitlines())


def replaced_while_read():
    # The versions differ in page sizes, so that their pages lie at other
    # offsets: a page read at an offset of the other version is no page.
    images_a, pages_a = version(1, (1400, 1800))
    images_b, pages_b = version(21, (1100, 1500))
    write_version("A", images_a)
    write_version("B", images_b)
    shutil.copy(WORK / "A.dcx", WORK / "t.dcx")
    versions = [pages_a, pages_b]

    writer = Background(f"{shlex.quote(QUIRE)} write t.dcx A.dcx && "
                        f"{shlex.quote(QUIRE)} write t.dcx B.dcx")
    seen = [0, 0]
    compared = 0
    try:
        for trial in range(TRIALS):
            out = WORK / f"x{trial}"
            out.mkdir()
            code, err = quire("extract", "t.dcx", "-o", f"x{trial}/p-%d.pbm")
            check(code == 0, f"extract while the file was replaced: {err}")
            got = [pbm_pixels(f"x{trial}/p-{n}.pbm") for n in range(5)]
            seen[which_version(got, versions, f"extract, trial {trial}")] += 1
            shutil.rmtree(out)
            compared += 5

            code, err = quire("read", "t.dcx", 4, "r.pbm")
            check(code == 0, f"read while the file was replaced: {err}")
            got = pbm_pixels("r.pbm")
            check(got in (pages_a[4], pages_b[4]), f"read, trial {trial}: page 4 of no version")
            compared += 1

            (WORK / "c.dcx").unlink(missing_ok=True)
            code, err = quire("write", "c.dcx", "t.dcx")
            check(code == 0, f"write of the file's pages while it was replaced: {err}")
            run("extract", "c.dcx", "-o", "all.tif")
            got = [(image.size, pixels(image)) for image, _ in frames("all.tif")]
            seen[which_version(got, versions, f"write's copy, trial {trial}")] += 1
            compared += 5

            code, err = quire("check", "t.dcx")
            check(code == 0, f"check while the file was replaced: exit {code}: {err}")
    finally:
        replacements = 2 * writer.stop()
    check(replacements >= 4, f"only {replacements} replacements happened while reading")
    print(f"replaced_while_read: {TRIALS} trials of extract, read, write and check beside "
          f"{replacements} replacements; {compared} pages compared; "
          f"whole versions seen: A {seen[0]}, B {seen[1]}")


def table_offsets(data):
    offsets = []
    for slot in range(1023):
        (offset,) = struct.unpack_from("<I", data, 4 + 4 * slot)
        if offset == 0:
            break
        offsets.append(offset)
    return offsets


def cut_while_read():
    images, pages = version(41, (1600, 2000))
    write_version("whole", images)
    data = (WORK / "whole.dcx").read_bytes()
    offsets = table_offsets(data)
    ends = offsets[1:] + [len(data)]
    # Cuts within the pages' codes, past their headers: a reader that opens
    # the file while it is cut meets a page cut off.
    cuts = [random.Random(n).randrange(start + 129, end) for n, (start, end)
            in enumerate(zip(offsets, ends))]
    shutil.copy(WORK / "whole.dcx", WORK / "t.dcx")
    # Cut, then made whole again in place (the same bytes), each state held
    # for a few milliseconds.
    rounds = " && ".join(f"truncate -s {cut} t.dcx && sleep 0.00{1 + n % 3} && "
                         f"dd if=whole.dcx of=t.dcx conv=notrunc status=none && sleep 0.00{4 + n % 5}"
                         for n, cut in enumerate(cuts))
    cutter = Background(rounds)
    outcomes = {"right pixels": 0, "cut off when opened": 0, "cut off while read": 0}
    compared = 0
    try:
        for trial in range(TRIALS):
            for args, outputs in [(["read", "t.dcx", 4, "r.pbm"], {4: "r.pbm"}),
                                  (["read", "t.dcx", 0, "r0.pbm"], {0: "r0.pbm"}),
                                  (["extract", "t.dcx", "-o", "p-%d.pbm"],
                                   {n: f"p-{n}.pbm" for n in range(5)})]:
                for name in outputs.values():
                    (WORK / name).unlink(missing_ok=True)
                code, err = quire(*args)
                what = f"{' '.join(map(str, args))}, trial {trial}"
                if code == 0:
                    for number, name in outputs.items():
                        check(pbm_pixels(name) == pages[number], f"{what}: page {number} "
                              "differs from the page written, and quire said nothing")
                        compared += 1
                    outcomes["right pixels"] += 1
                else:
                    check(code == 1 and err.count("\n") == 1 and "cut off" in err,
                          f"{what}: exit {code}: {err}")
                    outcomes["cut off while read" if "while it was read" in err
                             else "cut off when opened"] += 1
    finally:
        cuts_made = len(cuts) * cutter.stop()
    check(outcomes["right pixels"] < 3 * TRIALS, f"no reader met the file cut short: {outcomes}")
    print(f"cut_while_read: {3 * TRIALS} reads beside {cuts_made} cuts; {outcomes}; "
          f"{compared} pages compared")


def with_slots(data, offsets):
    table = bytearray(data[:4100])
    table[4:4100] = bytes(4096)
    for slot, offset in enumerate(offsets):
        struct.pack_into("<I", table, 4 + 4 * slot, offset)
    return bytes(table) + data[4100:]


def shared_slots():
    first, second = page(61, 640, 480), page(62, 500, 300)
    first.save(WORK / "first.png")
    second.save(WORK / "second.png")
    run("write", "two.dcx", "first.png", "second.png")
    data = (WORK / "two.dcx").read_bytes()
    offset_a, offset_b = table_offsets(data)
    one = with_slots(data[:offset_b], [offset_a] * 1023)
    (WORK / "one.dcx").write_bytes(one)

    # Check: each slot's findings as for a page of its own (the slots overlap
    # the first one), however many slots share the page.
    out, _ = run("check", "one.dcx", expect=1)
    lines = out.decode().splitlines()
    end = len(one)
    expected = [f"one.dcx: pages 0 and {n} overlap: page 0 runs to byte {end}, "
                f"page {n} starts at {offset_a}" for n in range(1, 1023)]
    check(lines == expected, f"check of 1023 slots on one page: {lines[:3]} ... "
                             f"({len(lines)} lines)")

    # Extract: every slot's file, and one DCX file of every slot, the page.
    expected_a = (first.size, pixels(first))
    run("extract", "one.dcx", "--pages", "0-199", "-o", "a-%d.pbm")
    for n in range(200):
        check(pbm_pixels(f"a-{n}.pbm") == expected_a, f"a-{n}.pbm is not the page")
    run("extract", "one.dcx", "-o", "all.dcx")
    info = subprocess.run([QUIRE, "info", "all.dcx"], cwd=WORK, capture_output=True,
                          text=True, check=True).stdout.splitlines()
    check(len(info) == 1024, f"all.dcx: {len(info) - 1} pages, expected 1023")
    for n in (0, 511, 1022):
        run("read", "all.dcx", n, "back.pbm")
        check(pbm_pixels("back.pbm") == expected_a, f"page {n} of all.dcx is not the page")

    # Slots that name two pages in turn: each file is its slot's page, also
    # when the files are made page by page in another order.
    pattern = [offset_a, offset_b, offset_b, offset_a, offset_b, offset_a, offset_a]
    (WORK / "mixed.dcx").write_bytes(with_slots(data, pattern))
    run("check", "mixed.dcx", expect=1)
    expected_b = (second.size, pixels(second))
    run("extract", "mixed.dcx", "-o", "m-%d.pbm")
    for n, offset in enumerate(pattern):
        want = expected_a if offset == offset_a else expected_b
        check(pbm_pixels(f"m-{n}.pbm") == want, f"m-{n}.pbm is not the page of slot {n}")
    run("extract", "mixed.dcx", "-o", "mixed.tif")
    got = [(image.size, pixels(image)) for image, _ in frames("mixed.tif")]
    check(got == [expected_a if o == offset_a else expected_b for o in pattern],
          "mixed.tif: its pages are not the slots' pages in order")
    run("write", "copy.dcx", "mixed.dcx")
    run("extract", "copy.dcx", "-o", "copy.tif")
    got = [(image.size, pixels(image)) for image, _ in frames("copy.tif")]
    check(got == [expected_a if o == offset_a else expected_b for o in pattern],
          "write of mixed.dcx: its pages are not the slots' pages in order")
    print("shared_slots: 1023 slots checked, 200 files and a DCX file of 1023 pages extracted, "
          f"{200 + 3 + 3 * len(pattern)} pages compared")


CASES = {"replaced_while_read": replaced_while_read, "cut_while_read": cut_while_read,
         "shared_slots": shared_slots}

if __name__ == "__main__":
    sys.exit(main(CASES))
