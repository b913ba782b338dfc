#!/usr/bin/python3
"""The quire program's text recognition: quire text, and read and extract
--ocr, which lay the words invisibly over the images of the PDF pages they
write. The pages are fax pages of known text that ghostscript renders (see
fax_text.py): a clean fine page, the same kind with line noise, and a
standard page; the words recalled must stay above thresholds set below what
the engine gets on them, so that a real regression fails.

  ocr_pdf           extract --ocr: qpdf's check, the same G4 data and pixels as
                    without, the words in pdftotext, one embedded font; read
                    --ocr; a PDF a page
  ocr_word_boxes    each line's first word where it is on the page, in
                    pdftotext -bbox and in text --json (the page's own pixels)
  ocr_text_command  text: the pages' words, a form feed between pages, the
                    same words as the PDF, --pages order, -j 1 as -j 3, stdin
  ocr_refused       missing languages (one line, nothing written), an empty
                    TESSDATA_PREFIX and one of damaged data, a page too wide
                    for the engine, usage
"""

import json
import os
import re
import subprocess
import sys

from cli_support import QUIRE, WORK, check, expect_no_file, main, run, write_file
from fax_text import FINE, STANDARD, POINTS_PER_INCH, add_line_noise, make_page, recall, words_of

# What the engine recalls of each page's words, less a margin.
LEAST_RECALL = {"clean fine": 0.95, "noisy fine": 0.9, "standard": 0.9}
MARGIN_POINTS, SIZE = 54, 12
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these cases


def fax_dcx():
    """pages.dcx of the three pages; returns [(kind, lines, baselines, dpi)]."""
    fine, fine_baselines = make_page(WORK / "fine.pbm", 1, FINE, lines=8, size=SIZE)
    noisy, noisy_baselines = make_page(WORK / "noisy.pbm", 2, FINE, lines=8, size=SIZE)
    add_line_noise(WORK / "noisy.pbm", WORK / "noisy.pbm", 5, every=12)
    standard, standard_baselines = make_page(WORK / "standard.pbm", 4, STANDARD, lines=8,
                                             size=SIZE)
    run("write", "pages.dcx", "fine.pbm", "noisy.pbm", "--dpi", "204x196")
    run("append", "pages.dcx", "standard.pbm", "--dpi", "204x98")
    return [("clean fine", fine, fine_baselines, FINE),
            ("noisy fine", noisy, noisy_baselines, FINE),
            ("standard", standard, standard_baselines, STANDARD)]


def peer(*args):
    result = subprocess.run(list(map(str, args)), cwd=WORK, capture_output=True, check=True)
    return result.stdout.decode()


def pdf_page_text(pdf, number):
    return peer("pdftotext", "-f", number + 1, "-l", number + 1, pdf, "-")


def expect_recall(kind, lines, text, what):
    got = recall(lines, text)
    check(got >= LEAST_RECALL[kind], f"{what}, {kind} page: recalled {got:.2f} of the words, "
          f"fewer than {LEAST_RECALL[kind]}")


def ccitt_streams(pdf, prefix):
    """The G4 data of the PDF's images, as pdfimages -ccitt gives it."""
    peer("pdfimages", "-ccitt", pdf, prefix)
    names = sorted(p.name for p in WORK.iterdir() if p.name.startswith(prefix + "-") and
                   p.suffix == ".ccitt")
    return [(WORK / name).read_bytes() for name in names]


def ocr_pdf():
    pages = fax_dcx()
    run("extract", "pages.dcx", "--ocr", "-o", "ocr.pdf")
    run("extract", "pages.dcx", "-o", "plain.pdf")
    check("No syntax or stream encoding errors" in peer("qpdf", "--check", "ocr.pdf"),
          "qpdf --check finds fault with the PDF")
    images = ccitt_streams("ocr.pdf", "ocr")
    check(len(images) == 3 and images == ccitt_streams("plain.pdf", "plain"),
          "the images are not the G4 data a PDF without text has")
    peer("pdfimages", "ocr.pdf", "image")  # 1-bit images come out as PBM
    for number, name in enumerate(["fine", "noisy", "standard"]):
        check(pbm_bits(f"image-{number:03d}.pbm") == pbm_bits(f"{name}.pbm"),
              f"page {number}: pdfimages gives other pixels than the page's")
    for number, (kind, lines, _, _) in enumerate(pages):
        expect_recall(kind, lines, pdf_page_text("ocr.pdf", number), "pdftotext")
    peer("qpdf", "--qdf", "--object-streams=disable", "ocr.pdf", "flat.pdf")
    flat = (WORK / "flat.pdf").read_bytes()
    check(flat.count(b"/FontFile2") == 1, "the text layer's font is not embedded once")
    check(b"/ToUnicode" in flat and b"/Identity-H" in flat, "the font maps no codes to Unicode")
    # One page through read: the standard page alone.
    run("read", "pages.dcx", 2, "one.pdf", "--ocr")
    check(peer("pdfinfo", "one.pdf").count("Pages:") == 1, "read made no one-page PDF")
    expect_recall("standard", pages[2][1], pdf_page_text("one.pdf", 0), "read --ocr")
    # A file a page.
    run("extract", "pages.dcx", "--ocr", "--pages", "1-2", "-o", "page-%d.pdf")
    expect_no_file("page-0.pdf")
    for number in (1, 2):
        kind, lines, _, _ = pages[number]
        expect_recall(kind, lines, pdf_page_text(f"page-{number}.pdf", 0), "a PDF a page")


