#!/usr/bin/python3
"""Image files of more pages than a DCX file holds.

  more_pages   a PBM file of many images or a PDF of many pages is refused at
               its first page too many, as a TIFF file is, and no DCX file is
               left; 1023 pages are taken

Usage: cli_page_cap.py --quire PATH --work DIR CASE (see cli_support.py)
"""

import sys

from cli_support import check, expect_no_file, main, run, write_file
from pdf_build import image, image_pdf


def pbm_images(count):
    return b"P4 8 1\n\x0f" * count


def pdf_pages(count):
    """A PDF whose pages each show one 8 x 1 image."""
    page = (b"q 8 0 0 1 0 0 cm /Im0 Do Q", {"Im0": image(8, 1, b"", b"\x0f")})
    return image_pdf([page] * count)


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
