#!/usr/bin/env python3
"""tarvik-pack preview's page as a browser shows it: the demo's screens opened
in headless Chromium.  The page's text (the DOM Chromium built) must hold the
banner, the box and the progress bar at their cells, a screenshot of the
last screen must show the bar's colour at the bar's cells, and in a window
1400 pixels wide the screens stand two a row, whole, with nothing wider than
the window.

Usage: preview_page.py TARVIK_PACK DEMO_ARCHIVE DEPS_SCRIPT
Exit status 0 passed, 1 failed, 77 skipped (Chromium cannot be had here).
"""
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
CELL_W, CELL_H = 8, 16          # the page's cell, in pixels
ORIGIN_X, ORIGIN_Y = 16, 16 + 20  # a lone screen's first cell: padding, caption
PALETTE = ["000000", "0000aa", "00aa00", "00aaaa", "aa0000", "aa00aa", "aa5500", "aaaaaa",
           "555555", "5555ff", "55ff55", "55ffff", "ff5555", "ff55ff", "ffff55", "ffffff"]


def find_chromium(deps):
    for name in ("chromium", "chromium-browser"):
        if shutil.which(name):
            return shutil.which(name)
    # Installed the way every other dependency is: from Debian's packages.
    env = dict(os.environ, TARVIK_FUZZ="0")
    result = subprocess.run([deps], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    found = shutil.which("chromium")
    if not found:
        print("SKIPPED: Chromium is not installed and scripts/deps.sh could not install it:\n" + result.stdout)
        sys.exit(SKIP)
    return found


def chromium(browser, *args):
    cmd = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
           "--hide-scrollbars", "--force-device-scale-factor=1", *args]
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=240, check=True).stdout


def screens_of(dom):
    """Each screen of the page as 25 rows of 80 (glyph, attribute) cells."""
    screens = []
    for grid in re.findall(r'<div class="s">(.*?)</div>', dom, re.S):
        cells = [(html.unescape(text), int(attr, 16))
                 for attr, text in re.findall(r'<i class="a([0-9a-f]{2})[^"]*">(.*?)</i>', grid, re.S)]
        assert len(cells) == 2000, f"a screen of {len(cells)} cells"
        screens.append([cells[r * 80:(r + 1) * 80] for r in range(25)])
    return screens


# Added to a copy of the page: once laid out, the boxes of its parts as the
# browser placed them, as JSON in an element of their own.
LAYOUT_PROBE = """<script>
addEventListener('load', () => {
  const box = e => { const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
  const out = {window: innerWidth, page: document.documentElement.scrollWidth,
               figures: [...document.querySelectorAll('figure')].map(box),
               screens: [...document.querySelectorAll('.s')].map(box),
               captions: [...document.querySelectorAll('figcaption')].map(c => [c.scrollWidth, c.clientWidth]),
               run: box(document.querySelector('pre.run'))};
  const p = document.createElement('pre');
  p.id = 'layout';
  p.textContent = JSON.stringify(out);
  document.body.appendChild(p);
});
</script>
"""


def layout_at(browser, page_path, width):
    probe = os.path.join(os.path.dirname(page_path), "layout.html")
    with open(page_path, encoding="utf-8") as f:
        text = f.read()
    with open(probe, "w", encoding="utf-8") as f:
        f.write(text.replace("</body>", LAYOUT_PROBE + "</body>"))
    dom = chromium(browser, f"--window-size={width},900", "--dump-dom", "file://" + probe).decode("utf-8")
    found = re.search(r'<pre id="layout">(.*?)</pre>', dom, re.S)
    assert found, "the layout probe did not run"
    return json.loads(html.unescape(found.group(1)))


def check_layout(layout, width):
    """Every screen whole (80x25 cells) and inside the window, two a row, the
    page no wider than the window, every caption shown whole."""
    assert layout["window"] == width, layout["window"]
    assert layout["page"] <= width, f"the page is {layout['page']} pixels wide in a window of {width}"
    for n, (left, top, right, bottom) in enumerate(layout["screens"], 1):
        assert (right - left, bottom - top) == (80 * CELL_W, 25 * CELL_H), f"screen {n}: {right - left}x{bottom - top}"
        assert left >= 0 and right <= width, f"screen {n} spans {left}..{right}"
    figures = layout["figures"]
    for n in range(0, len(figures) - 1, 2):
        first, second = figures[n], figures[n + 1]
        assert second[1] == first[1] and second[0] >= first[2], f"screens {n + 1} and {n + 2}: {first}, {second}"
        if n + 2 < len(figures):
            assert figures[n + 2][1] >= first[3], f"screen {n + 3} is not on the next row: {figures[n + 2]}"
    cut = [n for n, (scroll, client) in enumerate(layout["captions"], 1) if scroll > client]
    assert not cut, f"captions cut short: {cut}"
    assert layout["run"][2] <= width, f"run.txt reaches {layout['run'][2]}"


