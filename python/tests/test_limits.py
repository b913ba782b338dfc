"""The pixel limit: an image of more pixels than max_pixels allows is refused
before its page is made, and a page that declares more is not read, as the
quire program refuses them."""

import struct

import pytest
from PIL import Image

import quire


class Rows(bytearray):
    """Rows of a bilevel buffer image, width and height set per instance."""


def rows(width, height):
    image = Rows(b"\xff" * ((width + 7) // 8 * height))
    image.width, image.height = width, height
    return image


@pytest.mark.parametrize("make", [lambda w, h: Image.new("1", (w, h), 1), rows],
                         ids=["pillow", "buffer"])
def test_a_page_above_the_limit_is_refused_and_the_limit_raises(tmp_path, make):
    path = tmp_path / "x.dcx"
    with pytest.raises(quire.QuireError,
                       match=r"image 1 cannot be a page: 40 x 25 is 1000 pixels, more than the "
                             r"limit of 999 \(max_pixels= raises it\)") as caught:
        quire.write(path, [make(8, 8), make(40, 25)], max_pixels=999)
    assert caught.value.status == -3
    assert not path.exists()
    quire.write(path, [make(8, 8), make(40, 25)], max_pixels=1000)
    assert [page.size for page in quire.read_pages(path)] == [(8, 8), (40, 25)]


def test_the_default_is_the_programs(tmp_path):
    # A buffer declaring 60000 x 60000 is refused without its rows being made.
    huge = rows(8, 1)
    huge.width, huge.height = 60000, 60000
    with pytest.raises(quire.QuireError, match="more than the limit of 1000000000"):
        quire.write(tmp_path / "x.dcx", [huge])
    assert list(tmp_path.iterdir()) == []


def test_pillow_save_takes_the_option(tmp_path):
    image = Image.new("1", (40, 25), 1)
    with pytest.raises(quire.QuireError, match="limit of 999"):
        image.save(tmp_path / "x.dcx", max_pixels=999)
    image.save(tmp_path / "x.dcx", max_pixels=1000)
    assert quire.count(tmp_path / "x.dcx") == 1


@pytest.mark.parametrize("value", [0, 2**32 + 1, -1, 1.5, "many", True])
def test_bad_limits_raise_before_any_file_is_touched(tmp_path, value):
    with pytest.raises(ValueError, match="max_pixels is 1 to 4294967296"):
        quire.write(tmp_path / "x.dcx", [Image.new("1", (4, 4))], max_pixels=value)
    assert list(tmp_path.iterdir()) == []


def claiming_dcx(width, height):
    """A DCX file of one 8-bit page whose header declares width x height and
    whose codes give a few bytes: the reader would make the whole image."""
    table = bytearray(4100)
    struct.pack_into("<II", table, 0, 987654321, 4100)
    header = bytearray(128)
    header[0:4] = bytes([10, 5, 1, 8])
    struct.pack_into("<HHHHHH", header, 4, 0, 0, width - 1, height - 1, 200, 200)
    header[65] = 1
    struct.pack_into("<H", header, 66, width)
    return bytes(table) + bytes(header) + bytes([0xC1, 0x80]) * 10


def test_a_read_of_a_page_above_the_limit_is_refused_and_the_limit_raises():
    # 4,248 bytes declaring 40000 x 40000: 1.6 GB of image, 4.6 GB read.
    huge = claiming_dcx(40000, 40000)
    for read in (lambda **kw: quire.read_page(huge, 0, **kw),
                 lambda **kw: next(quire.read_pages(huge, **kw))):
        with pytest.raises(quire.QuireFileError,
                           match=r"40000 x 40000 is 1600000000 pixels, more than the limit of "
                                 r"1000000000 \(max_pixels= raises it\)"):
            read()
    small = claiming_dcx(40, 25)
    with pytest.raises(quire.QuireFileError, match="more than the limit of 999"):
        quire.read_page(small, 0, max_pixels=999)
    assert quire.read_page(small, 0, max_pixels=1000).size == (40, 25)
    with pytest.raises(ValueError, match="max_pixels is 1 to"):
        quire.read_pages(small, max_pixels=0)
