#!/usr/bin/env python3
"""Draw the Ventorix icons and write them into resources/.

Outputs (all deterministic, so re-running the script leaves git clean):
  resources/redlight.png, yellowlight.png, greenlight.png  state lights
  resources/refresh.png                                    refresh arrows
  resources/ventorix.svg                                   application icon
  resources/icons/hicolor/<N>x<N>/apps/ventorix.png        its renderings
  resources/icons/hicolor/scalable/apps/ventorix.svg

Only the Python standard library is used, so the icons can be rebuilt on
any machine with Python 3. Shapes are described by signed distance
functions; pixels near an edge are supersampled, which gives clean
antialiasing at every size from one description. The application icon's
PNGs are rendered from the same numbers that the SVG is written from.

Usage: scripts/make_icons.py [--out DIR]   (DIR defaults to the
repository's resources/ directory)
"""

import argparse
import math
import os
import struct
import zlib

# ---------------------------------------------------------------------------
# Shapes: each is (distance function, bounding box) in design units.
# The distance is negative inside, positive outside.


class Shape:
    def __init__(self, dist, bbox):
        self.dist = dist
        self.bbox = bbox  # (x0, y0, x1, y1)


def circle(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    def dist(x, y):
        px, py = (x - cx), (y - cy)
        k0 = math.hypot(px / rx, py / ry)
        k1 = math.hypot(px / (rx * rx), py / (ry * ry))
        if k1 == 0.0:
            return -min(rx, ry)
        return k0 * (k0 - 1.0) / k1

    return Shape(dist, (cx - rx, cy - ry, cx + rx, cy + ry))


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def dist(x, y):
        qx = abs(x - cx) - hx
        qy = abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return Shape(dist, (x0, y0, x1, y1))


def polygon(points):
    pts = list(points)
    n = len(pts)

    def dist(x, y):
        vx, vy = pts[0]
        d = (x - vx) ** 2 + (y - vy) ** 2
        s = 1.0
        j = n - 1
        for i in range(n):
            ix, iy = pts[i]
            jx, jy = pts[j]
            ex, ey = jx - ix, jy - iy
            wx, wy = x - ix, y - iy
            t = (wx * ex + wy * ey) / (ex * ex + ey * ey)
            t = 0.0 if t < 0.0 else (1.0 if t > 1.0 else t)
            bx, by = wx - ex * t, wy - ey * t
            d = min(d, bx * bx + by * by)
            c1 = y >= iy
            c2 = y < jy
            c3 = ex * wy > ey * wx
            if (c1 and c2 and c3) or not (c1 or c2 or c3):
                s = -s
            j = i
        return s * math.sqrt(d)

    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    return Shape(dist, (min(xs), min(ys), max(xs), max(ys)))


def _segment_distance(x, y, ax, ay, bx, by):
    ex, ey = bx - ax, by - ay
    t = ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)
    t = 0.0 if t < 0.0 else (1.0 if t > 1.0 else t)
    return math.hypot(x - ax - ex * t, y - ay - ey * t)


def arc(cx, cy, radius, width, start_deg, sweep_deg, round_caps=False):
    """A stroked circular arc. Angles are in screen terms: 0 deg points right
    and the sweep runs clockwise (y grows downwards)."""
    hw = width / 2
    a0 = math.radians(start_deg)
    sweep = math.radians(sweep_deg)
    ends = []
    for a in (a0, a0 + sweep):
        ca, sa = math.cos(a), math.sin(a)
        ends.append(
            (
                cx + radius * ca,
                cy + radius * sa,
                (cx + (radius - hw) * ca, cy + (radius - hw) * sa),
                (cx + (radius + hw) * ca, cy + (radius + hw) * sa),
            )
        )

    def dist(x, y):
        dx, dy = x - cx, y - cy
        t = (math.atan2(dy, dx) - a0) % (2 * math.pi)
        radial = abs(math.hypot(dx, dy) - radius) - hw
        if round_caps:
            if t <= sweep:
                return radial
            return min(math.hypot(x - ex, y - ey) for ex, ey, _, _ in ends) - hw
        cap = min(_segment_distance(x, y, p[0], p[1], q[0], q[1]) for _, _, p, q in ends)
        if t <= sweep:
            return radial if radial > 0 else max(radial, -cap)
        return cap

    r = radius + hw
    return Shape(dist, (cx - r, cy - r, cx + r, cy + r))


