#!/usr/bin/python3
"""Image files of more pages than a DCX file holds.

  more_pages   a PBM file of many images or a PDF of many pages is refused at
               its first page too many, as a TIFF file is, and no DCX file is
               left; 1023 pages are taken

Usage: cli_page_cap.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import sys

from cli_support import check, expect_no_file, main, run, write_file


def pbm_images(count):
    return b"P4 8 1\n\x0f" * count


def pdf_pages(count):
    """A PDF whose pages all show one 8 x 1 image."""
    content = b"q 8 0 0 1 0 0 cm /Im0 Do Q"
    kids = b" ".join(b"%d 0 R" % (5 + i) for i in range(count))
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % count,
        b"<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ColorSpace /DeviceGray"
        b" /BitsPerComponent 1 /Length 1 >>\nstream\n\x0f\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ] + [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 8 1] /Resources"
         b" << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R >>"] * count
    pdf = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(pdf))
        pdf += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(pdf)
    pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    pdf += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return pdf


def more_pages():
    for suffix, make in (("pbm", pbm_images), ("pdf", pdf_pages)):
        write_file(f"1023.{suffix}", make(1023))
        run("write", f"1023-{suffix}.dcx", f"1023.{suffix}")
        out, _ = run("count", f"1023-{suffix}.dcx")
        check(out == b"1023\n", f"1023.{suffix}: {out!r} pages")
        write_file(f"many.{suffix}", make(1100))
        for command in ("write", "append"):
            _, err = run(command, f"many-{suffix}.dcx", f"many.{suffix}", expect=1)
            check(err == f"quire: many.{suffix}: page 1023: more pages than the 1023 a DCX file"
                  " holds\n", f"{command} many.{suffix}: {err!r}")
            expect_no_file(f"many-{suffix}.dcx")


CASES = {"more_pages": more_pages}

if __name__ == "__main__":
    sys.exit(main(CASES, peers=()))
