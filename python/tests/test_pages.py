"""Writing pages and reading them back: sizes, resolutions, appending, the
two kinds of image, conversion, counting and the log."""

import io
import logging
import struct

import pytest
from PIL import Image

import quire
from support import assert_same_pixels, dcx_offsets, random_page

# (width, height, dpi): widths around the byte and the 4-byte row boundaries,
# the largest pages in each direction and the ends of the resolution field.
SIZES = [
    (1, 1, 300),
    (7, 3, (200, 100)),
    (8, 8, 72),
    (31, 5, 96),
    (32, 2, 600),
    (33, 9, (204, 196)),
    (1728, 40, (204, 98)),
    (65536, 2, 1),
    (2, 65536, 65535),
]


def test_pages_of_every_size_and_resolution_read_back_exactly(tmp_path, rng):
    pages = [random_page(rng, w, h) for w, h, _ in SIZES]
    path = tmp_path / "sizes.dcx"
    for page, (_, _, dpi) in zip(pages, SIZES):
        page.info["dpi"] = dpi if isinstance(dpi, tuple) else (dpi, dpi)
    quire.write(path, pages)

    assert quire.count(path) == len(SIZES)
    for index, (page, back) in enumerate(zip(pages, quire.read_pages(path))):
        assert_same_pixels(page, back, f"page {index}")
        assert back.info["dpi"] == page.info["dpi"]
    assert_same_pixels(pages[3], quire.read_page(str(path), 3))


def dcx_of_pillow_pcx(image):
    """A one-page DCX file of the PCX page Pillow writes for image."""
    pcx = bytearray()
    with io.BytesIO() as out:
        image.save(out, "PCX")
        pcx += out.getvalue()
    pcx[12:16] = bytes(4)  # no resolution (Pillow writes 100 dpi)
    return struct.pack("<II", 987654321, 4100) + bytes(4092) + pcx


def test_grey_palette_and_colour_pages_come_back_in_their_modes(tmp_path, rng):
    grey = Image.frombytes("L", (37, 11), rng.randbytes(37 * 11))
    palette = grey.quantize(5)  # a palette of its own after the codes
    colour = Image.merge("RGB", [grey, grey.rotate(180), grey.transpose(Image.FLIP_LEFT_RIGHT)])
    for image, mode in ((grey, "L"), (palette, "P"), (colour, "RGB")):
        path = tmp_path / f"{mode}.dcx"
        path.write_bytes(dcx_of_pillow_pcx(image))
        back = quire.read_page(path, 0)
        assert back.mode == mode
        assert back.convert("RGB").tobytes() == image.convert("RGB").tobytes(), mode
        assert "dpi" not in back.info  # 0: unknown


def test_dpi_argument_over_image_resolution_over_default(tmp_path):
    page = Image.new("1", (16, 4), 1)
    with_info = page.copy()
    with_info.info["dpi"] = (150.2, 149.6)
    path = tmp_path / "dpi.dcx"
    quire.write(path, [page, with_info])
    assert [p.info["dpi"] for p in quire.read_pages(path)] == [quire.DEFAULT_DPI, (150, 150)]
    assert quire.DEFAULT_DPI == (200, 200)
    quire.write(path, [page, with_info], dpi=(400, 200))
    assert [p.info["dpi"] for p in quire.read_pages(path)] == [(400, 200), (400, 200)]
    unknown = page.copy()
    unknown.info["dpi"] = (0, 0)  # as Pillow reads a page without one
    quire.write(path, [unknown])
    assert [p.info["dpi"] for p in quire.read_pages(path)] == [quire.DEFAULT_DPI]


def test_append_keeps_the_old_pages_byte_for_byte(tmp_path, rng):
    old = [random_page(rng, 50, 20), random_page(rng, 9, 70)]
    new = [random_page(rng, 123, 4), random_page(rng, 64, 64), random_page(rng, 1, 1)]
    path = tmp_path / "grow.dcx"
    quire.write(path, old, dpi=300)
    before = path.read_bytes()
    quire.write(path, new, append=True)
    after = path.read_bytes()

    assert after[4100:len(before)] == before[4100:]
    assert dcx_offsets(after)[:2] == dcx_offsets(before)
    assert quire.count(path) == 5
    for index, (page, back) in enumerate(zip(old + new, quire.read_pages(path))):
        assert_same_pixels(page, back, f"page {index}")
    assert [p.info["dpi"] for p in quire.read_pages(path)] == [(300, 300)] * 2 + [(200, 200)] * 3


