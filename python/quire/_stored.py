"""Pages stored uncompressed (PCX encoding 0, as GraphicsMagick writes them),
which libquire does not read: each row's plane lines as they are,
BytesPerLine bytes each. They are read here, as the quire program reads them,
with the same tests: every size comes from a hostile file, and nothing is
read beyond the bytes the page actually holds.
"""

import struct

from . import _dib

HEADER_BYTES = 128
STORED = 0  # the encoding byte of a page stored uncompressed
PALETTE_MARK = 0x0C
PALETTE_BYTES = 1 + 768
GREY_RAMP = bytes(i for i in range(256) for _ in range(3))
_WINDOW = struct.Struct("<HHHHHH")  # Xmin, Ymin, Xmax, Ymax, HDpi, VDpi at offset 4
_MAX_SIDE = 65536


def is_stored(header):
    """True for a whole PCX header whose page is stored uncompressed."""
    return len(header) >= HEADER_BYTES and header[0] == 10 and header[2] == STORED


def _problem(width, height, bits, planes, bytes_per_line, available):
    """Why the page cannot be read, or None: the program's tests, in its words."""
    if not (1 <= width <= _MAX_SIDE and 1 <= height <= _MAX_SIDE):
        return "its window holds no pixels"
    if bits not in (1, 2, 4, 8) or not 1 <= planes <= 4:
        return f"its layout of {bits} bits x {planes} planes is not one PCX pages have"
    if bytes_per_line < (bits * width + 7) // 8:
        return f"its lines of {bytes_per_line} bytes are too short for {width} pixels"
    need = bytes_per_line * planes * height
    if need > available:
        return f"cut off: its rows need {need} bytes, the file holds {available}"
    return None


def read_stored(source, offset, header):
    """The Pillow image of the uncompressed page at offset of the Source,
    whose 128-byte header is given, in the modes the library's pages come
    in; raises ValueError with the reason for a page that cannot be read."""
    from PIL import Image

    xmin, ymin, xmax, ymax, x_dpi, y_dpi = _WINDOW.unpack_from(header, 4)
    bits, planes = header[3], header[65]
    bytes_per_line = int.from_bytes(header[66:68], "little")
    width, height = xmax - xmin + 1, ymax - ymin + 1
    available = max(source.size - offset - HEADER_BYTES, 0)
    problem = _problem(width, height, bits, planes, bytes_per_line, available)
    if problem is not None:
        raise ValueError(problem)
    line = (bits * width + 7) // 8
    stored = bytes_per_line * planes * height
    rows = source.pread(offset + HEADER_BYTES, stored)
    if len(rows) < stored:
        raise ValueError("cut off: the file was cut short while it was read")
    palette = None
    if (bits, planes) == (8, 1):
        after = source.pread(offset + HEADER_BYTES + stored, PALETTE_BYTES)
        if len(after) == PALETTE_BYTES and after[0] == PALETTE_MARK and after[1:] != GREY_RAMP:
            palette = after[1:]
    if planes == 3 and bits == 8:
        stride = bytes_per_line * 3
        bands = [Image.frombytes("L", (width, height),
                                 b"".join(rows[r * stride + p * bytes_per_line:
                                               r * stride + p * bytes_per_line + line]
                                          for r in range(height))) for p in range(3)]
        image = Image.merge("RGB", bands)
    elif planes == 1 and bits in (1, 4, 8):
        image = _dib.picture(rows, width, height, bytes_per_line, 1, bits, (bits, 1, palette))
    else:
        raise ValueError(f"the page holds {bits} bits x {planes} planes; pages of 1, 4 or 8 "
                         f"bits in one plane and of 8 bits in three planes are read")
    if x_dpi and y_dpi:
        image.info["dpi"] = (x_dpi, y_dpi)
    return image
