"""Pages stored uncompressed (PCX encoding 0), as GraphicsMagick writes DCX
files: read as the quire program reads them, and refused with its reasons
when they do not hold what their headers say."""

import os
import shutil
import struct
import subprocess

import pytest
from PIL import Image

import quire
from support import DCX_ID

PROGRAM = os.environ.get("QUIRE_PROGRAM")


def gm(*args, cwd):
    if shutil.which("gm") is None:
        pytest.fail("GraphicsMagick is missing: apt-get install -y graphicsmagick")
    subprocess.run(["gm", *map(str, args)], check=True, capture_output=True, cwd=cwd)


def originals(rng):
    bilevel = Image.frombytes("1", (37, 11), rng.randbytes(5 * 11))
    grey = Image.frombytes("L", (13, 7), rng.randbytes(13 * 7))
    colour = Image.merge("RGB", [grey, grey.rotate(180), grey.transpose(Image.FLIP_LEFT_RIGHT)])
    return {"bilevel": (bilevel, ["-monochrome"]), "grey": (grey, []), "colour": (colour, [])}


def first_page_header(data):
    offset = struct.unpack_from("<I", data, 4)[0]
    return offset, data[offset:offset + 128]


@pytest.mark.parametrize("kind, mode", [("bilevel", "1"), ("grey", "L"), ("colour", "RGB")])
def test_graphicsmagicks_uncompressed_pages_read_as_written(tmp_path, rng, kind, mode):
    image, options = originals(rng)[kind]
    image.save(tmp_path / "in.png")
    gm("convert", "in.png", *options, "gm.dcx", cwd=tmp_path)
    data = (tmp_path / "gm.dcx").read_bytes()
    assert first_page_header(data)[1][2] == 0, "gm wrote a run-length coded page"

    for source in (tmp_path / "gm.dcx", data):
        back = quire.read_page(source, 0, strict=True)
        assert back.mode == mode
        assert back.tobytes() == image.tobytes()
    assert [p.size for p in quire.read_pages(tmp_path / "gm.dcx")] == [image.size]
    if PROGRAM:  # and as the program reads it
        subprocess.run([PROGRAM, "read", "gm.dcx", "0", "out.png"], check=True, cwd=tmp_path)
        with Image.open(tmp_path / "out.png") as read:
            assert read.convert(mode).tobytes() == back.tobytes()


def stored_dcx(width, height, bits, planes, bytes_per_line, rows):
    header = bytearray(128)
    header[0:4] = bytes((10, 5, 0, bits))
    xmin = 0 if width > 0 else 1 - width  # a window of no pixels runs backwards
    struct.pack_into("<6H", header, 4, xmin, 0, xmin + width - 1, height - 1, 300, 200)
    header[65] = planes
    struct.pack_into("<H", header, 66, bytes_per_line)
    return struct.pack("<II", DCX_ID, 4100) + bytes(4092) + bytes(header) + rows


def test_lines_padded_beyond_the_pixels_and_the_resolution_are_taken():
    rows = b"".join(bytes([0b10100000 | n, 0xEE, 0xEE]) for n in range(3))  # 1 byte + 2 padding
    page = quire.read_page(stored_dcx(4, 3, 1, 1, 3, rows), 0)
    assert page.size == (4, 3)
    assert page.tobytes() == bytes([0b10100000, 0b10100000, 0b10100000])
    assert page.info["dpi"] == (300, 200)


# (case, header fields, bytes of rows, words of the error)
HOSTILE = [
    ("rows cut off", (40, 10, 1, 1, 5), 49, "cut off: its rows need 50 bytes, the file holds 49"),
    ("lines too short", (40, 10, 1, 1, 4), 40, "its lines of 4 bytes are too short for 40 pixels"),
    ("no layout of PCX", (8, 2, 3, 1, 3), 6, "its layout of 3 bits x 1 planes"),
    ("no picture for it", (8, 2, 1, 4, 1), 8, "1 bits x 4 planes"),
    ("a window of no pixels", (0, 2, 1, 1, 1), 8, "its window holds no pixels"),
    ("huge and nearly empty", (65535, 65536, 8, 4, 65535), 10,
     "cut off: its rows need 17179607040 bytes, the file holds 10"),
]


@pytest.mark.parametrize("case, fields, size, words", HOSTILE, ids=[c[0] for c in HOSTILE])
def test_stored_pages_that_do_not_hold_their_rows_are_refused(case, fields, size, words):
    with pytest.raises(quire.QuireFileError, match=words) as caught:
        quire.read_page(stored_dcx(*fields, bytes(size)), 0)
    assert "cannot read page 0" in str(caught.value)
