"""Bilevel images as pages of DCX files, through libquire.

    quire.write(target, images, *, dpi=None, append=False, threshold=None, max_pixels=None,
                force=False, wait=5.0)
    quire.read_page(source, index, *, strict=False, max_pixels=None)
                                 -> PIL.Image.Image ("1", "L", "P" or "RGB")
    quire.read_pages(source, *, strict=False, max_pixels=None) -> every page, in order
    quire.count(source)          -> number of pages
    quire.count_buffer(data)     -> number of pages listed by a DCX table in memory
    quire.page_text(path, index, lang="eng") -> PageText(text, words): the page's
                                 recognised text, by the quire program (see _text.py)

A source is a path (str or os.PathLike), a bytes-like object holding a DCX
file (bytes, bytearray, memoryview), or a readable binary file object, read
from where it stands; a target is a path (str, bytes or os.PathLike) or a
writable binary file object. A call reads one version of its file: it is
opened once, and every page comes from that open file (see _source).
    quire.version()              -> the library's version, 113 for 1.13
    quire.__version__            -> the package's, the library's release: "1.13.0.1"

Failures raise QuireError; those about a file raise QuireFileError, which is
also an OSError (QuireFileNotFoundError, also a FileNotFoundError, for a
missing file); a page the file does not hold raises QuireIndexError, also an
IndexError. The library's log goes to the logger "quire" at debug level.
Calls are serialised with a lock, so the package may be used from several
threads. Importing the package also registers DCX saving with Pillow (see
quire.pillow).
"""

from __future__ import annotations

import operator
import os
import struct
from typing import IO, TYPE_CHECKING, Any, Iterable, Iterator, Optional, Protocol, SupportsIndex, \
    Tuple, Union

from . import _codes, _dib, _source, _stored, _target
from ._errors import QuireError, QuireFileError, QuireFileNotFoundError, QuireIndexError, \
    file_error
from ._library import errno_after, library, session
from ._text import PageText, Word, page_text
# QUIRE_VERSION_STRING of quire.h, written into the package when it is built.
from ._version import __version__

__all__ = ["DEFAULT_DPI", "PageText", "QuireError", "QuireFileError", "QuireFileNotFoundError",
           "QuireIndexError", "Word", "count", "count_buffer", "page_text", "read_page",
           "read_pages", "version", "write"]

if TYPE_CHECKING:
    from PIL import Image

# A file name, as open() takes it.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# What the reading calls take: a path, the file's bytes, or a file object.
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview,
               IO[bytes]]
# What write takes: a path or a file object.
Target = Union[PathArg, IO[bytes]]


class Bitmap(Protocol):
    """An image that is not Pillow's: an object with the buffer protocol
    holding the rows (see write), with these attributes and, optionally, a
    dpi."""

    width: int
    height: int


Images = Union["Image.Image", Bitmap, Iterable[Union["Image.Image", Bitmap]]]
Resolution = Union[float, Tuple[float, float]]

DCX_HEADER_SIZE = 4100
# The resolution of a page whose image has none, the same as the quire
# program's: DCX is the fax container, and fax pages are about 200 dpi
# (204 x 196 fine, a 1728-pixel line 8.5 inches wide).
DEFAULT_DPI = _dib.DEFAULT_DPI


def version() -> int:
    """The library's version number: 113 for 1.13."""
    return library().QUIRE_Version()


def _page_count(source, what, status=None):
    pages = library().QUIRE_CountPagesInBuffer(source.table, len(source.table))
    if pages < 0:
        raise _source.not_dcx(source, what, status)
    return pages


def count(source: Source) -> int:
    """The number of pages of the DCX file source (see the module's comment)."""
    # The counter touches no shared state and logs nothing: no lock needed.
    with _source.open_source(source, status=-1) as opened:
        return _page_count(opened, "count the pages of", -1)