def test_append_to_a_missing_file_creates_it(tmp_path):
    path = tmp_path / "new.dcx"
    quire.write(path, Image.new("1", (5, 5)), append=True)
    assert quire.count(path) == 1


def test_no_images_are_an_error_that_touches_no_file(tmp_path):
    path = tmp_path / "empty.dcx"
    with pytest.raises(quire.QuireError, match="no images to write"):
        quire.write(path, [])
    assert not path.exists()
    quire.write(path, [Image.new("1", (8, 8), 1)])
    before = path.read_bytes()
    with pytest.raises(quire.QuireError, match="no images to write"):
        quire.write(path, iter(()), append=True)
    assert path.read_bytes() == before


class Rows(bytearray):
    """An image as a buffer plus its size, as other libraries hand them over."""


def buffer_image(data, width, height, **extra):
    rows = Rows(data)
    rows.width, rows.height = width, height
    rows.__dict__.update(extra)
    return rows


def padded_rows(image):
    width = image.size[0]
    stride = (width + 31) // 32 * 4
    return image.tobytes("raw", "1", stride, 1)


def test_buffers_of_packed_or_padded_rows_are_pages(tmp_path, rng):
    a, b = random_page(rng, 37, 11), random_page(rng, 64, 3)
    path = tmp_path / "buffers.dcx"
    quire.write(path, [buffer_image(a.tobytes(), 37, 11, dpi=(204, 98)),
                       buffer_image(padded_rows(a), 37, 11),
                       buffer_image(b.tobytes(), 64, 3, dpi=100)])
    back = list(quire.read_pages(path))
    for page, got in zip([a, a, b], back):
        assert_same_pixels(page, got)
    assert [p.info["dpi"] for p in back] == [(204, 98), quire.DEFAULT_DPI, (100, 100)]


def test_threshold_converts_other_modes_only_when_asked(tmp_path):
    gray = Image.linear_gradient("L").resize((64, 16))
    colour = Image.merge("RGB", [gray, gray, gray])
    path = tmp_path / "converted.dcx"
    quire.write(path, [gray, colour], threshold=100)
    expected = gray.point(lambda v: 255 if v >= 100 else 0).convert("1", dither=Image.NONE)
    for back in quire.read_pages(path):
        assert_same_pixels(expected, back)

    quire.write(path, [gray], threshold="dither")
    assert_same_pixels(gray.convert("1"), quire.read_page(path, 0))

    # A bilevel image is taken as it is, threshold or not.
    bilevel = gray.convert("1")
    quire.write(path, [bilevel], threshold=255)
    assert_same_pixels(bilevel, quire.read_page(path, 0))


def test_count_buffer_reads_a_table_in_memory(tmp_path):
    path = tmp_path / "three.dcx"
    quire.write(path, [Image.new("1", (8, 8))] * 3)
    data = path.read_bytes()
    assert quire.count_buffer(data) == 3
    assert quire.count_buffer(bytearray(data[:4100])) == 3
    assert quire.count_buffer(memoryview(data)[:4100]) == 3


def test_version_is_the_libraries():
    assert quire.version() == 113


def test_log_lines_reach_the_logger_quire(tmp_path, caplog):
    path = tmp_path / "logged.dcx"
    with caplog.at_level(logging.DEBUG, logger="quire"):
        quire.write(path, [Image.new("1", (8, 8))])
    lines = [r.getMessage() for r in caplog.records if r.name == "quire"]
    assert lines[:2] == ["BeginMultipageFile", "BmiWritePage..."]
    assert lines[-2:] == ["EndMultipageFile", " => 0"]
    assert all(r.levelno == logging.DEBUG for r in caplog.records if r.name == "quire")


def test_a_log_handler_may_use_the_package(tmp_path):
    path = tmp_path / "reentrant.dcx"
    quire.write(path, [Image.new("1", (8, 8))])
    counts = []

    class Counting(logging.Handler):
        def emit(self, record):
            counts.append(quire.count(path))

    logger = logging.getLogger("quire")
    handler = Counting()
    logger.addHandler(handler)
    logger.setLevel(logging.DEBUG)
    try:
        quire.read_page(path, 0)  # logs nothing
        quire.write(tmp_path / "other.dcx", [Image.new("1", (8, 8))])
    finally:
        logger.removeHandler(handler)
        logger.setLevel(logging.NOTSET)
    assert len(counts) >= 4 and set(counts) == {1}  # Begin, a page, End and its result
