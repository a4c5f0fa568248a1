#!/usr/bin/env python3
"""Writer of PVX page-image documents, for tests.

Written from the file layout alone; it shares nothing with the player's reader. The
pictures inside come from encoders nobody here wrote: JBIG from JBIG-KIT's pbmtojbg, JPEG
from cjpeg, glyphs from FreeType through ImageMagick, zlib from Python's zlib.

A document is described with the classes below and turned into bytes by Doc.build(), which
also returns a manifest: offsets of interesting fields and the values a reader must find.
"""
import os
import struct
import subprocess
import tempfile
import zlib

VERSION_DPI = {12: 120, 13: 180, 14: 75, 15: 300, 16: 180, 17: 300, 18: 180, 19: 300,
               20: 180, 21: 300, 22: 180, 23: 300, 24: 180, 25: 300, 26: 180, 27: 300}


def u8(v):
    return struct.pack('<B', v & 0xFF)


def u16(v):
    return struct.pack('<H', v & 0xFFFF)


def s16(v):
    return struct.pack('<h', v)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def s32(v):
    return struct.pack('<i', v)


def password_sum(text):
    """Weighted sum of at most 8 characters: weights 1, 31, 31^2 ... (32-bit)."""
    total, weight = 0, 1
    for ch in text.encode('latin-1')[:8]:
        total = (total + ch * weight) & 0xFFFFFFFF
        weight = (weight * 31) & 0xFFFFFFFF
    return total


def stored_block(content, force_zlib=False, pad=0, level=9):
    """u32 U, u32 S, data: raw when U <= 50, else a zlib stream."""
    if len(content) <= 50 and not force_zlib:
        data = content + b'\x00' * pad
    else:
        data = zlib.compress(content, level)
    return u32(len(content)) + u32(len(data)) + data


# ---------------------------------------------------------------- pictures

def read_pbm(data):
    """Parses a binary PBM (P4): returns (width, height, rows bytes)."""
    assert data[:2] == b'P4', 'not a binary PBM'
    fields, pos = [], 2
    while len(fields) < 2:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            while data[pos:pos + 1] != b'\n':
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    w, h = fields
    rb = (w + 7) // 8
    return w, h, data[pos:pos + rb * h]


def pbm_bytes(w, h, bits):
    return b'P4\n%d %d\n' % (w, h) + bits


def run(cmd, data=None):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def jbig_encode(w, h, bits):
    """JBIG (T.82) bi-level image entity from JBIG-KIT's pbmtojbg."""
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, 'a.pbm'), os.path.join(d, 'a.jbg')
        with open(src, 'wb') as f:
            f.write(pbm_bytes(w, h, bits))
        run(['pbmtojbg', src, dst])
        with open(dst, 'rb') as f:
            return f.read()


def jpeg_encode_ppm(ppm, quality=85, grey=False):
    cmd = ['cjpeg', '-quality', str(quality)]
    if grey:
        cmd.append('-grayscale')
    return run(cmd, ppm)