def count_buffer(data: Union[bytes, bytearray, memoryview]) -> int:
    """The number of pages listed by the DCX table at the start of data, a
    bytes-like object holding at least its 4100 bytes."""
    view = memoryview(data)
    size = view.nbytes
    table = view.tobytes()[:DCX_HEADER_SIZE] if not view.c_contiguous \
        else view.cast("B")[:DCX_HEADER_SIZE].tobytes()
    pages = library().QUIRE_CountPagesInBuffer(table, len(table))
    if pages < 0:
        cause = (f"{size} bytes, fewer than a table's {DCX_HEADER_SIZE}" if size < DCX_HEADER_SIZE
                 else "not a DCX table")
        raise QuireError(f"cannot count the pages in the buffer (status {pages}): {cause}",
                         status=pages)
    return pages


def _damaged(source, index, image, log, what):
    error = QuireFileError(f"page {index} of {source.shown} is damaged: {what}; its rows decoded "
                           f"as far as they could are in .image", filename=source.filename,
                           log=log)
    error.image = image
    return error


def _page_layout(source, offset, header):
    """(bits per plane, planes, palette or None) of a page, from its header,
    and for a page of 8 bits in one plane the 256-colour palette that other
    writers put after its codes, when it is not the grey ramp."""
    if len(header) < 128:
        return 0, 0, None
    if (header[3], header[65]) != (8, 1):
        return header[3], header[65], None
    _, codes_end = _codes.page_codes(source, offset)
    palette = source.pread(codes_end, _stored.PALETTE_BYTES)
    if palette[:1] != b"\x0c" or len(palette) != _stored.PALETTE_BYTES or \
            palette[1:] == _stored.GREY_RAMP:
        return 8, 1, None
    return 8, 1, palette[1:]


def _library_page(source, index, offset, header):
    """(image, log) of a run-length coded page, read by the library."""
    with session() as (lib, log):
        lib.QUIRE_SelectPageToRead(index)
        handle, errno = errno_after(lib.QUIRE_DibFromFile, source.name)
        if not handle:
            raise file_error(f"cannot read page {index} of {source.shown}: "
                             f"{_target.reason(log, errno)}", filename=source.filename, log=log,
                             errno=errno)
        problem = None
        try:
            image = _dib.image_of_block(lib, handle, _page_layout(source, offset, header))
        except ValueError as error:
            problem = str(error)
        finally:
            released = not lib.GlobalFree(handle)
        if not released:
            raise QuireError(f"the block of page {index} of {source.shown} could not be released")
        if problem is not None:
            raise QuireFileError(f"cannot read page {index} of {source.shown}: {problem}",
                                 filename=source.filename, log=log)
        return image, tuple(log)


def _above_the_limit(header, max_pixels):
    """Why a run-length coded page whose header declares more pixels than
    max_pixels is not read (the library makes its DIB before a row is
    decoded, whatever few bytes the file holds), as the quire program refuses
    it; else None."""
    if len(header) < 128 or header[0] != 10:
        return None  # the reader says what is wrong
    xmin, ymin, xmax, ymax = struct.unpack_from("<HHHH", header, 4)
    width, height = xmax - xmin + 1, ymax - ymin + 1
    if width < 1 or height < 1 or width * height <= max_pixels:
        return None
    return (f"{width} x {height} is {width * height} pixels, more than the limit of "
            f"{max_pixels} (max_pixels= raises it)")