def pbm_bits(name):
    """The pixels of a raw PBM image, after its header and any comments."""
    data = (WORK / name).read_bytes()
    match = re.match(rb"P4\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s", data)
    return match.group(1), match.group(2), data[match.end():]


def first_words(pages):
    """Each page's lines' first words, where they are: (word, x, baseline) in
    points from the page's top left."""
    return [[(line.split()[0], MARGIN_POINTS, baseline) for line, baseline in
             zip(lines, baselines)] for _, lines, baselines, _ in pages]


def bbox_words(pdf, number):
    """pdftotext -bbox's words of a page: (text, xMin, yMin, xMax, yMax)."""
    out = peer("pdftotext", "-bbox", "-f", number + 1, "-l", number + 1, pdf, "-")
    found = re.findall(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" '
                       r'yMax="([\d.]+)">([^<]*)</word>', out)
    return [(text, float(x0), float(y0), float(x1), float(y1)) for x0, y0, x1, y1, text in found]


def placed(word, x, baseline, boxes, slack):
    """Whether a box of that word holds the point just right of its left end,
    just above its baseline, and starts no further than slack from it."""
    return any(text == word and x0 - slack <= x + 1 <= x1 and y0 <= baseline - 1 <= y1 + slack
               and abs(x0 - x) <= slack and y1 - y0 < 3 * SIZE for text, x0, y0, x1, y1 in boxes)


def ocr_word_boxes():
    pages = fax_dcx()
    run("extract", "pages.dcx", "--ocr", "-o", "ocr.pdf")
    out, _ = run("text", "pages.dcx", "--json")
    document = json.loads(out)
    check([page["page"] for page in document["pages"]] == [0, 1, 2], "the pages of --json")
    for number, (page, starts) in enumerate(zip(pages, first_words(pages))):
        kind, _, _, dpi = page
        boxes = bbox_words("ocr.pdf", number)
        entry = document["pages"][number]
        check((entry["width"], entry["height"]) == pbm_size(["fine", "noisy", "standard"][number]),
              f"page {number}: --json gives another size than the page's")
        # The page's own pixels: a standard page's rows are not the engine's.
        pixel_boxes = [(w["text"], *(v * 72 / d for v, d in zip(w["box"], dpi * 2)))
                       for w in entry["words"]]
        for what, found in (("pdftotext -bbox", boxes), ("quire text --json", pixel_boxes)):
            hits = sum(placed(word, x, baseline, found, 4) for word, x, baseline in starts)
            check(hits >= len(starts) - 1, f"{what}, {kind} page: only {hits} of the "
                  f"{len(starts)} lines' first words where they are on the page")
        check(all(0 <= w["confidence"] <= 100 for w in entry["words"]), "confidences 0 to 100")


def pbm_size(name):
    width, height, _ = pbm_bits(f"{name}.pbm")
    return int(width), int(height)