def union(*shapes):
    def dist(x, y):
        return min(s.dist(x, y) for s in shapes)

    return Shape(
        dist,
        (
            min(s.bbox[0] for s in shapes),
            min(s.bbox[1] for s in shapes),
            max(s.bbox[2] for s in shapes),
            max(s.bbox[3] for s in shapes),
        ),
    )


def intersect(a, b):
    return Shape(
        lambda x, y: max(a.dist(x, y), b.dist(x, y)),
        (
            max(a.bbox[0], b.bbox[0]),
            max(a.bbox[1], b.bbox[1]),
            min(a.bbox[2], b.bbox[2]),
            min(a.bbox[3], b.bbox[3]),
        ),
    )


def subtract(a, b):
    return Shape(lambda x, y: max(a.dist(x, y), -b.dist(x, y)), a.bbox)


# ---------------------------------------------------------------------------
# Paints: functions of a design-space point returning straight RGBA (0..1).


def rgb(hexcode, alpha=1.0):
    h = hexcode.lstrip("#")
    return (int(h[0:2], 16) / 255, int(h[2:4], 16) / 255, int(h[4:6], 16) / 255, alpha)


def solid(colour):
    return lambda x, y: colour


def _ramp(stops, t):
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0) if t1 > t0 else 0.0
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return stops[-1][1]


def linear(x0, y0, x1, y1, stops):
    """Linear gradient along (x0, y0)->(x1, y1), padded at both ends like SVG."""
    ex, ey = x1 - x0, y1 - y0
    ee = ex * ex + ey * ey
    return lambda x, y: _ramp(stops, ((x - x0) * ex + (y - y0) * ey) / ee)


def radial(cx, cy, r, stops):
    return lambda x, y: _ramp(stops, math.hypot(x - cx, y - cy) / r)


# ---------------------------------------------------------------------------
# Canvas with premultiplied RGBA floats.


class Canvas:
    SUB = 4  # supersampling grid per axis for edge pixels

    def __init__(self, size, design):
        self.size = size
        self.scale = size / design  # pixels per design unit
        self.px = [0.0] * (size * size * 4)

    def fill(self, shape, paint, opacity=1.0, soft=0.0):
        """Composite `shape` painted with `paint` over the canvas.

        soft > 0 blurs the edge over that many design units (used for glows
        and shadows); otherwise the edge is antialiased by supersampling."""
        s = self.scale
        n = self.size
        pad = soft + 1.0 / s
        x0 = max(0, int(math.floor((shape.bbox[0] - pad) * s)))
        y0 = max(0, int(math.floor((shape.bbox[1] - pad) * s)))
        x1 = min(n, int(math.ceil((shape.bbox[2] + pad) * s)))
        y1 = min(n, int(math.ceil((shape.bbox[3] + pad) * s)))
        sub = self.SUB
        offsets = [(k + 0.5) / sub for k in range(sub)]
        px = self.px
        dist = shape.dist
        for py in range(y0, y1):
            for qx in range(x0, x1):
                u = (qx + 0.5) / s
                v = (py + 0.5) / s
                d = dist(u, v)
                if soft > 0:
                    cov = 0.5 - d / soft
                    cov = 0.0 if cov < 0 else (1.0 if cov > 1 else cov)
                else:
                    dp = d * s  # distance in pixels
                    if dp >= 0.75:
                        continue
                    if dp <= -0.75:
                        cov = 1.0
                    else:
                        acc = 0.0
                        for oy in offsets:
                            for ox in offsets:
                                e = dist((qx + ox) / s, (py + oy) / s) * s * sub
                                c = 0.5 - e
                                acc += 0.0 if c < 0 else (1.0 if c > 1 else c)
                        cov = acc / (sub * sub)
                if cov <= 0.0:
                    continue
                r, g, b, a = paint(u, v)
                a *= cov * opacity
                if a <= 0.0:
                    continue
                i = (py * n + qx) * 4
                k = 1.0 - a
                px[i] = r * a + px[i] * k
                px[i + 1] = g * a + px[i + 1] * k
                px[i + 2] = b * a + px[i + 2] * k
                px[i + 3] = a + px[i + 3] * k

    def rgba_bytes(self):
        out = bytearray(self.size * self.size * 4)
        px = self.px
        for i in range(0, len(px), 4):
            a = px[i + 3]
            a8 = int(round(min(a, 1.0) * 255))
            if a8 == 0:
                continue  # fully transparent: keep black, which compresses best
            for c in range(3):
                out[i + c] = max(0, min(255, int(round(px[i + c] / a * 255))))
            out[i + 3] = a8
        return bytes(out)


