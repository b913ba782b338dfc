#!/usr/bin/python3
"""Quire against the image tools people already use.

Each case writes pages with one side and reads them with the other, and
compares the pixels exactly, the page count, the page sizes and, where the
reader reports it, the resolution:

  quire_to_gm          DCX files written by quire, read by GraphicsMagick
  quire_to_pillow      the same files read by Pillow, frame by frame
  quire_to_pcxtoppm    each page's PCX bytes, cut out by offset, read by netpbm
  gm_to_quire          GraphicsMagick's DCX output and its PCX output
  pillow_to_quire      Pillow's PCX output (lines padded to an even length)
  ppmtopcx_to_quire    netpbm's PCX output, 1-bit, 8-bit and 24-bit

Pages written only as PCX are wrapped into a DCX container (the 4100-byte
table, then the pages) before quire reads them. ImageMagick is no reference:
its 6.9 reads 1-bit PCX pages inverted.

Usage: interop.py --quire PATH CASE
"""

import argparse
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

DCX_ID = 987654321
DCX_HEADER_SIZE = 4100
BLACK, WHITE = (0, 0, 0), (255, 255, 255)

INSTALL_HINT = {
    "gm": "graphicsmagick",
    "pcxtoppm": "netpbm",
    "ppmtopcx": "netpbm",
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def need_tool(name):
    if shutil.which(name) is None:
        raise Failure(f"peer '{name}' is missing: apt-get install -y {INSTALL_HINT[name]}")


def need_pillow():
    try:
        from PIL import Image
    except ImportError:
        raise Failure(f"Pillow is missing for {sys.executable}: apt-get install -y python3-pil")
    return Image


def run(args, stdin=None, expect_exit=0):
    result = subprocess.run([str(a) for a in args], input=stdin, capture_output=True)
    if expect_exit is not None and result.returncode != expect_exit:
        raise Failure(f"{' '.join(map(str, args))} exited {result.returncode}, "
                      f"not {expect_exit}: {result.stderr.decode(errors='replace').strip()}")
    return result


# ---- Pictures --------------------------------------------------------------
# A page is (width, height, bits): rows top first, (width + 7) // 8 bytes each,
# a 1 bit black as in PBM, the bits after the last pixel of a row 0.

def row_bytes(width):
    return (width + 7) // 8


def mask_padding(width, height, bits):
    nb = row_bytes(width)
    check(len(bits) >= nb * height, f"{len(bits)} bytes cannot hold {width}x{height} pixels")
    mask = (0xFF00 >> ((width - 1) % 8 + 1)) & 0xFF
    out = bytearray(bits[:nb * height])
    for row in range(height):
        out[row * nb + nb - 1] &= mask
    return bytes(out)


def random_row(rng, nb):
    kind = rng.randrange(4)
    if kind == 0:
        return bytes(nb)
    if kind == 1:
        return b"\xff" * nb
    if kind == 2:
        return rng.randbytes(nb)
    runs = bytearray()
    while len(runs) < nb:
        value = rng.choice((0x00, 0xFF, rng.randrange(256)))
        runs += bytes([value]) * rng.randint(1, 100)
    return bytes(runs[:nb])


def random_page(rng, width, height):
    nb = row_bytes(width)
    rows = b"".join(random_row(rng, nb) for _ in range(height))
    return (width, height, mask_padding(width, height, rows))


def sample_pages():
    """The pages every case uses. A single white pixel comes first: netpbm
    writes such a one-colour page with a palette of its own (see
    ppmtopcx_to_quire)."""
    rng = random.Random(20240613)
    pages = [(1, 1, b"\x00")]
    for width, height in [(1, 9), (7, 13), (8, 8), (9, 40), (100, 2), (2480, 3508)]:
        pages.append(random_page(rng, width, height))
    for _ in range(3):
        pages.append(random_page(rng, rng.randint(2, 1500), rng.randint(1, 200)))
    return pages


def is_one_colour(page):
    width, height, bits = page
    return mask_padding(width, height, b"\xff" * len(bits)) == bits or not any(bits)


# ---- netpbm files ----------------------------------------------------------

def pbm_bytes(page, plain=False):
    width, height, bits = page
    if not plain:
        return b"P4\n%d %d\n" % (width, height) + bits
    nb = row_bytes(width)
    lines = []
    for row in range(height):
        value = int.from_bytes(bits[row * nb:(row + 1) * nb], "big")
        lines.append(format(value, f"0{nb * 8}b")[:width])
    return b"P1\n%d %d\n" % (width, height) + "\n".join(lines).encode() + b"\n"


def parse_netpbm(data):
    """Returns (magic, width, height, raster) of a raw PBM or PPM image."""
    tokens, pos = [], 2
    magic = data[:2]
    count = 2 if magic == b"P4" else 3
    while len(tokens) < count:
        while data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#":
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
            pos += 1
        match = re.compile(rb"\d+").match(data, pos)
        check(match is not None, f"malformed netpbm header {data[:40]!r}")
        tokens.append(int(match.group()))
        pos = match.end()
    pos += 1  # the single white-space character before the raster
    check(magic in (b"P4", b"P6") and (magic == b"P4" or tokens[2] == 255),
          f"unexpected netpbm image {data[:20]!r}")
    return magic, tokens[0], tokens[1], data[pos:]


def page_of_netpbm(data):
    """The page held by a raw PBM image, or by a PPM image of black and white."""
    magic, width, height, raster = parse_netpbm(data)
    if magic == b"P4":
        return (width, height, mask_padding(width, height, raster))
    check(len(raster) >= 3 * width * height, "PPM raster is short")
    red = raster[0:3 * width * height:3]
    check(raster[1:3 * width * height:3] == red and raster[2:3 * width * height:3] == red
          and not red.translate(None, b"\x00\xff"), "PPM image holds more than black and white")
    text = red.translate(bytes.maketrans(b"\x00\xff", b"10"))
    pad = b"0" * (row_bytes(width) * 8 - width)
    bits = b"".join(int(text[row * width:(row + 1) * width] + pad, 2).to_bytes(row_bytes(width), "big")
                    for row in range(height))
    return (width, height, bits)


def compare_pages(what, expected, actual):
    check(expected[:2] == actual[:2],
          f"{what}: size {actual[0]}x{actual[1]}, expected {expected[0]}x{expected[1]}")
    if expected[2] != actual[2]:
        nb = row_bytes(expected[0])
        first = next(i for i, (a, b) in enumerate(zip(expected[2], actual[2])) if a != b)
        raise Failure(f"{what} ({expected[0]}x{expected[1]}): pixels differ first in row "
                      f"{first // nb}, byte {first % nb}: {actual[2][first]:#04x}, "
                      f"expected {expected[2][first]:#04x}")


# ---- PCX and DCX files -----------------------------------------------------

def pcx_fields(pcx):
    """The header fields that the cases look at."""
    (manufacturer, version, encoding, bits, xmin, ymin, xmax, ymax, hdpi, vdpi) = \
        struct.unpack_from("<4B6H", pcx, 0)
    planes, bytes_per_line = struct.unpack_from("<BH", pcx, 65)
    return {"bits": bits, "planes": planes, "width": xmax - xmin + 1, "height": ymax - ymin + 1,
            "dpi": (hdpi, vdpi), "bytes_per_line": bytes_per_line,
            "palette01": (tuple(pcx[16:19]), tuple(pcx[19:22]))}


def dcx_offsets(dcx):
    check(len(dcx) >= DCX_HEADER_SIZE and struct.unpack_from("<I", dcx)[0] == DCX_ID,
          "not a DCX file")
    slots = struct.unpack_from("<1024I", dcx, 4)
    return list(slots[:slots.index(0)] if 0 in slots else slots)


def dcx_pages(dcx):
    """The PCX bytes of every page, each up to the next page or the file's end."""
    offsets = dcx_offsets(dcx)
    ends = offsets[1:] + [len(dcx)]
    check(all(a < b for a, b in zip(offsets, ends)), f"page offsets not ascending: {offsets}")
    return [dcx[a:b] for a, b in zip(offsets, ends)]


def dcx_container(pcx_pages):
    offsets, position = [], DCX_HEADER_SIZE
    for pcx in pcx_pages:
        offsets.append(position)
        position += len(pcx)
    table = offsets + [0] * (1024 - len(offsets))
    return struct.pack("<I1024I", DCX_ID, *table) + b"".join(pcx_pages)


# ---- quire -----------------------------------------------------------------

class Quire:
    INFO_LINE = re.compile(
        r"(\d+) offset=(\d+) width=(\d+) height=(\d+) dpi=(\d+)x(\d+) bits=(\d+) layout=\d+x\d+ bytes=\d+")

    def __init__(self, program, work):
        self.program, self.work = program, work

    def __call__(self, *args, expect_exit=0):
        return run([self.program, *args], expect_exit=expect_exit)

    def info(self, dcx):
        lines = self("info", dcx).stdout.decode().splitlines()
        check(lines and lines[-1].startswith("total pages="), f"quire info: {lines}")
        lines = lines[:-1]
        rows = []
        for line in lines:
            match = self.INFO_LINE.fullmatch(line)
            check(match is not None, f"quire info printed {line!r}")
            rows.append(dict(zip(("page", "offset", "width", "height", "xdpi", "ydpi", "bits"),
                                 map(int, match.groups()))))
        check([r["page"] for r in rows] == list(range(len(rows))), f"quire info: {lines}")
        return rows

    def read(self, dcx, page):
        out = self.work / "quire-read.pbm"
        self("read", dcx, page, out)
        return page_of_netpbm(out.read_bytes())

    def write_sample(self, pages):
        """Writes the pages as one DCX file and returns its path: the first half
        in one write from bottom-up DIBs, the rest appended from top-down DIBs,
        one of them from a plain PBM file."""
        paths = []
        for index, page in enumerate(pages):
            path = self.work / f"source{index}.pbm"
            path.write_bytes(pbm_bytes(page, plain=index == 4))
            paths.append(path)
        dcx = self.work / "quire.dcx"
        half = len(paths) // 2
        self("write", "--dpi", "300", dcx, *paths[:half])
        self("append", "--dpi", "300", "--top-down", dcx, *paths[half:])
        check(self("count", dcx).stdout == b"%d\n" % len(pages), "quire count is wrong")
        at_once = self.work / "at-once.dcx"
        self("write", "--dpi", "300", at_once, *paths)
        check(at_once.read_bytes() == dcx.read_bytes(),
              "appending pages from top-down DIBs gives another file than one write")
        return dcx


def expect_quire_reads(quire, dcx, pages, dpi, what):
    """quire finds the pages in dcx with their size and resolution, and reads
    back the pixels of every one."""
    info = quire.info(dcx)
    check(len(info) == len(pages), f"{what}: quire sees {len(info)} pages, not {len(pages)}")
    check([r["offset"] for r in info] == dcx_offsets(dcx.read_bytes()),
          f"{what}: quire info's offsets differ from the table")
    for index, (row, page, page_dpi) in enumerate(zip(info, pages, dpi)):
        check((row["width"], row["height"], row["bits"]) == (page[0], page[1], 1),
              f"{what} page {index}: quire info {row}, expected {page[0]}x{page[1]}, 1 bit")
        check((row["xdpi"], row["ydpi"]) == page_dpi,
              f"{what} page {index}: quire reports {row['xdpi']}x{row['ydpi']} dpi, not {page_dpi}")
        compare_pages(f"{what} page {index} read by quire", page, quire.read(dcx, index))


# ---- Cases -----------------------------------------------------------------

def case_quire_to_gm(quire, pages):
    need_tool("gm")
    dcx = quire.write_sample(pages)
    lines = run(["gm", "identify", "-format", "%w %h %x %y\n", dcx]).stdout.decode().split("\n")
    lines = [line for line in lines if line]
    check(len(lines) == len(pages), f"gm identify lists {len(lines)} pages, not {len(pages)}")
    for index, (line, page) in enumerate(zip(lines, pages)):
        width, height, xdpi, ydpi = line.split()[:4]
        check((int(width), int(height)) == page[:2], f"gm identify page {index}: {line}")
        check(float(xdpi) == 300 and float(ydpi) == 300, f"gm page {index} resolution: {line}")
        gm_pbm = run(["gm", "convert", f"{dcx}[{index}]", "pbm:-"]).stdout
        compare_pages(f"page {index} read by gm", page, page_of_netpbm(gm_pbm))


def case_quire_to_pillow(quire, pages):
    Image = need_pillow()
    dcx = quire.write_sample(pages)
    with Image.open(dcx) as image:
        check(image.format == "DCX", f"Pillow opens the file as {image.format}")
        check(image.n_frames == len(pages), f"Pillow sees {image.n_frames} pages")
        for index, page in enumerate(pages):
            image.seek(index)
            check(image.mode == "1", f"Pillow page {index} has mode {image.mode}")
            check(image.info.get("dpi") == (300, 300),
                  f"Pillow page {index} resolution {image.info.get('dpi')}")
            frame = (*image.size, mask_padding(*image.size, image.tobytes("raw", "1;I")))
            compare_pages(f"page {index} read by Pillow", page, frame)


def case_quire_to_pcxtoppm(quire, pages):
    need_tool("pcxtoppm")
    dcx = quire.write_sample(pages)
    pcx_pages = dcx_pages(dcx.read_bytes())
    check(len(pcx_pages) == len(pages), f"the table lists {len(pcx_pages)} pages")
    for index, (pcx, page) in enumerate(zip(pcx_pages, pages)):
        ppm = run(["pcxtoppm"], stdin=pcx).stdout
        compare_pages(f"page {index} read by pcxtoppm", page, page_of_netpbm(ppm))


def case_gm_to_quire(quire, pages):
    need_tool("gm")
    sources = []
    for index, page in enumerate(pages):
        sources.append(quire.work / f"source{index}.pbm")
        sources[-1].write_bytes(pbm_bytes(page))
    density = ["-density", "300", "-units", "PixelsPerInch"]
    gm_dcx = quire.work / "gm.dcx"
    run(["gm", "convert", *density, *sources, gm_dcx])
    expect_quire_reads(quire, gm_dcx, pages, [(300, 300)] * len(pages), "gm's DCX")

    pcx_pages = []
    for index, source in enumerate(sources):
        pcx = quire.work / f"gm{index}.pcx"
        run(["gm", "convert", "-density", "200", "-units", "PixelsPerInch", source, pcx])
        pcx_pages.append(pcx.read_bytes())
        fields = pcx_fields(pcx_pages[-1])
        check((fields["bits"], fields["planes"]) == (1, 1), f"gm wrote {fields} for a PBM image")
    wrapped = quire.work / "gm-pcx.dcx"
    wrapped.write_bytes(dcx_container(pcx_pages))
    expect_quire_reads(quire, wrapped, pages, [(200, 200)] * len(pages), "gm's PCX")


def case_pillow_to_quire(quire, pages):
    Image = need_pillow()
    pcx_pages = []
    for index, page in enumerate(pages):
        source = quire.work / f"source{index}.pbm"
        source.write_bytes(pbm_bytes(page))
        pcx = quire.work / f"pillow{index}.pcx"
        with Image.open(source) as image:
            check(image.mode == "1", f"Pillow reads a PBM image as {image.mode}")
            image.save(pcx)
        pcx_pages.append(pcx.read_bytes())
    padded = [pcx_fields(p)["bytes_per_line"] > row_bytes(page[0]) for p, page in zip(pcx_pages, pages)]
    check(any(padded), "Pillow padded no line; the padded-line case is not covered")
    wrapped = quire.work / "pillow-pcx.dcx"
    wrapped.write_bytes(dcx_container(pcx_pages))
    # Pillow writes every PCX page at 100 dots per inch.
    expect_quire_reads(quire, wrapped, pages, [(100, 100)] * len(pages), "Pillow's PCX")


def case_ppmtopcx_to_quire(quire, pages):
    need_tool("ppmtopcx")
    need_tool("gm")
    black_white, own_palette, pcx_pages, dpi = [], [], [], []
    for index, page in enumerate(pages):
        source = quire.work / f"source{index}.pbm"
        source.write_bytes(pbm_bytes(page))
        pcx_pages.append(run(["ppmtopcx", source]).stdout)
        fields = pcx_fields(pcx_pages[-1])
        check((fields["bits"], fields["planes"]) == (1, 1), f"ppmtopcx wrote {fields}")
        # ppmtopcx stores the picture's size where the resolution goes; quire
        # reports whatever the page holds.
        dpi.append(fields["dpi"])
        if fields["palette01"] == (BLACK, WHITE):
            black_white.append(index)
        else:
            check(is_one_colour(page), f"ppmtopcx page {index} palette {fields['palette01']}")
            own_palette.append(index)
    check(own_palette, "no one-colour page: the palette case is not covered")
    wrapped = quire.work / "ppmtopcx.dcx"
    wrapped.write_bytes(dcx_container([pcx_pages[i] for i in black_white]))
    expect_quire_reads(quire, wrapped, [pages[i] for i in black_white],
                       [dpi[i] for i in black_white], "ppmtopcx's PCX")

    # A page of one colour comes with that colour as palette entry 0 and all
    # bits 0. A 1-bit page's palette is not read: quire, like gm and Pillow,
    # sees entry 0 as black, while pcxtoppm follows the palette.
    for index in own_palette:
        single = quire.work / "ppmtopcx-one-colour.dcx"
        single.write_bytes(dcx_container([pcx_pages[index]]))
        pcx = quire.work / "one-colour.pcx"
        pcx.write_bytes(pcx_pages[index])
        gm_page = page_of_netpbm(run(["gm", "convert", pcx, "pbm:-"]).stdout)
        compare_pages(f"one-colour ppmtopcx page {index}, quire against gm", gm_page,
                      quire.read(single, 0))

    # Deeper pages: quire reports their size, resolution and depth, and reading
    # one as a PBM image fails with a reason.
    source = quire.work / "source3.pbm"
    deep = [run(["ppmtopcx", option, source]).stdout for option in ("-8bit", "-24bit")]
    wrapped.write_bytes(dcx_container(deep))
    info = quire.info(wrapped)
    check(len(info) == 2, f"quire info lists {len(info)} deep pages")
    for row, pcx, depth in zip(info, deep, (8, 24)):
        fields = pcx_fields(pcx)
        check(fields["bits"] * fields["planes"] == depth, f"ppmtopcx {depth}-bit wrote {fields}")
        check((row["width"], row["height"], (row["xdpi"], row["ydpi"]), row["bits"]) ==
              (*pages[3][:2], fields["dpi"], depth), f"quire info on a {depth}-bit page: {row}")
    failed = quire("read", wrapped, 1, quire.work / "deep.pbm", expect_exit=1)
    check(b"bits per pixel" in failed.stderr, f"quire read of a 24-bit page: {failed.stderr!r}")


CASES = {name[len("case_"):]: function for name, function in globals().items()
         if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quire", required=True, help="the quire program")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="quire-interop-") as work:
        try:
            CASES[args.case](Quire(Path(args.quire).resolve(), Path(work)), sample_pages())
        except Failure as failure:
            print(f"FAIL {args.case}: {failure}", file=sys.stderr)
            return 1
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