def _read_page(source, index, strict, max_pixels=_dib.DEFAULT_MAX_PIXELS):
    pages = _page_count(source, f"read page {index} of")
    if not 0 <= index < pages:
        last = f" (0 to {pages - 1})" if pages else ""
        raise QuireIndexError(f"{source.shown} has no page {index}: it holds {pages} "
                              f"page{'' if pages == 1 else 's'}{last}", pages=pages,
                              filename=source.filename)
    offset = source.offset_of(index)
    header = source.pread(offset, 128)
    # A page stored uncompressed is read from the bytes it holds, no more.
    above = None if _stored.is_stored(header) else _above_the_limit(header, max_pixels)
    if above is not None:
        raise QuireFileError(f"cannot read page {index} of {source.shown}: {above}",
                             filename=source.filename)
    try:
        if _stored.is_stored(header):
            image, log = _stored.read_stored(source, offset, header), ()
        else:
            image, log = _library_page(source, index, offset, header)
    except ValueError as error:  # of a page stored uncompressed
        raise QuireFileError(f"cannot read page {index} of {source.shown}: {error}",
                             filename=source.filename) from None
    changed = source.problem(pages)
    if changed is not None:
        raise QuireFileError(f"cannot read page {index} of {source.shown}: {changed}",
                             filename=source.filename, log=log)
    if any(line.startswith("DibFromPCX: decode err") for line in log):
        raise _damaged(source, index, image, log, _target.reason(log, 0))
    if strict and not _stored.is_stored(header):
        try:
            complete, codes_end = _codes.page_codes(source, offset)
        except ValueError as error:
            raise QuireFileError(f"cannot check page {index} of {source.shown}: {error}",
                                 filename=source.filename) from None
        if not complete:
            raise _damaged(source, index, image, log,
                           f"cut off: its codes end at byte {codes_end}, before its last row "
                           f"(the reader fills the rest with white)")
    return image


def read_page(source: Source, index: SupportsIndex, *, strict: bool = False,
              max_pixels: Optional[int] = None) -> Image.Image:
    """Page index (the first is 0) of the DCX file source (see the module's
    comment), as a Pillow image: of mode "1" for a bilevel page, "L" for a
    grey page, "P" for a page with a palette of its own, "RGB" for a colour
    page. Its info["dpi"] is the page's resolution, absent where the page's
    is 0 (unknown). Pages stored uncompressed (as GraphicsMagick writes
    them), which the library does not read, are read by the package.

    A page the file does not hold raises QuireIndexError (an IndexError too)
    with the page count in .pages. A file cut short while it is read raises
    QuireFileError ("cut off"), never a page of other pixels. A page the
    library could read only in part raises QuireFileError with the image, as
    far as it decoded, in .image: always when a row could not be decoded (a
    read error), and with strict=True also when the page is cut off, its
    codes ending before its last row, which the library fills with white
    without a log line. strict=True is the test `quire check` makes; it
    reads the page's codes a second time.

    A run-length coded page whose header declares more pixels than
    max_pixels (default 1,000,000,000, the quire program's) raises
    QuireFileError before it is read: the library would make its image
    whole, whatever few bytes the file holds."""
    index = operator.index(index)
    limit = _dib.max_pixels_of(max_pixels)
    with _source.open_source(source) as opened:
        return _read_page(opened, index, strict, limit)


def read_pages(source: Source, *, strict: bool = False,
               max_pixels: Optional[int] = None) -> Iterator[Image.Image]:
    """Every page of the DCX file source, in order, as read_page gives them,
    all from one version of the file: it is opened (or a source in memory
    copied) once, when read_pages is called, and closed when the last page
    has been read or the iterator is dropped."""
    limit = _dib.max_pixels_of(max_pixels)
    opened = _source.open_source(source)
    try:
        pages = _page_count(opened, "read the pages of")
    except BaseException:
        opened.close()
        raise
    return _pages_of(opened, pages, strict, limit)


def _pages_of(opened, pages, strict, max_pixels):
    with opened:
        for index in range(pages):
            yield _read_page(opened, index, strict, max_pixels)