# ---------------------------------------------------------------------------
# PNG output.


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(raw, width, height, bpp):
    """Choose a PNG filter per row by the usual minimum-sum heuristic."""
    stride = width * bpp
    prev = bytes(stride)
    out = bytearray()
    for y in range(height):
        row = raw[y * stride : (y + 1) * stride]
        candidates = []
        for ftype in range(5):
            f = bytearray(stride)
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if ftype == 0:
                    pred = 0
                elif ftype == 1:
                    pred = a
                elif ftype == 2:
                    pred = b
                elif ftype == 3:
                    pred = (a + b) // 2
                else:
                    pred = _paeth(a, b, c)
                f[i] = (row[i] - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((score, ftype, f))
        _, ftype, f = min(candidates, key=lambda t: (t[0], t[1]))
        out.append(ftype)
        out += f
        prev = row
    return bytes(out)


def _chunk(tag, data):
    body = tag + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def _exact_palette(rgba, max_colours=256):
    """Index of every distinct RGBA value, or None if there are too many."""
    seen = {}
    for i in range(0, len(rgba), 4):
        key = rgba[i : i + 4]
        if key not in seen:
            if len(seen) >= max_colours:
                return None
            seen[key] = len(seen)
    return seen


def _median_cut(rgba, max_colours=256):
    """Reduce to a palette by median cut in premultiplied RGBA space.

    Premultiplying makes faint edge pixels count for little, so the palette
    is spent on the visible gradients. Returns (palette, index bytes)."""
    counts = {}
    for i in range(0, len(rgba), 4):
        key = rgba[i : i + 4]
        counts[key] = counts.get(key, 0) + 1
    pts = []
    for key, n in sorted(counts.items()):
        r, g, b, a = key
        pts.append(((r * a / 255.0, g * a / 255.0, b * a / 255.0, float(a)), n, key))

    def extent(box):
        best = (-1.0, 0)
        for ch in range(4):
            vals = [p[0][ch] for p in box]
            best = max(best, (max(vals) - min(vals), ch))
        return best

    boxes = [pts]
    while len(boxes) < max_colours:
        # Split the box whose spread, weighted by its pixel count, is largest.
        scored = []
        for idx, box in enumerate(boxes):
            if len(box) < 2:
                continue
            spread, ch = extent(box)
            weight = sum(p[1] for p in box)
            scored.append((spread * math.sqrt(weight), -idx, ch))
        if not scored:
            break
        score, neg_idx, ch = max(scored)
        if score <= 0:
            break
        box = sorted(boxes.pop(-neg_idx), key=lambda p: (p[0][ch], p[2]))
        total = sum(p[1] for p in box)
        acc, cut = 0, 1
        for k, p in enumerate(box[:-1]):
            acc += p[1]
            cut = k + 1
            if acc * 2 >= total:
                break
        boxes.append(box[:cut])
        boxes.append(box[cut:])

    palette = []
    centres = []
    for box in boxes:
        w = sum(p[1] for p in box)
        c = [sum(p[0][ch] * p[1] for p in box) / w for ch in range(4)]
        a = c[3]
        if a < 0.5:
            entry = (0, 0, 0, 0)
        else:
            entry = tuple(max(0, min(255, int(round(c[ch] * 255.0 / a)))) for ch in range(3))
            entry += (max(0, min(255, int(round(a)))),)
        palette.append(entry)
        centres.append(c)
    # Map each distinct colour to its nearest palette entry.
    lookup = {}
    for pos, _, key in pts:
        best, best_d = 0, None
        for k, c in enumerate(centres):
            d = (
                (pos[0] - c[0]) ** 2
                + (pos[1] - c[1]) ** 2
                + (pos[2] - c[2]) ** 2
                + (pos[3] - c[3]) ** 2
            )
            if best_d is None or d < best_d:
                best, best_d = k, d
        lookup[key] = best
    indices = bytes(lookup[rgba[i : i + 4]] for i in range(0, len(rgba), 4))
    return palette, indices


def write_png(path, size, rgba):
    """Write an indexed PNG: exact when the image has at most 256 colours,
    else median-cut, which keeps the files to a few kilobytes."""
    exact = _exact_palette(rgba)
    if exact is not None:
        palette = [k for k, _ in sorted(exact.items(), key=lambda kv: kv[1])]
        indices = bytes(exact[rgba[i : i + 4]] for i in range(0, len(rgba), 4))
    else:
        palette, indices = _median_cut(rgba)
    # Opaque entries last, so the tRNS chunk can stop before them.
    order = sorted(range(len(palette)), key=lambda k: (palette[k][3] == 255, palette[k]))
    remap = bytes(order.index(k) for k in range(len(palette)))
    palette = [palette[k] for k in order]
    indices = indices.translate(remap + bytes(256 - len(remap)))
    trns = bytes(p[3] for p in palette).rstrip(b"\xff")
    chunks = [
        _chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0)),
        _chunk(b"PLTE", b"".join(bytes(p[:3]) for p in palette)),
    ]
    if trns:
        chunks.append(_chunk(b"tRNS", trns))
    # Palette images usually pack best unfiltered; keep whichever is smaller.
    unfiltered = b"".join(b"\x00" + indices[y * size : (y + 1) * size] for y in range(size))
    data = min(
        (zlib.compress(unfiltered, 9), zlib.compress(_filter_rows(indices, size, size, 1), 9)),
        key=len,
    )
    chunks.append(_chunk(b"IDAT", data))
    chunks.append(_chunk(b"IEND", b""))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(b"\x89PNG\r\n\x1a\n" + b"".join(chunks))


