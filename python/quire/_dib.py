"""Images as packed 1-bit DIBs, the form in which libquire takes and returns
pages.

A DIB is its 40-byte header, a colour table and rows padded to 4 bytes. In a
1-bit DIB of the library's a set bit is white, as in Pillow's mode "1", so the
bits pass between the two unchanged; the table written here says so too
(entry 0 black, entry 1 white).
"""

import ctypes
import numbers
import operator
import struct
import sys

from ._errors import QuireError

HEADER = struct.Struct("<IiiHHIIiiII")
BLACK_WHITE = bytes((0, 0, 0, 0, 255, 255, 255, 0))
BI_BITFIELDS = 3
MAX_EXTENT = 65536  # a PCX page's window is 16 bits each way
MAX_DPI = 65535  # the page's resolution fields are 16 bits
DEFAULT_DPI = (200, 200)  # see quire.DEFAULT_DPI
# The quire program's default --max-pixels: A0 at 600 dpi (558 million) passes.
DEFAULT_MAX_PIXELS = 1_000_000_000


def dib_stride(width):
    return (width + 31) // 32 * 4


def packed_stride(width):
    return (width + 7) // 8


def pels_per_metre(dpi):
    return int(dpi * 39.37007874015748 + 0.5)


def dpi_from(pels_per_metre_value):
    return int(pels_per_metre_value * 0.0254 + 0.5)


def resolution(value, what):
    """(x, y) dots per inch from a number or a pair, checked: 1 to 65535, as
    the quire program takes them (0 is no resolution, but unknown)."""
    if isinstance(value, numbers.Real):
        pair = (value, value)
    elif isinstance(value, (tuple, list)):
        pair = tuple(value)
    else:
        raise TypeError(f"{what}: a dpi is a number or an (x, y) pair, not {value!r}")
    if len(pair) != 2:
        raise ValueError(f"{what}: a dpi is a number or an (x, y) pair, not {value!r}")
    for dpi in pair:
        if isinstance(dpi, bool) or not isinstance(dpi, numbers.Real):
            raise TypeError(f"{what}: a dpi is a number, not {dpi!r}")
        if not 1 <= dpi <= MAX_DPI:
            raise ValueError(f"{what}: dpi {dpi!r} is outside 1 to {MAX_DPI}")
    return pair


def own_resolution(value, what):
    """An image's own resolution, checked, or the default where it has none:
    no value, or 0 (unknown) either way, as Pillow reads some files."""
    if value is None:
        return DEFAULT_DPI
    pair = value if isinstance(value, (tuple, list)) else (value, value)
    if len(pair) == 2 and all(isinstance(v, numbers.Real) and v == 0 for v in pair):
        return DEFAULT_DPI
    return resolution(value, what)


def threshold_table(threshold):
    """Pillow's point() table for a threshold: pixels at or above it white."""
    if threshold == "dither":
        return None
    if isinstance(threshold, bool) or not isinstance(threshold, int) \
            or not 0 <= threshold <= 255:
        raise ValueError(f'threshold is 0 to 255 or "dither", not {threshold!r}')
    return [0] * threshold + [255] * (256 - threshold)


class Page:
    """One image checked for writing; its DIB is made when it is written."""

    def __init__(self, width, height, dpi, make_rows):
        self.width = width
        self.height = height
        self.dpi = dpi
        self._make_rows = make_rows

    def dib(self):
        """The packed DIB, top row first."""
        rows = self._make_rows()
        header = HEADER.pack(HEADER.size, self.width, -self.height, 1, 1, 0, len(rows),
                             pels_per_metre(self.dpi[0]), pels_per_metre(self.dpi[1]), 2, 0)
        return header + BLACK_WHITE + rows


def _pillow_image_class():
    # An image of Pillow's can only come from a program that imported it.
    module = sys.modules.get("PIL.Image")
    return module.Image if module is not None else None


def _unusable(index, reason):
    return QuireError(f"image {index} cannot be a page: {reason}", status=-3)


def max_pixels_of(value):
    """The pixel limit asked for: None for the default, else 1 to 2**32."""
    if value is None:
        return DEFAULT_MAX_PIXELS
    if isinstance(value, bool) or not isinstance(value, int) \
            or not 0 < value <= MAX_EXTENT * MAX_EXTENT:
        raise ValueError(f"max_pixels is 1 to {MAX_EXTENT * MAX_EXTENT}, not {value!r}")
    return value


def _check_size(index, width, height, max_pixels):
    if not (0 < width <= MAX_EXTENT and 0 < height <= MAX_EXTENT):
        raise _unusable(index, f"{width} x {height} pixels; a page has 1 to {MAX_EXTENT} "
                               f"in each direction")
    if width * height > max_pixels:
        raise _unusable(index, f"{width} x {height} is {width * height} pixels, more than the "
                               f"limit of {max_pixels} (max_pixels= raises it)")


