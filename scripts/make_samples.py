#!/usr/bin/python3
"""Makes sample pages of the kinds a fax archive holds, for the main job.

  fax.tif     three pages of a fax, 1728 pixels wide at 204 x 196 dpi, CCITT G4
              (written by libtiff, through Pillow)
  receipt.png a scanned slip, 1-bit, 300 dpi
  note.pbm    a small handwritten-looking note, raw PBM without a resolution

Usage: make_samples.py DIR
"""

import random
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FAX_WIDTH = 1728


def text(image, xy, words, scale=3):
    """Draws words in the default bitmap font, enlarged without smoothing."""
    font = ImageFont.load_default()
    left, top, right, bottom = font.getbbox(words)
    small = Image.new("1", (right + 1, bottom + 1), 1)
    ImageDraw.Draw(small).text((0, 0), words, font=font, fill=0)
    image.paste(small.resize((small.width * scale, small.height * scale), Image.NEAREST), xy)


def paragraph(image, rng, top, lines):
    draw = ImageDraw.Draw(image)
    for n in range(lines):
        x = 120
        y = top + n * 44
        end = FAX_WIDTH - 120 - (rng.randrange(400) if n % 7 == 6 else 0)
        while x < end:  # words as grey-free black bars of letter height
            width = rng.randrange(30, 140)
            draw.rectangle([x, y, min(x + width, end), y + 18], fill=0)
            x += width + 22


def fax_pages():
    rng = random.Random(1728)
    pages = []
    for number in range(3):
        page = Image.new("1", (FAX_WIDTH, 2200), 1)
        draw = ImageDraw.Draw(page)
        text(page, (40, 20), f"22-DEC-2026 14:0{number}  FROM +49 30 1234567  TO QUIRE ARCHIVE"
                              f"  P.{number + 1}/3")
        draw.line([0, 70, FAX_WIDTH, 70], fill=0, width=2)
        if number == 0:
            text(page, (120, 160), "FACSIMILE", scale=10)
            for row, label in enumerate(["To:", "From:", "Date:", "Pages:", "Re:"]):
                text(page, (120, 420 + row * 70), label, scale=4)
                draw.line([400, 470 + row * 70, 1500, 470 + row * 70], fill=0, width=3)
            paragraph(page, rng, 900, 12)
        elif number == 1:
            for row in range(16):  # a form: a grid of boxes
                for column in range(6):
                    x, y = 120 + column * 248, 200 + row * 100
                    draw.rectangle([x, y, x + 240, y + 90], outline=0, width=3)
                    if rng.random() < 0.4:
                        text(page, (x + 16, y + 30), str(rng.randrange(10000)), scale=3)
            paragraph(page, rng, 1900, 5)
        else:
            paragraph(page, rng, 200, 36)
            draw.ellipse([1200, 1850, 1550, 2000], outline=0, width=5)  # a stamp
            text(page, (1260, 1905), "RECEIVED", scale=4)
        pages.append(page)
    return pages


def receipt():
    rng = random.Random(7)
    slip = Image.new("1", (840, 1400), 1)
    draw = ImageDraw.Draw(slip)
    text(slip, (180, 40), "CORNER SHOP", scale=6)
    for row in range(18):
        text(slip, (60, 200 + row * 56), f"ITEM {row + 1:02d}", scale=4)
        text(slip, (600, 200 + row * 56), f"{rng.randrange(100, 9999) / 100:7.2f}", scale=4)
    draw.line([60, 1240, 780, 1240], fill=0, width=4)
    text(slip, (60, 1270), "TOTAL", scale=6)
    return slip


def note():
    rng = random.Random(11)
    image = Image.new("1", (600, 400), 1)
    draw = ImageDraw.Draw(image)
    for line in range(5):
        y = 60 + line * 64
        points = [(40 + x, y + int(8 * rng.random())) for x in range(0, 520, 12)]
        draw.line(points, fill=0, width=4)
    return image


def main():
    folder = Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    first, *rest = fax_pages()
    first.save(folder / "fax.tif", save_all=True, append_images=rest, compression="group4",
               dpi=(204, 196))
    receipt().save(folder / "receipt.png", dpi=(300, 300))
    note().save(folder / "note.pbm")


if __name__ == "__main__":
    main()