# ---------------------------------------------------------------------------
# The state lights: a dark metal bezel holding a glowing, glossy lens.

LAMP_DESIGN = 128.0

LAMP_COLOURS = {
    # core (hot centre), body, rim (darkest edge of the lens), glow
    "red": ("#ffb08f", "#e8231a", "#7a0604", "#ff7a5c"),
    "yellow": ("#fff6c2", "#ffc81f", "#9a6400", "#ffe27a"),
    "green": ("#d4ffb8", "#2fc23e", "#0a5c17", "#8cf27a"),
}


def draw_lamp(size, colour):
    core, body, rim, glow = LAMP_COLOURS[colour]
    cv = Canvas(size, LAMP_DESIGN)
    c = 64.0
    # A faint shadow below the bezel lifts the lamp off light backgrounds.
    cv.fill(circle(c, c + 2.0, 60.0), solid(rgb("#000000", 0.30)), soft=5.0)
    # Bezel: lit from above, then an inner bevel lit from below so the
    # lens looks set into the housing.
    cv.fill(
        circle(c, c, 60.0),
        linear(0, 4, 0, 124, [(0.0, rgb("#8a9097")), (1.0, rgb("#1c1f23"))]),
    )
    cv.fill(
        circle(c, c, 55.0),
        linear(0, 9, 0, 119, [(0.0, rgb("#16181b")), (1.0, rgb("#5b6168"))]),
    )
    lens_r = 49.0
    lens = circle(c, c, lens_r)
    cv.fill(
        lens,
        radial(
            c,
            c + 10.0,
            lens_r + 12.0,
            [(0.0, rgb(core)), (0.45, rgb(body)), (0.80, rgb(body)), (1.0, rgb(rim))],
        ),
    )
    # Light from inside gathers in the lower half of the lens.
    cv.fill(intersect(ellipse(c, c + 30.0, 30.0, 12.0), lens), solid(rgb(glow, 0.65)), soft=18.0)
    # A dark line between lens and bezel keeps the two apart when small.
    cv.fill(subtract(lens, circle(c, c, lens_r - 2.0)), solid(rgb("#000000", 0.35)))
    # Specular reflection of a window above: bright at the top, fading down.
    cv.fill(
        intersect(ellipse(c, 40.0, 34.0, 23.0), circle(c, c, lens_r - 4.0)),
        linear(0, 17, 0, 63, [(0.0, rgb("#ffffff", 0.92)), (1.0, rgb("#ffffff", 0.04))]),
    )
    # A small glint on the lower rim sells the glass.
    cv.fill(
        arc(c, c, lens_r - 6.0, 3.0, 40.0, 100.0, round_caps=True),
        solid(rgb("#ffffff", 0.28)),
        soft=1.5,
    )
    return cv