def ocr_text_command():
    pages = fax_dcx()
    out, _ = run("text", "pages.dcx")
    texts = out.decode().split("\f")
    check(len(texts) == 3, f"{len(texts)} pages of text for 3 pages, a form feed between pages")
    run("extract", "pages.dcx", "--ocr", "-o", "ocr.pdf")
    for number, ((kind, lines, _, _), text) in enumerate(zip(pages, texts)):
        expect_recall(kind, lines, text, "quire text")
        check(words_of(text) == words_of(pdf_page_text("ocr.pdf", number)),
              f"page {number}: quire text and the PDF's text layer differ")
    # Pages in the order chosen, the same on one thread as on three.
    one, _ = run("text", "pages.dcx", "--pages", "2,0", "-j", "1")
    three, _ = run("text", "pages.dcx", "--pages", "2,0", "-j", "3")
    check(one == three, "-j 1 and -j 3 give different text")
    check(one.decode().split("\f") == [texts[2], texts[0]], "--pages 2,0: not pages 2 and 0")
    # The same words from standard input.
    piped, _ = run("text", "-", stdin=(WORK / "pages.dcx").read_bytes())
    check(piped == out, "the text of a DCX file on standard input differs")


def ocr_refused():
    make_page(WORK / "fine.pbm", 1, FINE, lines=2)
    run("write", "pages.dcx", "fine.pbm", "--dpi", "204x196")
    write_file("kept.pdf", b"precious")
    _, err = run("extract", "pages.dcx", "--ocr", "--lang", "eng+xyz", "-o", "kept.pdf",
                 expect=1)
    check(len(err.splitlines()) == 1 and "'xyz'" in err and "tesseract-ocr-xyz" in err,
          f"a missing language is not one line naming it: {err!r}")
    check((WORK / "kept.pdf").read_bytes() == b"precious", "the refused output was touched")
    for args in (["text", "pages.dcx", "--lang", "xyz"],
                 ["read", "pages.dcx", 0, "new.pdf", "--ocr", "--lang", "xyz"]):
        _, err = run(*args, expect=1)
        check("'xyz'" in err, f"{args}: {err!r}")
    expect_no_file("new.pdf")
    (WORK / "empty").mkdir()
    environment = dict(os.environ, TESSDATA_PREFIX=str(WORK / "empty"))
    result = subprocess.run([QUIRE, "text", "pages.dcx"], cwd=WORK,
                            capture_output=True, env=environment)
    check(result.returncode == 1 and b"empty/eng.traineddata" in result.stderr,
          "TESSDATA_PREFIX without the data is not where the data is looked for")
    # Data the engine cannot load: the program's one line, not the engine's.
    (WORK / "damaged").mkdir()
    write_file("damaged/eng.traineddata", b"not a model")
    environment = dict(os.environ, TESSDATA_PREFIX=str(WORK / "damaged"))
    result = subprocess.run([QUIRE, "text", "pages.dcx"], cwd=WORK,
                            capture_output=True, env=environment)
    check(result.returncode == 1 and len(result.stderr.splitlines()) == 1 and
          b"cannot load the data of eng" in result.stderr,
          f"data the engine cannot load is not one line: {result.stderr!r}")
    # A page wider than the engine takes: one line naming it, and no file.
    write_file("wide.pbm", b"P4\n40000 8\n" + bytes(5000 * 8))
    run("append", "pages.dcx", "wide.pbm")
    _, err = run("extract", "pages.dcx", "--ocr", "-o", "wide.pdf", expect=1)
    check(err.strip().splitlines() == [
        "quire: pages.dcx: page 1: a page of 40000 x 8 square pixels is more than the OCR engine "
        "takes (32767 each way)"], f"a page too wide: {err!r}")
    expect_no_file("wide.pdf")
    for args, message in ((["read", "pages.dcx", 0, "x.png", "--ocr"], "--ocr makes PDF"),
                          (["extract", "pages.dcx", "--lang", "eng", "-o", "x.pdf"], "--ocr"),
                          (["text", "pages.dcx", "-j", "0"], "--jobs needs"),
                          (["text", "pages.dcx", "--lang", "eng+"], "--lang needs")):
        _, err = run(*args, expect=2 if message != "--lang needs" else 1)
        check(message in err, f"{args}: {err!r}")


def without_ocr():
    """The program was built without tesseract when its text command says so."""
    result = subprocess.run([QUIRE, "text", "-"], input=b"",
                            capture_output=True)
    return b"built without OCR" in result.stderr


CASES = {
    "ocr_pdf": ocr_pdf,
    "ocr_word_boxes": ocr_word_boxes,
    "ocr_text_command": ocr_text_command,
    "ocr_refused": ocr_refused,
}

if __name__ == "__main__":
    if without_ocr():
        print("skipped: this quire has no OCR")
        sys.exit(SKIPPED)
    sys.exit(main(CASES, peers=(("gs", "ghostscript"), ("qpdf", "qpdf"),
                                ("pdftotext", "poppler-utils"))))