class Bitmap:
    """A 1-bit picture, rows of (w + 7) / 8 bytes, bit 7 first, 1 = ink."""

    def __init__(self, w, h, bits=None):
        self.w, self.h = w, h
        self.rb = (w + 7) // 8
        self.bits = bytearray(bits if bits is not None else b'\x00' * (self.rb * h))

    def get(self, x, y):
        return (self.bits[y * self.rb + x // 8] >> (7 - x % 8)) & 1

    def set(self, x, y, v=1):
        i = y * self.rb + x // 8
        if v:
            self.bits[i] |= 0x80 >> (x % 8)
        else:
            self.bits[i] &= ~(0x80 >> (x % 8)) & 0xFF

    def paste(self, other, x0, y0):
        for y in range(other.h):
            for x in range(other.w):
                if other.get(x, y):
                    self.set(x0 + x, y0 + y)

    @staticmethod
    def from_pbm(data):
        w, h, bits = read_pbm(data)
        return Bitmap(w, h, bits)


# ---------------------------------------------------------------- glyphs

def render_glyphs(chars, font, pointsize):
    """Renders each character with FreeType (ImageMagick's text renderer) and cuts its ink box.

    Returns {char: (Bitmap of the ink box, advance width, top offset from the label top)}."""
    out = {}
    for ch in chars:
        text = ch if ch not in '\\%@' else '\\' + ch
        data = run(['convert', '-font', font, '-pointsize', str(pointsize), '-background', 'white',
                    '-fill', 'black', 'label:' + text, '-threshold', '50%', 'pbm:-'])
        bm = Bitmap.from_pbm(data)
        xs = [x for y in range(bm.h) for x in range(bm.w) if bm.get(x, y)]
        ys = [y for y in range(bm.h) for x in range(bm.w) if bm.get(x, y)]
        if not xs:
            out[ch] = (Bitmap(0, 0), bm.w, 0)
            continue
        x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
        g = Bitmap(x1 - x0 + 1, y1 - y0 + 1)
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if bm.get(x, y):
                    g.set(x - x0, y - y0)
        out[ch] = (g, bm.w, y0)
    return out


def pack_atlas(glyphs, order, columns=16, gap=2):
    """Places the glyph boxes in a grid; returns (atlas Bitmap, boxes list (x0, y0, x1, y1))."""
    cell_w = max([glyphs[c][0].w for c in order] + [1]) + gap
    cell_h = max([glyphs[c][0].h for c in order] + [1]) + gap
    rows = (len(order) + columns - 1) // columns
    atlas = Bitmap(cell_w * columns, cell_h * max(rows, 1))
    boxes = []
    for i, c in enumerate(order):
        g = glyphs[c][0]
        x0, y0 = (i % columns) * cell_w, (i // columns) * cell_h
        atlas.paste(g, x0, y0)
        if g.w == 0:
            boxes.append((1, 0, 0, 0))  # empty box: x1 < x0
        else:
            boxes.append((x0, y0, x0 + g.w - 1, y0 + g.h - 1))
    return atlas, boxes


# ---------------------------------------------------------------- regions

class BitWriter:
    def __init__(self):
        self.bits = []

    def bit(self, b):
        self.bits.append(1 if b else 0)

    def msb(self, value, k):  # first bit most significant
        for i in range(k - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def lsb(self, value, k):  # first bit least significant
        for i in range(k):
            self.bits.append((value >> i) & 1)

    def bytes(self):
        out = bytearray((len(self.bits) + 7) // 8)
        for i, b in enumerate(self.bits):
            if b:
                out[i // 8] |= 0x80 >> (i % 8)
        return bytes(out)


class Region:
    def __init__(self, x, y, glyph, colour, width, height, first=False, last=False, absolute=False):
        self.x, self.y, self.glyph, self.colour = x, y, glyph, colour
        self.width, self.height = width, height
        self.first, self.last = first, last
        self.absolute = absolute  # force the absolute branch of every field


def encode_regions(regions, widths, stats=None):
    """Region bit stream with delta coding where the value allows it."""
    kx, ky, kg, kc, kw, kh = widths
    w = BitWriter()
    px = py = pg = pc = pw = ph = 0
    for r in regions:
        w.bit(r.first)
        w.bit(r.last)
        dx = r.x - ((px & 0x3FFF) + pw) + 5
        dy = r.y - py + 8
        if not r.absolute and 0 <= dx < 32 and 0 <= dy < 16:
            w.bit(1)
            w.msb(dx, 5)
            w.msb(dy, 4)
            key = 'xy_rel'
        else:
            assert r.x < (1 << kx) and r.y < (1 << ky), 'coordinate does not fit its field'
            w.bit(0)
            w.lsb(r.x, kx)
            w.lsb(r.y, ky)
            key = 'xy_abs'
        if stats is not None:
            stats[key] = stats.get(key, 0) + 1
        for name, value, prev, k, rel in (
                ('glyph', r.glyph, pg, kg, lambda v, p: v == (p + 1) & 0xFFFF),
                ('colour', r.colour, pc, kc, lambda v, p: v == p)):
            if not r.absolute and rel(value, prev):
                w.bit(1)
                key = name + '_rel'
            else:
                assert value < (1 << k), name + ' does not fit its field'
                w.bit(0)
                w.lsb(value, k)
                key = name + '_abs'
            if stats is not None:
                stats[key] = stats.get(key, 0) + 1
        for name, value, prev, k in (('width', r.width, pw, kw), ('height', r.height, ph, kh)):
            d = value - prev + 4
            if not r.absolute and 0 <= d < 8:
                w.bit(1)
                w.msb(d, 3)
                key = name + '_rel'
            else:
                assert value < (1 << k), name + ' does not fit its field'
                w.bit(0)
                w.lsb(value, k)
                key = name + '_abs'
            if stats is not None:
                stats[key] = stats.get(key, 0) + 1
        px = ((0x8000 if r.first else 0) | (0x4000 if r.last else 0) | (r.x & 0x3FFF))
        py, pg, pc, pw, ph = r.y, r.glyph, r.colour, r.width, r.height
    return w.bytes()


# ---------------------------------------------------------------- objects and pages

class Obj:
    """One object entry of a page block.

    kind: 0/2 bi-level (colours = two (b, g, r) triples: clear, set), 1 JPEG (data = JPEG),
    3 segment image (segments = [(colour, x0, y0, x1, y1)], palette = [(b, g, r)]),
    4 palette image (palette). Bi-level pictures (bitmap) are stored raw under 101 bytes and as
    JBIG from 101 bytes on, unless data is given explicitly."""

    def __init__(self, kind, width=0, height=0, bitmap=None, data=None, colours=((255, 255, 255), (0, 0, 0)),
                 segments=(), palette=()):
        self.kind, self.width, self.height = kind, width, height
        self.bitmap, self.data = bitmap, data
        self.colours, self.segments, self.palette = colours, segments, palette

    def payload(self):
        if self.data is not None:
            return self.data
        if self.bitmap is None:
            return b''
        bm = self.bitmap
        if bm.rb * bm.h < 101:
            return bytes(bm.bits)
        return jbig_encode(bm.w, bm.h, bytes(bm.bits))

    def entry(self):
        out = u8(self.kind)
        if self.kind == 3:
            out += u16(len(self.segments)) + u16(len(self.palette))
            for s in self.segments:
                out += b''.join(u16(v) for v in s)
            out += b''.join(bytes(c) for c in self.palette)
        elif self.kind == 4:
            out += u16(len(self.palette)) + b''.join(bytes(c) for c in self.palette)
        elif self.kind != 1:
            out += bytes(self.colours[0]) + bytes(self.colours[1])
        data = self.payload()
        out += u16(self.width) + u16(self.height) + s32(len(data)) + data
        return out


class Page:
    def __init__(self, width, height, objects=(), placements=(), regions=(), value=None, dpi=None,
                 block_force_zlib=False, block_pad=0):
        self.width, self.height = width, height      # 72-dpi units
        self.objects = list(objects)                 # objects this page defines
        self.placements = list(placements)           # (first, second, x0, y0[, x1, y1])
        self.regions = list(regions)
        self.value, self.dpi = value, dpi
        self.block_force_zlib, self.block_pad = block_force_zlib, block_pad
        self.first = -1
        self.last = -1


class Doc:
    def __init__(self, version=24):
        self.version = version
        self.pages = []
        self.text = ''                  # characters of the glyphs, in glyph order
        self.atlas = None               # Bitmap or None
        self.boxes = []
        self.widths = (14, 14, 8, 4, 8, 8)
        self.colours = [(0, 0, 0)]      # (r, g, b)
        self.flags = [0] * 15
        self.default_value = 0
        self.password = ''
        self.password2 = None
        self.outline = []               # (six values, text)
        self.box_groups = []            # (key, [(x0, y0, x1, y1)])
        self.f5 = None                  # bytes
        self.watermark = None           # (scale, position, w, h, cells bytes)
        self.f8 = None                  # (a, b, bytes, tail bytes)
        self.f9 = []                    # (v1, v2, v3, bytes)
        self.f12 = []                   # 10-byte items
        self.ext = None                 # 100 bytes e0..e99 or None
        self.ext_page_records = None    # per page: list of five-u16 records
        self.ext_records = None         # (size, [bytes])
        self.header_version_text = None  # override bytes 5..7 ("1.2" style)
        self.text_table_units = None    # override the count word (v22+) for tests
        self.page_count_word = None     # override the u32 at offset 0
        self.atlas_image_len = None     # override L
        self.atlas_size = None          # override the announced (width, height)
        self.ranges_override = None
        self.zlib_level = 9             # 0 makes stored deflate blocks (easy to write by hand)

    # -- the pieces of the front matter

    def header(self):
        h = bytearray(b'PVXD ' + b'0.0' + b' ' * 17)
        if self.header_version_text:
            h[5:8] = self.header_version_text
        else:
            h[5:8] = b'%d.%d' % (self.version // 10, self.version % 10)
        return bytes(h)

    def text_table(self):
        units = self.text.encode('utf-16-le')
        if self.version >= 22:
            count = len(self.text) if self.text_table_units is None else self.text_table_units
            content = u32(count) + units
        else:
            content = units
        data = zlib.compress(content, self.zlib_level)
        return u32(len(content)) + u32(len(data)) + data

    def atlas_section(self):
        if self.atlas is not None:
            jbg = jbig_encode(self.atlas.w, self.atlas.h, bytes(self.atlas.bits))
            L = len(jbg) if self.atlas_image_len is None else self.atlas_image_len
            aw, ah = self.atlas_size or (self.atlas.w, self.atlas.h)
            content = u16(aw) + u16(ah) + s32(L) + u32(len(jbg)) + jbg + b'\x00\x00'
            for b in self.boxes:
                content += b''.join(u16(v) for v in b)
        else:
            content = u16(0) + u16(0) + s32(0) + u32(0)
        content += bytes(self.widths)
        data = zlib.compress(content, self.zlib_level)
        return b'\x00' * 17 + u32(len(content)) + u32(len(data)) + data

    def colour_section(self):
        return b'\x00' * 17 + u16(len(self.colours)) + b''.join(bytes(c) for c in self.colours)

    def build(self):
        man = {}
        # Object numbering: each page's objects follow those of the pages before.
        index = 0
        for p in self.pages:
            if p.objects:
                p.first, p.last = index, index + len(p.objects) - 1
                index += len(p.objects)
            else:
                p.first, p.last = -1, -1
        object_count = index
        fm = bytearray()
        fm += self.header()
        man['offset_text_table'] = len(fm)
        fm += self.text_table()
        man['offset_atlas_section'] = len(fm)
        fm += self.atlas_section()
        fm += self.colour_section()
        man['offset_directory'] = len(fm)
        fm += b'\x00' * 17 + u16(len(self.pages)) + u16(self.default_value) + u32(password_sum(self.password) if self.password else 0)
        for p in self.pages:
            fm += u16(p.width) + u16(p.height)
        fm += u32(object_count) if self.version >= 22 else u16(object_count)
        flags = list(self.flags)
        flags[0] = 1 if any(p.value is not None for p in self.pages) else flags[0]
        flags[1] = 1 if self.outline else flags[1]
        flags[4] = 2 if self.box_groups else flags[4]
        flags[5] = 1 if self.f5 is not None else flags[5]
        flags[6] = 1 if self.watermark else flags[6]
        flags[8] = 1 if self.f8 else flags[8]
        flags[9] = 1 if self.f9 else flags[9]
        flags[12] = 1 if self.f12 else flags[12]
        flags[13] = 1 if any(p.dpi for p in self.pages) else flags[13]
        flags[14] = 1 if self.ext is not None else flags[14]
        man['offset_flags'] = len(fm)
        fm += bytes(flags)
        if flags[0] == 1:
            fm += bytes((p.value if p.value is not None else self.default_value) & 0xFF for p in self.pages)
        if flags[1] == 1:
            fm += u32(len(self.outline))
            for values, text in self.outline:
                fm += b''.join(u16(v) for v in values) + text.encode('latin-1').ljust(100, b'\x00')[:100]
        if flags[4] == 2:
            c = u16(len(self.box_groups))
            for key, boxes in self.box_groups:
                c += u16(key) + u16(len(boxes)) + b''.join(b''.join(u16(v) for v in b) for b in boxes)
            fm += stored_block(c, level=self.zlib_level)
        if flags[5] == 1:
            man['offset_f5'] = len(fm)
            fm += u32(len(self.f5)) + self.f5
        if flags[6] == 1:
            scale, pos, w, h, cells = self.watermark
            fm += stored_block(level=self.zlib_level, content=u32(scale) + u32(pos) + u32(w) + u32(h) + cells)
        if flags[8] == 1:
            a, b, body, tail = self.f8
            fm += stored_block(u32(a) + u32(b) + body + u32(len(tail)) + tail, level=self.zlib_level)
        if flags[9] == 1:
            fm += u32(len(self.f9))
            man['offset_f9'] = []
            for v1, v2, v3, body in self.f9:
                man['offset_f9'].append(len(fm))
                fm += u32(v1) + u32(v2) + u32(v3) + u32(len(body)) + body
        if flags[12] == 1:
            fm += u32(len(self.f12)) + u32(0) + b''.join(self.f12)
        if flags[13] == 1:
            fm += b''.join(u16(p.dpi or 0) for p in self.pages)
        if flags[14] == 1:
            ext = bytearray(self.ext)
            fm += bytes(ext)
            if ext[0] == 1:
                for recs in self.ext_page_records:
                    fm += u16(len(recs)) + b''.join(b''.join(u16(v) for v in r) for r in recs)
            if ext[1] == 1:
                size, recs = self.ext_records
                fm += u32(size) + u32(len(recs)) + u32(0) + b''.join(recs)
        man['offset_ranges'] = len(fm)
        for i, p in enumerate(self.pages):
            first, last = p.first, p.last
            if self.ranges_override and i in self.ranges_override:
                first, last = self.ranges_override[i]
            fm += (s32(first) + s32(last)) if self.version >= 24 else (s16(first) + s16(last))
        if flags[14] == 1:
            ext = self.ext
            if ext[2] == 1:
                fm += bytes(range(128))
            if ext[3] == 1:
                fm += bytes(i & 0xFF for i in range(768))
            if ext[4] == 1:
                fm += u32(7) + u32(3) + b'abc'
            if ext[5] == 1:
                fm += u32(2) + u32(1) + u32(2) + b'xy' + u32(2) + u32(0)
            if ext[6] == 1:
                fm += u32(password_sum(self.password2))
            for i in range(3 * ext[7]):
                fm += u32(i) + bytes(i)
            if ext[8] == 1:
                fm += b'E' * 80
        # Page blocks.
        blocks = bytearray()
        man['block_sizes'] = []
        for p in self.pages:
            c = b''.join(o.entry() for o in p.objects)
            c += u16(len(p.placements))
            for pl in p.placements:
                a, b = pl[0], pl[1]
                c += (u32(a) + u32(b)) if self.version >= 22 else (u16(a) + u16(b))
                c += u16(pl[2]) + u16(pl[3])
                if a != b:
                    c += u16(pl[4]) + u16(pl[5])
            c += u16(len(p.regions))
            if p.regions:
                stats = {}
                rb = encode_regions(p.regions, self.widths, stats)
                man.setdefault('region_stats', {}).update(stats)
                c += u32(len(rb)) + rb
            man['block_sizes'].append(len(c))
            blocks += stored_block(c, p.block_force_zlib, p.block_pad, self.zlib_level)
        n = len(self.pages)
        count_word = n if self.page_count_word is None else self.page_count_word
        head = u32(count_word) + u32(8 + 4 * (count_word & 0xFFFF) + len(fm))
        head += b''.join(u32(i) for i in range(count_word & 0xFFFF))
        man['front_start'] = 8 + 4 * (count_word & 0xFFFF)
        man['page_data_offset'] = len(head) + len(fm)
        man['object_count'] = object_count
        return bytes(head) + bytes(fm) + bytes(blocks), man


def write_manifest(path, doc, man, extra=()):
    """Plain 'key values...' lines that the C++ tests read."""
    lines = ['version %d' % doc.version, 'pages %d' % len(doc.pages), 'objects %d' % man['object_count'],
             'text_count %d' % (len(doc.text) if doc.atlas is not None else 0),
             'has_text %d' % (1 if doc.atlas is not None and doc.text else 0),
             'dpi %d' % VERSION_DPI[doc.version], 'flag3 %d' % doc.flags[3], 'flag10 %d' % doc.flags[10],
             'flag4 %d' % (2 if doc.box_groups else doc.flags[4]),
             'page_data_offset %d' % man['page_data_offset'], 'front_start %d' % man['front_start']]
    for i, p in enumerate(doc.pages):
        lines.append('page %d %d %d %d %d %d %d' % (i, p.width, p.height, p.dpi or VERSION_DPI[doc.version],
                                                    p.first, p.last, len(p.regions)))
    for k in ('offset_text_table', 'offset_atlas_section', 'offset_directory', 'offset_flags', 'offset_ranges'):
        lines.append('%s %d' % (k, man[k]))
    for k, v in sorted(man.get('region_stats', {}).items()):
        lines.append('regions_%s %d' % (k, v))
    lines.extend(extra)
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')
