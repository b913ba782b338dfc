"""The pixel limit: an image of more pixels than max_pixels allows is refused
before its page is made, as the quire program refuses it."""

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