def text_at(screen, col, row, length):
    return "".join(ch for ch, _ in screen[row - 1][col - 1:col - 1 + length])


def decode_png(path, rows):
    """The first `rows` rows of an 8-bit RGB or RGBA PNG, as lists of (r, g, b)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), f"PNG depth {depth} colour type {colour}"
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompressobj().decompress(idat, 0)
    stride = width * bpp
    prev = bytearray(stride)
    out = []
    for y in range(min(rows, height)):
        start = y * (stride + 1)
        ftype, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return out


def main():
    pack, demo, deps = sys.argv[1:4]
    browser = find_chromium(deps)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([pack, "preview", demo, "--keys", r"\n/opt/chat\n", "--out", tmp], check=True,
                       stdout=subprocess.DEVNULL)
        page = "file://" + os.path.join(tmp, "preview.html")
        screens = screens_of(chromium(browser, "--dump-dom", page).decode("utf-8"))
        texts = sorted(f for f in os.listdir(tmp) if re.match(r"screen-\d+\.txt$", f))
        assert len(screens) == len(texts) >= 3, f"{len(screens)} screens, {len(texts)} text dumps"

        first, last = screens[0], screens[-1]
        # The banner over the box while the installer waits for the first key.
        assert text_at(first, 20, 11, 3) == "╒══", text_at(first, 20, 11, 42)
        assert text_at(first, 31, 12, 19) == "Tarvik Install 2.00", text_at(first, 20, 12, 42)
        assert first[11][30][1] == 0x3F, hex(first[11][30][1])
        assert text_at(first, 74, 25, 5) == "ENTER"
        # The box: corners at columns 10 and 70 of rows 4 and 12, titled.
        for screen in (first, last):
            assert text_at(screen, 10, 4, 1) == "╒" and text_at(screen, 70, 4, 1) == "╕", text_at(screen, 1, 4, 80)
            assert text_at(screen, 36, 4, 9) == "[ Setup ]", text_at(screen, 1, 4, 80)
        assert text_at(last, 10, 12, 1) == "└" and text_at(last, 70, 12, 1) == "┘"
        # The finished bar: 54 cells from column 13 of row 11, 100% in its middle.
        bar = text_at(last, 13, 11, 54)
        assert bar == "█" * 26 + "100%" + "█" * 24, bar
        assert text_at(last, 13, 10, 36) == "Installation completed successfully!"
        bar_attr = last[10][12][1]
        # While installing: a frame with an entry's status line inside the box
        # (its right edge still there) and the bar part of the way.
        during = [sc for sc in screens[1:-1] if text_at(sc, 13, 10, 9) in ("writing  ", "creating ")]
        assert during, "no frame shows a status line while the files are written"
        frame = during[0]
        assert "░" in text_at(frame, 13, 11, 54), text_at(frame, 13, 11, 54)
        assert text_at(frame, 70, 10, 1) == "│", text_at(frame, 1, 10, 80)

        # The last screen alone (its address shows only it), as pixels.
        shot = os.path.join(tmp, "shot.png")
        n = len(screens)
        chromium(browser, f"--screenshot={shot}", f"--window-size={2 * ORIGIN_X + 80 * CELL_W},452", f"{page}#s{n}")
        pixels = decode_png(shot, ORIGIN_Y + 25 * CELL_H)
        colours = {p for row in pixels[ORIGIN_Y:] for p in row[ORIGIN_X:ORIGIN_X + 80 * CELL_W]}
        assert len(colours) > 2, f"a blank screenshot: {colours}"

        def centre(col, row):
            return pixels[ORIGIN_Y + (row - 1) * CELL_H + CELL_H // 2][ORIGIN_X + (col - 1) * CELL_W + CELL_W // 2]

        want = tuple(int(PALETTE[bar_attr & 15][i:i + 2], 16) for i in (0, 2, 4))
        back = tuple(int(PALETTE[bar_attr >> 4][i:i + 2], 16) for i in (0, 2, 4))
        filled = [c for c in list(range(13, 39)) + list(range(43, 67))]
        wrong = [(c, centre(c, 11)) for c in filled if centre(c, 11) != want]
        assert not wrong, f"bar cells not {want}: {wrong[:5]}"
        # Just past the bar, the box's background.
        assert centre(67, 11) == back, f"column 67 of row 11 is {centre(67, 11)}, not {back}"

        check_layout(layout_at(browser, os.path.join(tmp, "preview.html"), 1400), 1400)
    print(f"passed: {n} screens in the page, bar colour {want} at its 50 filled cells, two screens a row at 1400 pixels")


if __name__ == "__main__":
    main()
