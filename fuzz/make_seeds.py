#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpus: small pages and DCX files that
reach each path of the reader, including the layouts that once needed
special care (wide rows, padded lines, depths that do not fit, cut-off
data). Run it from anywhere; it rewrites fuzz/corpus/*/seed-*."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'tools'))
from pdf_build import image, image_pdf, stream  # noqa: E402


def pcx_header(width, height, bits=1, planes=1, bytes_per_line=None, dpi=300,
               manufacturer=10, encoding=1, xmin=0, ymin=0):
    if bytes_per_line is None:
        bytes_per_line = (bits * width + 7) // 8
    head = struct.pack('<BBBBHHHHHH', manufacturer, 5, encoding, bits, xmin, ymin,
                       (xmin + width - 1) & 0xFFFF, (ymin + height - 1) & 0xFFFF, dpi, dpi)
    head += bytes(48) + bytes([0, planes]) + struct.pack('<HHHH', bytes_per_line, 1, 0, 0)
    head += bytes(128 - len(head))
    assert len(head) == 128
    return head


def rle(data):
    out = bytearray()
    i = 0
    while i < len(data):
        n = 1
        while i + n < len(data) and n < 63 and data[i + n] == data[i]:
            n += 1
        if n > 1 or data[i] >= 0xC0:
            out.append(0xC0 + n)
        out.append(data[i])
        i += n
    return bytes(out)


def dcx(pages, extra_slots=()):
    table = []
    offset = 4100
    for page in pages:
        table.append(offset)
        offset += len(page)
    table += list(extra_slots)
    table += [0] * (1024 - len(table))
    return struct.pack('<I1024I', 987654321, *table[:1024]) + b''.join(pages)


def pages():
    bilevel = pcx_header(20, 3) + rle(bytes([0x00, 0xFF, 0x5A]) * 3)
    return {
        'bilevel': bilevel,
        'three-planes': pcx_header(4, 2, bits=8, planes=3) + rle(bytes(range(24))),
        'even-padded-1bit': pcx_header(9, 2, bytes_per_line=4) + rle(b'\x80\x7f\xaa\xbb' * 2),
        'wide-8bit-row': pcx_header(40000, 1, bits=8) + b'\xff\x11' * 700,
        'huge-padding': pcx_header(1, 65536, bits=1, planes=4, bytes_per_line=65535) + b'\xff\x00' * 30,
        'depth-25': pcx_header(3, 2, bits=25) + b'\x00' * 16,
        'five-planes': pcx_header(1, 2, bits=1, planes=5, bytes_per_line=1) + b'\x01' * 10,
        'ymax-below-ymin': pcx_header(5, 1, ymin=7) [:10] + struct.pack('<H', 3) + pcx_header(5, 1)[12:],
        'cut-off': pcx_header(64, 64),
        'short-header': pcx_header(8, 8)[:60],
        'wrong-id': pcx_header(8, 8, manufacturer=11) + b'\x00' * 8,
        'encoding-0': pcx_header(8, 8, encoding=0) + b'\x00' * 8,
        'zero-planes': pcx_header(1, 60000, planes=0) + b'\xc0\x00' * 40,
        'huge-8bit': pcx_header(65535, 65535, bits=8) + b'\x00' * 4,
    }


def main():
    read_dir = os.path.join(HERE, 'corpus', 'read_page')
    file_dir = os.path.join(HERE, 'corpus', 'dcx_file')
    os.makedirs(read_dir, exist_ok=True)
    os.makedirs(file_dir, exist_ok=True)
    all_pages = pages()
    for name, page in all_pages.items():
        with open(os.path.join(read_dir, 'seed-' + name), 'wb') as out:
            out.write(page)
    good = [all_pages['bilevel'], all_pages['three-planes'], all_pages['even-padded-1bit']]
    files = {
        # The last byte picks the page (low 7 bits, minus 1) and, with its top
        # bit, an append after reading.
        'three-pages-read-1': dcx(good) + b'\x02',
        'three-pages-append': dcx(good) + b'\x81',
        'slot-beyond-end': dcx([], extra_slots=[0xF0000000]) + b'\x01',
        'no-terminator': struct.pack('<I', 987654321) + struct.pack('<I', 4100) * 1024 + b'\x01',
        'id-only-append': struct.pack('<I', 987654321) + b'\x81',
        'short-table-append': struct.pack('<I', 987654321) + struct.pack('<I', 4100) * 20 + b'\x81',
        'not-dcx': b'P4\n8 8\n' + bytes(8) + b'\x81',
    }
    for name, data in files.items():
        with open(os.path.join(file_dir, 'seed-' + name), 'wb') as out:
            out.write(data)
    write_seeds(os.path.join(HERE, 'corpus', 'write_round_trip'))
    count_seeds(os.path.join(HERE, 'corpus', 'count_buffer'), files)
    recover_seeds(os.path.join(HERE, 'corpus', 'recover'), all_pages)
    pdf_seeds(os.path.join(HERE, 'corpus', 'read_pdf'))


def write_files(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, 'seed-' + name), 'wb') as out:
            out.write(data)


def round_trip_settings(width, height, pages=1, top_down=0, pels_per_metre=11811):
    """Width, height, page count, top-down pages (bit k: page k) and
    resolution as fuzz_write_round_trip reads them; pixels follow."""
    return struct.pack('<HHBi', width - 1, height - 1, (pages - 1) | top_down << 2,
                       pels_per_metre)


def write_seeds(directory):
    write_files(directory, {
        'small': round_trip_settings(20, 3) + bytes([0x00, 0xFF, 0x5A, 0xC3, 0x41]),
        'widest-row': round_trip_settings(65536, 1) + bytes(range(256)),
        'four-pages-mixed-order': round_trip_settings(33, 7, pages=4, top_down=0b1010,
                                                       pels_per_metre=3780) + bytes(range(200)),
        'one-pixel': round_trip_settings(1, 1, pels_per_metre=0) + b'\x80',
        'tall-no-pixels': round_trip_settings(8, 65536),
        'runs': round_trip_settings(700, 9) + b'\xff' * 100 + b'\x00' * 100 + b'\xc0' * 63,
    })


def count_seeds(directory, files):
    three = dcx([b'x' * 10] * 3)
    write_files(directory, {
        'three-pages': three[:4100],
        'with-pages-after': three,
        'no-terminator': files['no-terminator'][:-1],
        'one-short': three[:4099],
        'not-dcx': b'\x00' * 4100,
    })


def recover_seeds(directory, all_pages):
    """Files a writer that died leaves: complete pages after the last listed
    one, then a page cut off."""
    good = [all_pages['bilevel'], all_pages['three-planes'], all_pages['even-padded-1bit'],
            all_pages['ymax-below-ymin']]
    body = b''.join(good)
    cut = all_pages['bilevel'][:140]
    listed_two = dcx(good[:2])[:4100] + body
    offsets = [4100, 4100 + len(good[0])]
    out_of_order = struct.pack('<I1024I', 987654321, offsets[1], offsets[0],
                               *([0] * 1022)) + body
    write_files(directory, {
        'none-listed': dcx([])[:4100] + body + cut,
        'two-listed': listed_two + cut,
        'all-listed-then-garbage': dcx(good) + b'\x0a\x05\x01' + bytes(200),
        'out-of-order': out_of_order,
        'last-listed-cut-off': dcx([cut]) + b'',
        'table-cut-short': dcx([])[:4096],
        'not-dcx': b'P4\n8 8\n' + bytes(8),
    })


def pdf_seeds(directory):
    """PDFs of one image a page of each kind the reader takes, and a few it
    refuses; the first byte is --threshold (0: none)."""
    draw = b'q 8 0 0 2 0 0 cm /Im Do Q'
    ccitt = b'/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 /Rows 2 >>'
    one = {
        'raw': image(8, 2, b'', b'\x0f\xf0'),
        'flate': image(8, 2, b'/Filter /FlateDecode', zlib.compress(b'\x3c\xc3')),
        'g4-white': image(8, 2, ccitt, b'\xc0\x04\x00\x40'),
        'mask-inverted': image(8, 2, b'/ImageMask true /Decode [1 0]', b'\x81\x7e', space=None),
        'palette': image(8, 2, b'', b'\x55\xaa', space=b'[/Indexed /DeviceRGB 1 <ff000000ff00>]'),
        'vector': image(8, 2, b'', b'\x00\x00'),
    }
    files = {name: b'\x00' + image_pdf([(draw, {'Im': obj})]) for name, obj in one.items()}
    files['vector'] = b'\x00' + image_pdf([(draw + b' 0 0 m 4 4 l S', {'Im': one['raw']})])
    files['grey-threshold'] = b'\x80' + image_pdf([(draw, {'Im': image(
        8, 2, b'/Filter /FlateDecode', zlib.compress(bytes(range(0, 256, 16))), bits=8)})])
    files['two-pages'] = b'\x00' + image_pdf([(draw, {'Im': one['raw']}),
                                             (draw, {'Im': one['g4-white']})])
    files['form'] = b'\x00' + image_pdf([(draw, {'Im': stream(b'/Subtype /Form', b'')})])
    files['not-pdf'] = b'\x00%PDF-1.4\nnothing else\n'
    write_files(directory, files)


if __name__ == '__main__':
    main()
