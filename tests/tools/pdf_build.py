#!/usr/bin/python3
"""Small PDF files built object by object, for the quire program's tests and
the fuzz corpus: each object numbered from 1 (1: the catalog), with a correct
cross-reference table."""


def stream(entries, data):
    """A stream object of the dictionary entries and the data, its /Length set."""
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def pdf_file(objects):
    """A PDF of the objects, numbered from 1 (1: the catalog), with its xref."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def image_pdf(pages):
    """pages: (content, {name: image stream object}) per page; returns the PDF."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for content, images in pages:
        first = len(objects) + 1
        names = b" ".join(b"/%s %d 0 R" % (name.encode(), first + 2 + n)
                          for n, name in enumerate(images))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R"
                       b" /Resources << /XObject << %s >> >> >>" % (first + 1, names))
        objects.append(stream(b"", content))
        objects.extend(images.values())
        kids.append(b"%d 0 R" % first)
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(kids))
    return pdf_file(objects)


def image(width, height, entries, data, space=b"/DeviceGray", bits=1):
    """An image XObject; space None for a stencil mask, which has none."""
    head = b"/Type /XObject /Subtype /Image /Width %d /Height %d" % (width, height)
    if space is not None:
        head += b" /ColorSpace " + space + b" /BitsPerComponent %d" % bits
    return stream(head + b" " + entries, data)