# ---------------------------------------------------------------------------
# Refresh arrows: two thick arcs, each ending in an arrowhead that points
# at the tail of the other.

REFRESH_DESIGN = 256.0


def refresh_shape():
    c, radius, width = 128.0, 76.0, 40.0
    head_half = 41.0  # half the width of an arrowhead's base
    head_len_deg = 37.0  # how far along the circle an arrowhead reaches
    sweep = 112.0  # arc from tail to the base of the arrowhead

    def polar(r, a):
        return (c + r * math.cos(a), c + r * math.sin(a))

    parts = []
    for start in (168.0, 348.0):
        parts.append(arc(c, c, radius, width, start, sweep))
        base = math.radians(start + sweep)
        tip = math.radians(start + sweep + head_len_deg)
        # Start the head a hair inside the arc so they join without a seam.
        back = base - math.radians(1.0)
        parts.append(
            polygon(
                [polar(radius - head_half, back), polar(radius + head_half, back), polar(radius, tip)]
            )
        )
    return union(*parts)


def draw_refresh(size=256):
    cv = Canvas(size, REFRESH_DESIGN)
    cv.fill(
        refresh_shape(),
        linear(0, 20, 0, 236, [(0.0, rgb("#5a7fa3")), (1.0, rgb("#283f5a"))]),
    )
    return cv


# ---------------------------------------------------------------------------
# Application icon: a blue rounded square with a white location pin that
# sends out signal arcs, and an orange dot in the pin's eye.

APP = {
    "design": 256.0,
    "tile": (16.0, 16.0, 240.0, 240.0, 50.0),  # x0 y0 x1 y1 corner radius
    "tile_from": "#2d9ad6",
    "tile_to": "#174f86",
    "pin_centre": (128.0, 112.0),
    "pin_radius": 44.0,
    "pin_tip": (128.0, 204.0),
    "pin_colour": "#ffffff",
    "eye_radius": 19.0,
    "eye_colour": "#ff9b21",
    "wave_radii": (66.0, 92.0),
    "wave_width": 15.0,
    "wave_half_angle": 34.0,
    "wave_colour": "#ffffff",
}

# Below 32 px two thin arcs per side blur into grey bands, so the small
# renderings keep one bolder arc per side; everything else is shared.
APP_SMALL = dict(APP, wave_radii=(70.0,), wave_width=24.0)
APP_SMALL_MAX = 24


def _pin_tangents(g):
    """The points where the pin's straight flanks touch its round head."""
    (cx, cy), r, (tx, ty) = g["pin_centre"], g["pin_radius"], g["pin_tip"]
    d = math.hypot(tx - cx, ty - cy)
    # Angle at the centre between the tip direction and a tangent point.
    phi = math.acos(r / d)
    base = math.atan2(ty - cy, tx - cx)
    return [(cx + r * math.cos(base + s * phi), cy + r * math.sin(base + s * phi)) for s in (1, -1)]


def _wave_arcs(g):
    """(radius, start, sweep) of every signal arc, left and right of the pin."""
    h = g["wave_half_angle"]
    out = []
    for r in g["wave_radii"]:
        out.append((r, -h, 2 * h))  # right
        out.append((r, 180.0 - h, 2 * h))  # left
    return out


def draw_app_icon(size):
    a = APP_SMALL if size <= APP_SMALL_MAX else APP
    cv = Canvas(size, a["design"])
    x0, y0, x1, y1, rr = a["tile"]
    cv.fill(
        rounded_rect(x0, y0, x1, y1, rr),
        linear(x0, y0, x1, y1, [(0.0, rgb(a["tile_from"])), (1.0, rgb(a["tile_to"]))]),
    )
    cx, cy = a["pin_centre"]
    for r, start, sweep in _wave_arcs(a):
        cv.fill(
            arc(cx, cy, r, a["wave_width"], start, sweep, round_caps=True),
            solid(rgb(a["wave_colour"])),
        )
    t1, t2 = _pin_tangents(a)
    pin = union(circle(cx, cy, a["pin_radius"]), polygon([t1, a["pin_tip"], t2, (cx, cy)]))
    cv.fill(pin, solid(rgb(a["pin_colour"])))
    cv.fill(circle(cx, cy, a["eye_radius"]), solid(rgb(a["eye_colour"])))
    return cv


