#!/usr/bin/env python3
"""Draws the window application's images into src/resources/ as PNG files, and its
icon in the hicolor theme sizes into data/icons/hicolor/ (installed with the program).

Standard library only. Shapes are drawn at four times the size and averaged down,
so that the edges are smooth. Run again after changing a drawing; the PNG files are
kept in the repository so that building needs no Python.
"""
import os
import struct
import sys
import zlib

SS = 4  # supersampling factor


class Canvas:
    def __init__(self, size, scale=1.0):
        """scale: image pixels per drawing unit (drawings made for one size, shown at another)."""
        self.size = size
        self.scale = scale
        self.n = size * SS
        self.px = [[(0, 0, 0, 0)] * self.n for _ in range(self.n)]

    def poly(self, points, color):
        """Fills a polygon given in icon pixels (floats allowed)."""
        k = SS * self.scale
        pts = [(x * k, y * k) for x, y in points]
        for j in range(self.n):
            y = j + 0.5
            xs = []
            for i in range(len(pts)):
                (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
                if (y0 <= y < y1) or (y1 <= y < y0):
                    xs.append(x0 + (y - y0) * (x1 - x0) / (y1 - y0))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                for i in range(max(0, int(a + 0.5)), min(self.n, int(b + 0.5))):
                    self.px[j][i] = color

    def rect(self, x, y, w, h, color):
        self.poly([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], color)

    def framed(self, points, fill, edge, width=1.0):
        """A polygon with an outline: the edge colour first, then the fill inset."""
        self.poly(points, edge)
        cx = sum(p[0] for p in points) / len(points)
        cy = sum(p[1] for p in points) / len(points)
        inset = []
        for x, y in points:
            dx, dy = cx - x, cy - y
            inset.append((x + (width if dx > 0 else -width if dx < 0 else 0),
                          y + (width if dy > 0 else -width if dy < 0 else 0)))
        self.poly(inset, fill)

    def png(self):
        rows = []
        for j in range(self.size):
            row = bytearray([0])
            for i in range(self.size):
                acc = [0, 0, 0, 0]
                for dy in range(SS):
                    for dx in range(SS):
                        r, g, b, a = self.px[j * SS + dy][i * SS + dx]
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
                a = acc[3]
                if a:
                    row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, a // (SS * SS)])
                else:
                    row += bytes(4)
            rows.append(bytes(row))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        ihdr = struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


YELLOW = (246, 200, 80, 255)
YELLOW_DARK = (200, 150, 40, 255)
YELLOW_LIGHT = (252, 226, 140, 255)
EDGE = (120, 90, 20, 255)
WHITE = (255, 255, 255, 255)
GREY = (150, 150, 150, 255)
LINE = (120, 140, 170, 255)
BLUE = (40, 110, 200, 255)
BLUE_DARK = (20, 60, 130, 255)
GREEN = (40, 160, 80, 255)
GREEN_DARK = (20, 100, 50, 255)
ORANGE = (235, 130, 40, 255)
ORANGE_DARK = (160, 80, 20, 255)
TRAY = (110, 110, 120, 255)


def folder_closed():
    c = Canvas(16)
    c.framed([(1, 3), (6, 3), (7.5, 5), (15, 5), (15, 14), (1, 14)], YELLOW, EDGE)
    c.rect(2, 6, 12, 1, YELLOW_LIGHT)
    return c


def folder_open():
    c = Canvas(16)
    c.framed([(1, 3), (6, 3), (7.5, 5), (13, 5), (13, 14), (1, 14)], YELLOW_DARK, EDGE)
    c.rect(2, 6, 3, 1, WHITE)
    c.framed([(4, 8), (16, 8), (13, 14), (1, 14)], YELLOW, EDGE)
    return c


def file_page():
    c = Canvas(16)
    c.framed([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], WHITE, GREY)
    c.poly([(10, 1), (13, 4), (10, 4)], GREY)
    for y in (6, 8, 10, 12):
        c.rect(5, y, 6, 0.75, LINE)
    return c


def tray(c):
    c.poly([(2, 15), (5, 15), (5, 19), (19, 19), (19, 15), (22, 15), (22, 22), (2, 22)], TRAY)


def receive_button():
    c = Canvas(24)
    tray(c)
    c.framed([(9, 1), (15, 1), (15, 9), (19, 9), (12, 17), (5, 9), (9, 9)], GREEN, GREEN_DARK)
    return c


def send_button():
    c = Canvas(24)
    tray(c)
    c.framed([(12, 1), (19, 9), (15, 9), (15, 17), (9, 17), (9, 9), (5, 9)], ORANGE, ORANGE_DARK)
    return c


def app_icon(size=64):
    c = Canvas(size, size / 64)
    c.framed([(6, 2), (58, 2), (62, 6), (62, 58), (58, 62), (6, 62), (2, 58), (2, 6)], BLUE, BLUE_DARK, 2)
    # A bird's wing over two arrows: the line between two machines.
    c.poly([(10, 30), (30, 14), (54, 10), (40, 22), (56, 24), (34, 32)], WHITE)
    c.poly([(14, 44), (28, 44), (28, 38), (38, 48), (28, 58), (28, 52), (14, 52)], YELLOW)
    c.poly([(50, 40), (36, 40), (36, 34), (26, 44), (36, 54), (36, 48), (50, 48)], (255, 255, 255, 200))
    return c


IMAGES = {
    "folder_closed.png": folder_closed,
    "folder_open.png": folder_open,
    "file.png": file_page,
    "receive.png": receive_button,
    "send.png": send_button,
    "kestrelink.png": app_icon,
}


# The application icon in the sizes of the desktop's hicolor theme (installed with the
# program), drawn from the same shapes rather than scaled from the 64-pixel picture.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src", "resources")
    for name, draw in IMAGES.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw().png())
    hicolor = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "data", "icons", "hicolor")
    for size in HICOLOR_SIZES:
        folder = os.path.join(hicolor, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "kestrelink.png"), "wb") as f:
            f.write(app_icon(size).png())


if __name__ == "__main__":
    main()