def _pillow_page(index, image, dpi, threshold, max_pixels):
    if image.mode == "1":
        bilevel = lambda: image
    elif threshold is None:
        raise _unusable(index, f'mode "{image.mode}" is not bilevel; pass threshold= (0 to 255, '
                               f'or "dither" for Pillow\'s dithering) to convert it')
    else:
        table = threshold_table(threshold)
        if table is None:
            bilevel = lambda: image.convert("1")
        else:
            bilevel = lambda: image.convert("L").point(table, "1")
    width, height = image.size
    _check_size(index, width, height, max_pixels)
    if dpi is None:
        dpi = own_resolution(image.info.get("dpi"), f"image {index} info['dpi']")
    stride = dib_stride(width)
    return Page(width, height, dpi, lambda: bilevel().tobytes("raw", "1", stride, 1))


def _buffer_page(index, source, dpi, max_pixels):
    try:
        width = operator.index(source.width)
        height = operator.index(source.height)
        view = memoryview(source)
    except (AttributeError, TypeError):
        raise TypeError(f"image {index} is neither a Pillow image nor a buffer with width and "
                        f"height: {type(source).__name__}") from None
    _check_size(index, width, height, max_pixels)
    if dpi is None:
        dpi = own_resolution(getattr(source, "dpi", None), f"image {index} dpi")
    packed, padded = packed_stride(width), dib_stride(width)
    if view.nbytes not in (height * packed, height * padded):
        raise _unusable(index, f"{view.nbytes} bytes for {height} rows of {width} pixels; "
                               f"the rows take {packed} bytes each, or {padded} padded to 4")

    def rows():
        data = view.tobytes()
        if len(data) == height * padded:
            return data
        pad = bytes(padded - packed)
        return b"".join(data[i:i + packed] + pad for i in range(0, len(data), packed))

    return Page(width, height, dpi, rows)


def page_of(index, image, dpi, threshold, max_pixels):
    """A Page for one image given to write(), checked; raises QuireError
    (status -3) for an image that cannot be a page, or is above max_pixels."""
    pillow_image = _pillow_image_class()
    if pillow_image is not None and isinstance(image, pillow_image):
        return _pillow_page(index, image, dpi, threshold, max_pixels)
    return _buffer_page(index, image, dpi, max_pixels)


def _planes_of(pixels, stride, rows, width, planes):
    """The plane lines of every row, one bytes object a plane, rows in order."""
    return [b"".join(pixels[r * stride + p * width:r * stride + (p + 1) * width]
                     for r in range(rows)) for p in range(planes)]


def picture(pixels, width, rows, stride, order, bits, layout):
    """The Pillow image of a DIB's pixels, by the page's layout (bits per
    plane, planes, palette or None)."""
    from PIL import Image

    plane_bits, planes, palette = layout
    if bits == 1:
        return Image.frombytes("1", (width, rows), pixels, "raw", "1", stride, order)
    if bits in (4, 8) and planes == 1 and plane_bits == bits:
        image = Image.frombytes("L", (width, rows), pixels, "raw", "L;4" if bits == 4 else "L",
                                stride, order)
        if palette is not None:
            image = Image.frombytes("P", (width, rows), pixels, "raw", "P", stride, order)
            image.putpalette(palette)
        return image
    if bits == 24 and planes == 3 and plane_bits == 8:
        if order < 0:  # bottom-up: the top row last
            pixels = b"".join(pixels[r * stride:(r + 1) * stride] for r in reversed(range(rows)))
        bands = [Image.frombytes("L", (width, rows), plane)
                 for plane in _planes_of(pixels, stride, rows, width, 3)]
        return Image.merge("RGB", bands)
    raise ValueError(f"the page holds {plane_bits} bits x {planes} planes; pages of 1, 4 or 8 "
                     f"bits in one plane and of 8 bits in three planes are read")


def image_of_block(lib, handle, layout):
    """The Pillow image of the DIB in a block the library returned: mode "1"
    for a bilevel page, "L" or "P" for grey and palette pages, "RGB" for
    colour pages, as layout (see picture) describes the page. Raises
    ValueError for a DIB that is not whole or of another kind."""
    from PIL import Image

    size = lib.GlobalSize(handle)
    address = lib.GlobalLock(handle)
    if not address:
        raise ValueError("the page's memory block cannot be locked")
    try:
        if size < HEADER.size:
            raise ValueError(f"the page's DIB is {size} bytes, shorter than its header")
        (header_size, width, height, _, bits, compression, _, x_ppm, y_ppm, colours,
         _) = HEADER.unpack(ctypes.string_at(address, HEADER.size))
        if bits not in (1, 4, 8, 24):
            raise ValueError(f"the page has {bits} bits per pixel; pages of 1, 4, 8 and 24 "
                             f"bits are read")
        table = 12 if compression & 0xFF == BI_BITFIELDS else \
            4 * (colours or (1 << bits)) if bits <= 8 else 0
        stride, rows = (max(width, 0) * bits + 31) // 32 * 4, abs(height)
        start = header_size + table
        if width < 0 or header_size < HEADER.size or start + stride * rows > size:
            raise ValueError("the page's DIB is not whole")
        pixels = ctypes.string_at(address + start, stride * rows)
    finally:
        lib.GlobalUnlock(handle)
    if width == 0 or rows == 0:
        image = Image.new("1", (width, rows))
    else:
        image = picture(pixels, width, rows, stride, -1 if height > 0 else 1, bits, layout)
    dpi = (dpi_from(x_ppm), dpi_from(y_ppm))
    if all(dpi):  # 0 is an unknown resolution
        image.info["dpi"] = dpi
    return image
