#!/usr/bin/env python3
"""Writes res/zorvo.ico: a small directory tree, 32x32 and 16x16, 4 bits per pixel.

Drawn pixel by pixel and written in the ICO format directly, so that the depth and the
16-colour palette are exactly these. Run it again after changing the picture:
    python3 scripts/make_icon.py [output.ico]
"""
import struct
import sys
from pathlib import Path

# The 16 colours of the standard VGA palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
OLIVE, GREY, YELLOW, WHITE, GREEN, BLACK = 3, 8, 11, 15, 2, 0
CLEAR = None


class Canvas:
    def __init__(self, size):
        self.size = size
        self.pixels = [[CLEAR] * size for _ in range(size)]

    def fill(self, x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.pixels[y][x] = colour

    def folder(self, x, y, width, height):
        """A folder with its tab on the upper left, outlined in olive."""
        tab = max(3, width // 2 - 1)
        self.fill(x, y, x + tab - 1, y + 1, OLIVE)
        self.fill(x + 1, y + 1, x + tab - 2, y + 1, YELLOW)
        self.fill(x, y + 2, x + width - 1, y + height - 1, OLIVE)
        self.fill(x + 1, y + 3, x + width - 2, y + height - 2, YELLOW)
        if height > 6:  # a highlight, where there is room for one
            self.fill(x + 1, y + 3, x + width - 2, y + 3, WHITE)

    def chevrons(self, x, y, height, weight):
        """Two '>' marks, the announcement's."""
        half = height // 2
        for step in (0, 2 + 2 * weight):
            for i in range(height):
                left = x + step + (i if i <= half else height - 1 - i)
                self.fill(left, y + i, left + weight - 1, y + i, GREEN)


def draw(size):
    c = Canvas(size)
    if size == 32:
        c.folder(1, 1, 14, 10)
        c.fill(5, 11, 6, 27, GREY)      # trunk
        c.fill(7, 17, 12, 18, GREY)     # branches
        c.fill(7, 26, 12, 27, GREY)
        c.folder(13, 13, 14, 9)
        c.folder(13, 22, 14, 9)
        c.chevrons(17, 2, 9, 2)
    else:
        c.folder(0, 0, 8, 6)
        c.fill(2, 6, 2, 14, GREY)
        c.fill(3, 9, 6, 9, GREY)
        c.fill(3, 14, 6, 14, GREY)
        c.folder(7, 6, 8, 5)
        c.folder(7, 11, 8, 5)
        c.chevrons(9, 0, 5, 1)
    return c


def bitmap(canvas):
    """The image as an ICO stores it: a BITMAPINFOHEADER with the height of both masks, the
    palette, the colour rows and then the transparency rows, both bottom-up, each padded to 4
    bytes."""
    size = canvas.size
    colour_row = (size * 4 + 31) // 32 * 4
    mask_row = (size + 31) // 32 * 4
    colours, mask = bytearray(), bytearray()
    for row in reversed(canvas.pixels):
        line = bytearray(colour_row)
        bits = bytearray(mask_row)
        for x, pixel in enumerate(row):
            index = 0 if pixel is None else pixel
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if pixel is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        colours += line
        mask += bits
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0,
                         len(colours) + len(mask), 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + bytes(colours) + bytes(mask)


def icon(canvases):
    images = [bitmap(c) for c in canvases]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for canvas, image in zip(canvases, images):
        entries += struct.pack('<BBBBHHII', canvas.size, canvas.size, 16, 0, 1, 4,
                               len(image), offset)
        offset += len(image)
    return directory + entries + b''.join(images)


def main():
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / 'res' / 'zorvo.ico'
    target.write_bytes(icon([draw(32), draw(16)]))


if __name__ == '__main__':
    main()