def write(target: Target, images: Images, *, dpi: Optional[Resolution] = None,
          append: bool = False, threshold: Union[int, str, None] = None,
          max_pixels: Optional[int] = None, force: bool = False, wait: float = 5.0) -> None:
    """Writes images as the pages of a DCX file at target, a path or a
    writable binary file object; after its pages when append is true (a
    missing file is created then).

    A file appears whole or not at all. Without append the file is built
    under a temporary name beside the target and renamed over it once every
    page is written, so on any failure (a full disk included) the target
    keeps what it held; an existing file that holds bytes and is not a DCX
    file is refused (status -2) unless force=True; a file that is not a
    regular file (a device) is written in place. With append the pages go
    into the file in place through the library's append mode, which never
    rewrites the pages already there: a failure leaves them, and the new
    pages before the one that failed, listed. A file another writer holds
    (its lock) is waited for up to wait seconds, then refused. A symbolic
    link is kept: the file it names is the one written.

    A file object gets the DCX file from where it stands, once it is
    complete; an append to one goes into its file in place when it is a
    regular file standing at its start, else (BytesIO) into a copy of what it
    holds, of which the new pages and the table are written back.

    An image is a Pillow image of mode "1", or of another mode when threshold
    says how to make it bilevel: a number from 0 to 255 (pixels at least that
    light become white) or "dither" (Pillow's Floyd-Steinberg dithering). It
    may also be an object with the buffer protocol and attributes width,
    height and, optionally, dpi, holding the rows top first, each
    (width + 7) // 8 bytes or padded to a multiple of 4, leftmost pixel in the
    highest bit, a set bit white (as Pillow's mode "1").

    dpi (a number or an (x, y) pair, 1 to 65535 each, as the quire program
    takes it) is every page's resolution; without it a page keeps its image's
    (info["dpi"], or the dpi attribute), else (also where the image's is 0,
    unknown) DEFAULT_DPI, 200 (as the quire program).

    At least one image is needed: an empty list raises QuireError.

    An image of more than max_pixels pixels (default 1,000,000,000, as the
    quire program's --max-pixels; at most 2**32) is refused before its page is
    made.

    Every image is checked before the file is touched.
    """
    checked = _checked_pages(images, dpi=dpi, threshold=threshold, max_pixels=max_pixels,
                             shown_as=target)
    pages = list(checked)
    if not pages:
        raise QuireError(f"{_shown_target(target)}: no images to write; a page needs one",
                         status=-3, filename=_filename_of(target))
    _target.write_pages(target, pages, append=append, force=force, wait=_wait_of(wait))


def _wait_of(wait):
    if isinstance(wait, bool) or not isinstance(wait, (int, float)) or not 0 <= wait <= 3600:
        raise ValueError(f"wait is 0 to 3600 seconds, not {wait!r}")
    return float(wait)


def _filename_of(target):
    if isinstance(target, (str, bytes, os.PathLike)):
        return target
    return None


def _shown_target(target):
    if isinstance(target, (str, bytes, os.PathLike)):
        return _source.shown(target)
    name = getattr(target, "name", None)
    return _source.shown(name) if isinstance(name, (str, bytes)) else f"<{type(target).__name__}>"


def _checked_pages(images: Any, *, dpi, threshold, max_pixels, shown_as):
    """The Page of each image, checked as it comes; the options are checked
    at the call (before the first image)."""
    if dpi is not None:
        dpi = _dib.resolution(dpi, "dpi")
    if threshold is not None:
        _dib.threshold_table(threshold)
    max_pixels = _dib.max_pixels_of(max_pixels)
    if hasattr(images, "mode") or hasattr(images, "width"):
        images = [images]
    return _pages_checked(iter(images), dpi, threshold, max_pixels, shown_as)


def _pages_checked(images, dpi, threshold, max_pixels, shown_as):
    for index, image in enumerate(images):
        try:
            yield _dib.page_of(index, image, dpi, threshold, max_pixels)
        except QuireError as error:
            error.filename = _filename_of(shown_as)
            error.message = f"{_shown_target(shown_as)}: {error.message}"
            raise


from . import pillow  # noqa: E402,F401  registers DCX saving
