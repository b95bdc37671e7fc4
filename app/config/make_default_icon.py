#!/usr/bin/env python3
"""Writes default_icon.rgba: the 32 x 32 default window icon as raw RGBA bytes, rows from the top.

A rounded square in the product's teal with a white "U", anti-aliased by 4 x 4 supersampling, so
the corners are fully transparent and the edge has partial alpha. Run it from this folder; the
output is committed and embedded at build time.
"""

SIDE = 32
SAMPLES = 4
RADIUS = 7.0
INSET = 1.0
BACKGROUND = (0x1F, 0x8A, 0x84)
FOREGROUND = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y):
    lo, hi = INSET, SIDE - INSET
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + RADIUS), hi - RADIUS)
    cy = min(max(y, lo + RADIUS), hi - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def inside_letter(x, y):
    # A "U": two stems joined by a half ring at the bottom.
    left, right, top, bottom, stroke = 9.0, 23.0, 8.0, 24.0, 3.5
    mid = (left + right) / 2
    ring_y = bottom - (right - left) / 2
    if y <= ring_y:
        return top <= y and (left <= x <= left + stroke or right - stroke <= x <= right)
    outer = (right - left) / 2
    d = ((x - mid) ** 2 + (y - ring_y) ** 2) ** 0.5
    return outer - stroke <= d <= outer


def pixel(px, py):
    cover = letter = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                cover += 1
                if inside_letter(x, y):
                    letter += 1
    total = SAMPLES * SAMPLES
    if cover == 0:
        return bytes(4)
    t = letter / cover
    rgb = [round(b + (f - b) * t) for b, f in zip(BACKGROUND, FOREGROUND)]
    return bytes(rgb + [round(255 * cover / total)])


def main():
    data = b"".join(pixel(x, y) for y in range(SIDE) for x in range(SIDE))
    assert len(data) == SIDE * SIDE * 4
    with open("default_icon.rgba", "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
