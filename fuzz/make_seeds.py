#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpus: small pages and DCX files that
reach each path of the reader, including the layouts that once needed
special care (wide rows, padded lines, depths that do not fit, cut-off
data), and small images the peers make (Pillow, gm, tiffcp, fax2tiff,
pnmtotiff) and PDFs built by hand for the quire program's image readers. Run it from anywhere with
the system's Python (Pillow); it rewrites fuzz/corpus/*/seed-*."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'tools'))
from pdf_build import image, image_pdf, pdf_file, stream  # noqa: E402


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
    matches_seeds(os.path.join(HERE, 'corpus', 'read_page_matches'))
    write_seeds(os.path.join(HERE, 'corpus', 'write_round_trip'))
    count_seeds(os.path.join(HERE, 'corpus', 'count_buffer'), files)
    recover_seeds(os.path.join(HERE, 'corpus', 'recover'), all_pages)
    image_seeds()


def write_files(directory, files):
    os.makedirs(directory, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(directory, 'seed-' + name), 'wb') as out:
            out.write(data)


def matches_seeds(directory):
    """Pages wide enough for the reader's batches of codes, whole, cut short
    and failing; the last byte: 1 for a stream whose last read fails."""
    import random
    rand = random.Random(27)
    width = 2480
    row_bytes = width // 8
    rows = []
    for i in range(40):
        row = bytearray(b'\xff' * row_bytes)
        for _ in range(rand.randrange(0, 12)):
            at = rand.randrange(row_bytes - 8)
            row[at:at + 4] = bytes(rand.randrange(256) for _ in range(4))
        rows.append(bytes(row))
    text = pcx_header(width, len(rows)) + b''.join(rle(row) for row in rows)
    hostile = bytearray(pcx_header(4096, 30))
    while len(hostile) < 9000:
        kind = rand.randrange(5)
        if kind == 0:
            hostile += bytes([0xC0 + rand.randrange(64), rand.randrange(256)])
        elif kind == 1:
            hostile += bytes([0xC0, rand.randrange(256)])
        else:
            hostile.append(rand.randrange(0xC0))
    write_files(directory, {
        'text-rows': text + b'\x00',
        'text-rows-cut': text[:len(text) * 2 // 3] + b'\x00',
        'text-rows-failing': text[:len(text) - 3] + b'\x01',
        'hostile-codes': bytes(hostile) + b'\x00',
        'hostile-codes-failing': bytes(hostile[:5000]) + b'\x01',
        'narrow': pcx_header(100, 3) + rle(bytes(range(39))) + b'\x00',
    })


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



# The settings bytes the image readers' targets take from an input's end (see
# fuzz/image_reader.h): the threshold, then flags.
def settings(threshold=None, limit_step=7, stop_after=0):
    flags = (1 if threshold is not None else 0) | limit_step << 1 | stop_after << 4
    return bytes([threshold or 0, flags])


def small_page(width=37, height=19):
    """A bilevel page with something in every row, different at each edge."""
    from PIL import Image, ImageDraw
    image = Image.new('1', (width, height), 1)
    draw = ImageDraw.Draw(image)
    draw.rectangle([3, 2, width - 9, height - 5], outline=0)
    draw.line([0, height - 1, width - 1, 0], fill=0)
    draw.point([(0, 0), (width - 1, height - 1)], fill=0)
    return image


def made(work, *command):
    subprocess.run(list(command), cwd=work, check=True, capture_output=True)


def read(work, name):
    with open(os.path.join(work, name), 'rb') as source:
        return source.read()


def pbm_seeds(work):
    small_page().save(os.path.join(work, 'page.pbm'))
    raw = read(work, 'page.pbm')
    plain = b'P1\n# 204x196 dpi\n5 3\n10101\n0 1 0 1 0\n11111\n'
    return {
        'raw': raw + settings(),
        'plain-with-resolution': plain + settings(),
        'three-images': raw + b'\n' + plain + raw + settings(stop_after=0),
        'stop-after-first': raw + raw + settings(stop_after=1),
        'above-limit': b'P4\n2000 2000\n' + bytes(64) + settings(limit_step=0),
        'header-claims-more': b'P4\n4000 4000\n' + bytes(40) + settings(),
        'comment-everywhere': b'P1#a\n#b\n2#c\n2#d\n1#e\n0 0 1' + settings(),
        'grey': b'P5\n2 2\n255\n\x00\x80\xff\x10' + settings(),
    }


def png_seeds(work):
    from PIL import Image, PngImagePlugin
    page = small_page()
    page.save(os.path.join(work, 'bilevel.png'), dpi=(300, 300))
    page.convert('P').save(os.path.join(work, 'palette.png'), bits=1)
    page.convert('L').save(os.path.join(work, 'grey.png'))
    rgba = page.convert('RGBA')
    rgba.putpixel((5, 5), (200, 30, 30, 90))
    rgba.save(os.path.join(work, 'rgba.png'))
    text = PngImagePlugin.PngInfo()
    text.add_text('Comment', 'x' * 300, zip=True)
    page.save(os.path.join(work, 'text.png'), pnginfo=text)
    made(work, 'gm', 'convert', 'grey.png', '-interlace', 'Line', 'interlaced.png')
    made(work, 'gm', 'convert', 'grey.png', '-depth', '16', 'deep.png')
    made(work, 'gm', 'convert', 'bilevel.png', '-interlace', 'Line', '-monochrome',
         'interlaced-bilevel.png')
    seeds = {name: read(work, name + '.png') + settings()
             for name in ('bilevel', 'palette', 'text', 'interlaced-bilevel')}
    for name in ('grey', 'rgba', 'interlaced', 'deep'):
        seeds[name + '-threshold'] = read(work, name + '.png') + settings(threshold=128)
    seeds['grey-no-threshold'] = read(work, 'grey.png') + settings()
    seeds['above-limit'] = read(work, 'bilevel.png') + settings(limit_step=0)
    return seeds


def tiff_seeds(work):
    page = small_page(70, 40)
    page.save(os.path.join(work, 'page.tif'))
    page.save(os.path.join(work, 'page.pbm'))
    page.convert('L').save(os.path.join(work, 'grey.tif'))
    page.convert('RGB').save(os.path.join(work, 'rgb.tif'), compression='tiff_lzw')
    compressions = {'g4': ['-c', 'g4'], 'g3-2d': ['-c', 'g3:2d'], 'lzw': ['-c', 'lzw'],
                    'packbits': ['-c', 'packbits'], 'deflate': ['-c', 'zip'],
                    'tiled': ['-t', '-w', '32', '-l', '16', '-c', 'g4'],
                    'lsb-first': ['-f', 'lsb2msb', '-c', 'g3'],
                    'strips-of-3': ['-r', '3', '-c', 'lzw']}
    seeds = {}
    for name, options in compressions.items():
        made(work, 'tiffcp', *options, 'page.tif', name + '.tif')
        seeds[name] = read(work, name + '.tif') + settings()
    made(work, 'tiffcp', '-c', 'g3:1d', '-r', '1000', 'page.tif', 'g3-1d.tif')
    made(work, 'tiffcp', 'g4.tif', 'lzw.tif', 'tiled.tif', 'three.tif')
    seeds['three-pages'] = read(work, 'three.tif') + settings()
    seeds['three-pages-stop-after-2'] = read(work, 'three.tif') + settings(stop_after=2)
    with open(os.path.join(work, 'page.g3'), 'wb') as out:
        out.write(raw_strip(work, 'g3-1d.tif'))
    made(work, 'fax2tiff', '-1', '-X', '70', '-o', 'fax.tif', 'page.g3')
    seeds['fax2tiff'] = read(work, 'fax.tif') + settings()
    made(work, 'sh', '-c', 'pnmtotiff -g4 page.pbm > pnm.tif')
    seeds['pnmtotiff'] = read(work, 'pnm.tif') + settings()
    made(work, 'tiffcp', '-c', 'lzw', '-t', '-w', '16', '-l', '16', 'grey.tif', 'grey-tiled.tif')
    seeds['grey-tiled-threshold'] = read(work, 'grey-tiled.tif') + settings(threshold=100)
    seeds['rgb-threshold'] = read(work, 'rgb.tif') + settings(threshold=200)
    seeds['above-limit'] = read(work, 'g4.tif') + settings(limit_step=0)
    seeds['directory-loop'] = directory_loop(read(work, 'g4.tif')) + settings()
    return seeds


def raw_strip(work, name):
    """The coded rows of a one-strip TIFF page, as a fax modem would send them."""
    from PIL import Image
    with Image.open(os.path.join(work, name)) as image:
        offset, count = image.tag_v2[273][0], image.tag_v2[279][0]
    return read(work, name)[offset:offset + count]


def directory_loop(tiff):
    """A little-endian TIFF whose first directory names itself as the next."""
    first = struct.unpack_from('<I', tiff, 4)[0]
    entries = struct.unpack_from('<H', tiff, first)[0]
    looped = bytearray(tiff)
    struct.pack_into('<I', looped, first + 2 + 12 * entries, first)
    return bytes(looped)


def stored_pcx_seeds(work):
    """Uncompressed pages as gm writes them into DCX files, each with what
    follows it in its file, and pages that claim more than they hold."""
    page = small_page()
    page.save(os.path.join(work, 'page.pbm'))
    page.convert('L').save(os.path.join(work, 'grey.png'))
    colour = page.convert('RGB')
    colour.putpixel((3, 3), (200, 20, 20))
    colour.save(os.path.join(work, 'colour.png'))
    made(work, 'gm', 'convert', 'page.pbm', '-compress', 'None', 'DCX:bilevel.dcx')
    made(work, 'gm', 'convert', 'grey.png', 'DCX:grey.dcx')
    made(work, 'gm', 'convert', 'colour.png', 'DCX:colour.dcx')
    seeds = {name: read(work, name + '.dcx')[4100:] for name in ('bilevel', 'grey', 'colour')}
    header = pcx_header(64, 64, encoding=0)
    seeds.update({
        'rows-missing': header + bytes(100),
        'huge-claim': pcx_header(65535, 65535, bits=8, planes=3, encoding=0) + bytes(64),
        'short-lines': pcx_header(64, 2, bytes_per_line=2, encoding=0) + bytes(16),
        'palette-after': pcx_header(4, 2, bits=8, encoding=0) + bytes(8) + b'\x0c' + bytes(768),
    })
    return seeds


def page_list_seeds():
    """Lists as people write them, then the file's page count (little-endian;
    the top bit: each page once)."""
    def resolved(text, pages, once=False):
        return text.encode() + struct.pack('<H', pages | (0x8000 if once else 0))
    return {
        'one': resolved('0', 1),
        'ranges': resolved('0-3,7', 10),
        'to-the-end': resolved('2-', 1023),
        'reordered-once': resolved('3,0-2,3', 5, once=True),
        'beyond-the-file': resolved('0-9', 3),
        'every-page-twice': resolved('0-,0-', 1023),
        'backwards': resolved('5-2', 9),
        'nine-digits': resolved('999999999', 1023),
    }


def image_seeds():
    with tempfile.TemporaryDirectory() as work:
        for target, seeds in (('read_pbm', pbm_seeds(work)), ('read_png', png_seeds(work)),
                              ('read_tiff', tiff_seeds(work)), ('read_pdf', pdf_seeds()),
                              ('render_pdf', render_seeds()),
                              ('read_stored_pcx', stored_pcx_seeds(work)),
                              ('page_list', page_list_seeds())):
            write_files(os.path.join(HERE, 'corpus', target), seeds)


def pdf_seeds():
    """PDFs of one image a page of each kind the reader takes, and a few it
    refuses."""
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
    files = {name: image_pdf([(draw, {'Im': obj})]) + settings() for name, obj in one.items()}
    files['vector'] = image_pdf([(draw + b' 0 0 m 4 4 l S', {'Im': one['raw']})]) + settings()
    files['grey-threshold'] = image_pdf([(draw, {'Im': image(
        8, 2, b'/Filter /FlateDecode', zlib.compress(bytes(range(0, 256, 16))), bits=8)})]) + \
        settings(threshold=128)
    files['two-pages'] = image_pdf([(draw, {'Im': one['raw']}),
                                    (draw, {'Im': one['g4-white']})]) + settings()
    files['two-pages-stop-after-1'] = files['two-pages'][:-2] + settings(stop_after=1)
    files['above-limit'] = image_pdf([(draw, {'Im': image(40, 30, b'', bytes(150))})]) + \
        settings(limit_step=0)
    files['form'] = image_pdf([(draw, {'Im': stream(b'/Subtype /Form', b'')})]) + settings()
    files['not-pdf'] = b'%PDF-1.4\nnothing else\n' + settings()
    return files

def page_pdf(pages, fonts=b''):
    """pages: (media box, content, extra page entries) each; fonts: the /Font
    resources every page shares (objects from 3 on follow the pages)."""
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>', None]
    kids = []
    for box, content, extra in pages:
        first = len(objects) + 1
        objects.append(b'<< /Type /Page /Parent 2 0 R /MediaBox [%s] /Contents %d 0 R'
                       b' /Resources << /Font << %s >> >> %s >>' % (box, first + 1, fonts, extra))
        objects.append(stream(b'', content))
        kids.append(b'%d 0 R' % first)
    objects[1] = b'<< /Type /Pages /Kids [%s] /Count %d >>' % (b' '.join(kids), len(kids))
    return objects


def render_seeds():
    """Pages the renderer draws: text, drawings, a turned page, an inline
    image, a form, a Type 3 font that shows itself, a box too large, for
    fuzz_render_pdf."""
    helvetica = b'/F1 %d 0 R'
    text = b'BT /F1 12 Tf 10 10 Td (Quire) Tj ET'
    drawing = b'2 w 5 5 m 60 40 l S 10 10 20 20 re f'
    inline = b'q 20 0 0 10 5 5 cm BI /W 8 /H 2 /BPC 1 /CS /G ID \x0f\xf0 EI Q'

    def with_font(pages):
        objects = page_pdf(pages, helvetica % (3 + 2 * len(pages)))
        return pdf_file(objects + [b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'])
    box = b'0 0 72 48'
    files = {
        'text': with_font([(box, text, b'')]) + settings(),
        'text-fax': with_font([(box, text, b'')]) + settings(threshold=128, limit_step=6),
        'drawing-dithered': with_font([(box, drawing, b'')]) + settings(threshold=129,
                                                                        limit_step=6),
        'turned': with_font([(box, text + b' ' + drawing, b'/Rotate 90')]) + settings(),
        'inline': with_font([(box, inline, b'')]) + settings(),
        'two-pages': with_font([(box, text, b''), (box, drawing, b'')]) + settings(),
        'box-too-large': with_font([(b'0 0 100000 100000', text, b'')]) + settings(),
        'blank': with_font([(box, b'', b'')]) + settings(),
    }
    glyph = b'1000 0 0 0 1000 1000 d1 BT /T3 1 Tf (aa) Tj ET 0 0 1000 1000 re f'
    files['type3-itself'] = pdf_file(page_pdf([(box, b'BT /T3 10 Tf 5 5 Td (aaaa) Tj ET', b'')],
                                              b'/T3 5 0 R') + [
        b'<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000]'
        b' /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 6 0 R >>'
        b' /Encoding << /Type /Encoding /Differences [97 /a] >> /FirstChar 97 /LastChar 97'
        b' /Widths [1000] /Resources << /Font << /T3 5 0 R >> >> >>',
        stream(b'', glyph)]) + settings()
    return files


if __name__ == '__main__':
    main()