def _num(v):
    s = "%.3f" % v
    return s.rstrip("0").rstrip(".")


def app_icon_svg():
    a = APP
    x0, y0, x1, y1, rr = a["tile"]
    cx, cy = a["pin_centre"]
    r = a["pin_radius"]
    (ax, ay), (bx, by) = _pin_tangents(a)
    tx, ty = a["pin_tip"]
    waves = []
    for wr, start, sweep in _wave_arcs(a):
        s0, s1 = math.radians(start), math.radians(start + sweep)
        waves.append(
            "M%s %sA%s %s 0 0 1 %s %s"
            % tuple(
                _num(v)
                for v in (
                    cx + wr * math.cos(s0),
                    cy + wr * math.sin(s0),
                    wr,
                    wr,
                    cx + wr * math.cos(s1),
                    cy + wr * math.sin(s1),
                )
            )
        )
    d = a["design"]
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{w}" viewBox="0 0 {w} {w}">\n'
        "  <title>Ventorix</title>\n"
        "  <defs>\n"
        '    <linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="{x0}" y1="{y0}" x2="{x1}" y2="{y1}">\n'
        '      <stop offset="0" stop-color="{c0}"/>\n'
        '      <stop offset="1" stop-color="{c1}"/>\n'
        "    </linearGradient>\n"
        "  </defs>\n"
        '  <rect x="{x0}" y="{y0}" width="{tw}" height="{th}" rx="{rr}" fill="url(#tile)"/>\n'
        '  <path d="{waves}" fill="none" stroke="{wc}" stroke-width="{ww}" stroke-linecap="round"/>\n'
        '  <path d="M{ax} {ay}A{r} {r} 0 1 1 {bx} {by}L{tx} {ty}Z" fill="{pc}"/>\n'
        '  <circle cx="{cx}" cy="{cy}" r="{er}" fill="{ec}"/>\n'
        "</svg>\n"
    ).format(
        w=_num(d),
        x0=_num(x0),
        y0=_num(y0),
        x1=_num(x1),
        y1=_num(y1),
        tw=_num(x1 - x0),
        th=_num(y1 - y0),
        rr=_num(rr),
        c0=a["tile_from"],
        c1=a["tile_to"],
        waves="".join(waves),
        wc=a["wave_colour"],
        ww=_num(a["wave_width"]),
        # From the lower left flank the large clockwise arc runs over the top.
        ax=_num(ax),
        ay=_num(ay),
        bx=_num(bx),
        by=_num(by),
        r=_num(r),
        tx=_num(tx),
        ty=_num(ty),
        pc=a["pin_colour"],
        cx=_num(cx),
        cy=_num(cy),
        er=_num(a["eye_radius"]),
        ec=a["eye_colour"],
    )


APP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, os.pardir, "resources"))
    out = os.path.normpath(parser.parse_args().out)

    def save(rel, canvas):
        write_png(os.path.join(out, rel), canvas.size, canvas.rgba_bytes())
        print(rel)

    save("redlight.png", draw_lamp(128, "red"))
    save("yellowlight.png", draw_lamp(120, "yellow"))
    save("greenlight.png", draw_lamp(120, "green"))
    save("refresh.png", draw_refresh(256))

    svg = app_icon_svg()
    hicolor = os.path.join("icons", "hicolor")
    for rel in ("ventorix.svg", os.path.join(hicolor, "scalable", "apps", "ventorix.svg")):
        path = os.path.join(out, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="\n") as fh:
            fh.write(svg)
        print(rel)
    for n in APP_SIZES:
        save(os.path.join(hicolor, "%dx%d" % (n, n), "apps", "ventorix.png"), draw_app_icon(n))


if __name__ == "__main__":
    main()
