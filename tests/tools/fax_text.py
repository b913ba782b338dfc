#!/usr/bin/python3
"""Fax pages of known text, for the quire program's OCR tests and benchmark:
lines of English words that ghostscript renders from PostScript at fax
resolution (204 x 196 dpi fine, 204 x 98 standard), line noise as a faulty
fax line adds it, and the share of the words a recognised text recalls."""

import random
import re
import subprocess
from collections import Counter
from pathlib import Path

WORDS = """account address after again agreement amount answer April arrive balance bank
before between bill board budget business call change charge check city client
company contract copy cost credit customer date day deliver department details
document due during early effect either employee end energy enough equipment
estimate every example expense factory family federal fifty figure final first
following form forward freight further general goods group half health hotel
hundred include income increase industry information insurance interest invoice
island journey keep kitchen labour large later letter limited local machine
manager market material meeting member method minute money month morning notice
number office order package paper parcel payment people period person picture
place please policy position possible price print problem product project
property purchase quality quarter question receipt record regard report request
return room saving second section service shipment signature simple since small
special staff standard statement station street subject summer supply system
table tax telephone thank thousand through total trade travel twenty under until
value vendor warehouse water weekly window winter within without yours""".split()

FINE = (204, 196)
STANDARD = (204, 98)
FAX_WIDTH = 1728
POINTS_PER_INCH = 72


def text_lines(seed, count, per_line=8):
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(per_line)) for _ in range(count)]


def postscript(lines, height_points, size=12, margin=54, leading=1.5):
    """A page of the lines in Times-Roman, the first baseline margin + size
    below the top, each line's left end at margin; returns the program and
    each line's baseline in points from the top."""
    out = ["%!PS", f"/Times-Roman findfont {size} scalefont setfont"]
    baselines = []
    for n, line in enumerate(lines):
        y = margin + size + n * size * leading
        baselines.append(y)
        out.append(f"{margin} {height_points - y:.2f} moveto ({line}) show")
    out.append("showpage")
    return "\n".join(out) + "\n", baselines


def render(ps_text, path, dpi, height_inches):
    """Renders the PostScript as a raw PBM page FAX_WIDTH pixels wide."""
    path = Path(path)
    source = path.with_suffix(".ps")
    source.write_text(ps_text)
    rows = round(height_inches * dpi[1])
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw",
                    f"-r{dpi[0]}x{dpi[1]}", f"-g{FAX_WIDTH}x{rows}", f"-sOutputFile={path}",
                    str(source)], check=True, capture_output=True)
    source.unlink()


def make_page(path, seed, dpi, lines=10, size=12, margin=54):
    """A rendered page of known text, as tall as its lines need; returns its
    lines and their baselines in points from the top."""
    words = text_lines(seed, lines)
    height_points = 2 * margin + size * (1 + 1.5 * (lines - 1)) + size
    ps_text, baselines = postscript(words, height_points, size, margin)
    render(ps_text, path, dpi, height_points / POINTS_PER_INCH)
    return words, baselines


def read_pbm(path):
    data = Path(path).read_bytes()
    match = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
    width, height = int(match.group(1)), int(match.group(2))
    return width, height, bytearray(data[match.end():])


def write_pbm(path, width, height, bits):
    Path(path).write_bytes(b"P4\n%d %d\n" % (width, height) + bytes(bits))


def add_line_noise(source, target, seed, every=23):
    """Line noise as a poor fax line makes it: about every `every`-th row a
    burst of random black runs over part of the width, now and then a row
    lost to white."""
    width, height, bits = read_pbm(source)
    rng = random.Random(seed)
    stride = (width + 7) // 8
    for row in range(height):
        if rng.randrange(every) != 0:
            continue
        line = bits[row * stride:(row + 1) * stride]
        if rng.random() < 0.25:
            line[:] = bytes(stride)
        else:
            start = rng.randrange(stride)
            for n in range(start, min(stride, start + rng.randrange(stride // 4))):
                line[n] |= rng.getrandbits(8) & rng.getrandbits(8)
        bits[row * stride:(row + 1) * stride] = line
    write_pbm(target, width, height, bits)


def words_of(text):
    return [w for w in re.sub(r"[^a-z]+", " ", text.lower()).split() if w]


def recall(truth_lines, text):
    """The share of the true words (counted with repeats) found in text."""
    truth = Counter(words_of(" ".join(truth_lines)))
    found = Counter(words_of(text))
    return sum((truth & found).values()) / sum(truth.values())
