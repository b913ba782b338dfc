"""Where the codes of a page end, found as libquire's page reader finds them.

The library returns a page whose codes stop before its last row (a file cut
short) filled with white and logs nothing, so its exports cannot tell such a
page from a whole one. This walks the page's run-length codes the way the
reader takes them, from the same open file, and tells whether every row came
from codes within the file: the test `quire check` makes for "cut off". The
codes are read in growing pieces, never mapped: a file cut short meanwhile
only ends them sooner.
"""

import struct

PCX_HEADER = struct.Struct("<BBBBHHHH")  # manufacturer ... Ymax
PCX_HEADER_BYTES = 128
_PLANES_AND_LINE = struct.Struct("<BH")  # NPlanes, BytesPerLine at offset 65
_COUNT_FLAG = 0xC0
_FIRST_PIECE = 1 << 16
_LARGEST_PIECE = 1 << 24


class _Codes:
    """The reader's view of a page's codes: the file's bytes from the first
    code on, and 0xFF for every byte past the end."""

    def __init__(self, source, start, size):
        self.source = source
        self.start = start
        self.end = max(size - start, 0)  # offset (from the first code) where the file ends
        self.view = bytearray()  # the codes read so far
        self.piece = _FIRST_PIECE
        self.next = 0  # offset of the next code byte
        self.used = 0  # offset just past the last code that placed (or dropped) a byte
        self.run_left = 0

    def byte(self, offset):
        view = self.view
        while offset >= len(view) and len(view) < self.end:
            piece = self.source.pread(self.start + len(view), min(self.piece, self.end - len(view)))
            if not piece:
                self.end = len(view)  # cut short since it was opened
                break
            view += piece
            self.piece = min(self.piece * 2, _LARGEST_PIECE)
        return view[offset] if offset < len(view) else 0xFF

    def span(self, wanted):
        """Places (or drops) wanted bytes, as the reader decodes one line."""
        placed = 0
        if self.run_left > 0:
            taken = min(self.run_left, max(wanted, 0))
            if taken > 0:
                placed = taken
                self.run_left -= taken
                self.used = self.next
            if self.run_left > 0:
                return
        view, nxt = self.view, self.next
        while placed < wanted:
            code = view[nxt] if nxt < len(view) else self.byte(nxt)
            if code < _COUNT_FLAG:
                placed += 1
                nxt += 1
                continue
            count = code & 0x3F
            nxt += 2
            if count > wanted - placed:
                self.run_left = count - (wanted - placed)
                self.next = self.used = nxt
                return  # the rest of the run begins the next line
            placed += count
        self.next = nxt
        if placed > 0:
            self.used = nxt
        # The line ended where a code ended: the next code is read at once.
        code = self.byte(nxt)
        if code >= _COUNT_FLAG:
            self.run_left = code & 0x3F
            self.next = nxt + 2
        else:
            self.run_left = 1
            self.next = nxt + 1

    def past_end(self):
        return self.next > self.end


def _layout(header):
    """(rows, spans): the byte counts the reader decodes, one after another,
    for each row: the whole row, or each plane line and its padding (which
    the reader decodes alike and drops)."""
    _, _, _, bits, xmin, ymin, xmax, ymax = PCX_HEADER.unpack_from(header)
    planes, bytes_per_line = _PLANES_AND_LINE.unpack_from(header, 65)
    width, height = xmax - xmin + 1, ymax - ymin + 1
    row = (bits * planes * width + 7) // 8
    plane = (bits * width + 7) // 8
    if width > 0 and bytes_per_line >= plane and bytes_per_line * planes != row:
        spans = []
        for _ in range(planes):
            if plane > 0:
                spans.append(plane)
            if bytes_per_line > plane:
                spans.append(bytes_per_line - plane)
        return height, spans
    return height, [row]


def page_codes(source, offset):
    """(complete, codes_end) of the page at offset of the Source, which the
    library has read: complete when every row came from codes within the
    file; codes_end the file offset just past the last code its rows used."""
    header = source.pread(offset, PCX_HEADER_BYTES)
    if len(header) < PCX_HEADER_BYTES:
        raise ValueError("the file was cut short while it was read")
    height, spans = _layout(header)
    codes = _Codes(source, offset + PCX_HEADER_BYTES, source.size)
    filled = False
    for row in range(height):
        for wanted in spans:
            codes.span(wanted)
        if codes.past_end():
            filled = row + 1 < height  # the reader fills the rows after it with white
            break
    complete = not filled and codes.used <= codes.end
    return complete, offset + PCX_HEADER_BYTES + min(codes.used, codes.end)
