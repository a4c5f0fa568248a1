#!/usr/bin/env python3
"""Makes the document engine's test documents (tests/fixtures/docview/).

Usage: make_fixtures.py OUTDIR

Content comes from Debian-packaged material: a page of a PDF manual rendered by pdftoppm
(falls back to an ImageMagick drawing when the manual is not installed), words of the GNU GPL
text, DejaVu glyphs rendered by FreeType through ImageMagick, a JPEG from cjpeg of an
ImageMagick plasma picture, JBIG from pbmtojbg; references from jbgtopbm and djpeg.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pvxwrite import (Bitmap, Doc, Obj, Page, Region, jbig_encode, pbm_bytes, read_pbm, run,  # noqa: E402
                      write_manifest)

FONT = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
PDFS = ['/usr/share/doc/libtasn1-doc/libtasn1.pdf', '/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf']
TEXT = '/usr/share/common-licenses/GPL-3'


def scan_pages(count):
    """Bi-level pages at 72 dpi: pdftoppm -mono of a packaged manual, or an ImageMagick drawing."""
    with tempfile.TemporaryDirectory() as d:
        for pdf in PDFS:
            if os.path.exists(pdf):
                run(['pdftoppm', '-mono', '-r', '72', '-f', '5', '-l', str(4 + count), pdf, os.path.join(d, 'p')])
                names = sorted(n for n in os.listdir(d) if n.endswith('.pbm'))
                return [open(os.path.join(d, n), 'rb').read() for n in names[:count]]
        pages = []
        for i in range(count):
            pages.append(run(['convert', '-size', '612x792', 'xc:white', '-fill', 'black', '-font', FONT,
                              '-pointsize', '14', '-draw', 'text 60,80 "Page %d drawn for the tests"' % i,
                              '-draw', 'rectangle 60,120 540,124', '-draw', 'circle 300,400 300,480',
                              '-monochrome', 'pbm:-']))
        return pages


def jbgtopbm_reference(w, h, bits):
    with tempfile.TemporaryDirectory() as d:
        j = os.path.join(d, 'a.jbg')
        open(j, 'wb').write(jbig_encode(w, h, bits))
        run(['jbgtopbm', j, os.path.join(d, 'a.pbm')])
        return open(os.path.join(d, 'a.pbm'), 'rb').read()


def plasma_jpeg(w, h, seed, quality=85, grey=False):
    ppm = run(['convert', '-size', '%dx%d' % (w, h), '-seed', str(seed), 'plasma:fractal', 'ppm:-'])
    cmd = ['cjpeg', '-quality', str(quality)] + (['-grayscale'] if grey else [])
    return run(cmd, ppm)


def djpeg_ppm(jpeg):
    return run(['djpeg', '-pnm'], jpeg)


# ------------------------------------------------------------------ glyphs and words

def render_glyphs(chars, pointsize):
    """{char: (ink Bitmap, advance, ink x offset, ink y offset)} from FreeType via ImageMagick."""
    out = {}
    for ch in chars:
        text = ch if ch not in '\\%@' else '\\' + ch
        data = run(['convert', '-font', FONT, '-pointsize', str(pointsize), '-background', 'white', '-fill',
                    'black', 'label:' + text, '-threshold', '50%', 'pbm:-'])
        bm = Bitmap.from_pbm(data)
        pts = [(x, y) for y in range(bm.h) for x in range(bm.w) if bm.get(x, y)]
        if not pts:
            out[ch] = (Bitmap(0, 0), bm.w, 0, 0)
            continue
        x0, x1 = min(p[0] for p in pts), max(p[0] for p in pts)
        y0, y1 = min(p[1] for p in pts), max(p[1] for p in pts)
        g = Bitmap(x1 - x0 + 1, y1 - y0 + 1)
        for x, y in pts:
            g.set(x - x0, y - y0)
        out[ch] = (g, bm.w, x0, y0)
    return out


def make_atlas(glyphs, order, columns=16, gap=2):
    cell_w = max(glyphs[c][0].w for c in order) + gap
    cell_h = max(glyphs[c][0].h for c in order) + gap
    rows = (len(order) + columns - 1) // columns
    atlas = Bitmap(cell_w * columns, cell_h * rows)
    boxes = []
    for i, c in enumerate(order):
        g = glyphs[c][0]
        x0, y0 = (i % columns) * cell_w, (i // columns) * cell_h
        atlas.paste(g, x0, y0)
        boxes.append((x0, y0, x0 + g.w - 1, y0 + g.h - 1) if g.w else (1, 0, 0, 0))
    return atlas, boxes


def words_of_text(n, skip=0):
    words = open(TEXT, encoding='utf-8').read().split()
    return [w for w in words if all(32 < ord(c) < 127 for c in w)][skip:skip + n]


def lay_out(words, glyphs, order, x0, y0, x1, line, colour_of, space):
    """Regions for words laid out in lines; each word is a group."""
    regions = []
    x, y = x0, y0
    for k, word in enumerate(words):
        width = sum(glyphs[c][1] for c in word)
        if x + width > x1 and x > x0:
            x, y = x0, y + line
        for i, c in enumerate(word):
            g, adv, gx, gy = glyphs[c]
            regions.append(Region(x + gx, y + gy, order.index(c), colour_of(k), g.w, g.h,
                                  first=(i == 0), last=(i == len(word) - 1)))
            x += adv
        x += space
    return regions


# ------------------------------------------------------------------ documents

def scan_doc(out):
    pbms = scan_pages(2)
    doc = Doc(24)
    for i, data in enumerate(pbms):
        w, h, bits = read_pbm(data)
        doc.pages.append(Page(w, h, objects=[Obj(0, w, h, bitmap=Bitmap(w, h, bits))],
                              placements=[(i, i, 0, 0)], dpi=72))
    blob, man = doc.build()
    open(os.path.join(out, 'scan.pvx'), 'wb').write(blob)
    write_manifest(os.path.join(out, 'scan.txt'), doc, man)
    w, h, bits = read_pbm(pbms[0])
    ref = jbgtopbm_reference(w, h, bits)
    assert read_pbm(ref)[2] == bits, 'jbgtopbm does not give back the page'
    open(os.path.join(out, 'scan_p0.pbm'), 'wb').write(ref)
    for deg, name in ((90, 'scan_p0_r90.pbm'), (270, 'scan_p0_r270.pbm')):
        open(os.path.join(out, name), 'wb').write(run(['convert', 'pbm:-', '-rotate', str(deg), 'pbm:-'], ref))


def text_doc(out):
    words = words_of_text(260)
    chars = sorted(set(''.join(words)))
    glyphs = render_glyphs(chars, 46)
    atlas, boxes = make_atlas(glyphs, chars)
    doc = Doc(24)
    doc.text = ''.join(chars)
    doc.atlas, doc.boxes = atlas, boxes
    doc.widths = (12, 12, 7, 3, 7, 7)
    doc.colours = [(0, 0, 0), (170, 0, 0), (0, 0, 160), (255, 255, 255)]
    line = 70
    # Page 0: text only.
    r0 = lay_out(words[:200], glyphs, chars, 150, 150, 2400, line, lambda k: 1 if k % 7 == 3 else 0, 16)
    # Page 1: a photo with white words over it and a caption under it.
    photo = plasma_jpeg(480, 360, 11)
    r1 = lay_out(words[200:206], glyphs, chars, 330, 330, 760, line, lambda k: 3, 16)
    r1 += lay_out(words[206:230], glyphs, chars, 300, 700, 2300, line, lambda k: 2, 16)
    # Page 2: no text, a drawing (cartoon pages are rendered whole).
    drawing = run(['convert', '-size', '400x300', 'xc:white', '-fill', 'black', '-draw', 'circle 200,150 200,40',
                   '-draw', 'rectangle 20,20 380,30', '-monochrome', 'pbm:-'])
    dw, dh, dbits = read_pbm(drawing)
    doc.pages = [Page(612, 792, regions=r0, dpi=300),
                 Page(612, 792, objects=[Obj(1, 480, 360, data=photo)], placements=[(0, 0, 300, 300)],
                      regions=r1, dpi=300),
                 Page(400, 300, objects=[Obj(0, dw, dh, bitmap=Bitmap(dw, dh, dbits))],
                      placements=[(1, 1, 0, 0)], dpi=72)]
    blob, man = doc.build()
    open(os.path.join(out, 'text.pvx'), 'wb').write(blob)
    write_manifest(os.path.join(out, 'text.txt'), doc, man,
                   extra=['text_chars ' + ' '.join('%04x' % ord(c) for c in chars)])
    return photo


def small_bitmap(w, h, pattern):
    bm = Bitmap(w, h)
    for y in range(h):
        for x in range(w):
            if pattern(x, y):
                bm.set(x, y)
    return bm


def full_doc(version, out, jpeg):
    """Every optional item, both branches of every region field, borrowed objects, boundaries."""
    chars = 'Aaegy.-"'
    glyphs = render_glyphs(chars, 30)
    atlas, boxes = make_atlas(glyphs, chars, columns=4)
    doc = Doc(version)
    doc.text = chars
    doc.atlas, doc.boxes = atlas, boxes
    doc.widths = (11, 11, 5, 3, 6, 6)
    doc.colours = [(0, 0, 0), (0, 128, 0), (20, 20, 200)]
    doc.flags[3] = 1
    doc.flags[10] = 2 if version == 22 else 0
    doc.password = 'secret'
    doc.password2 = 'other'
    doc.default_value = 7
    doc.outline = [((1, 2, 3, 4, 5, 6), 'Chapter one'), ((0, 0, 1, 0, 0, 0), 'Chapter two')]
    doc.box_groups = [(1, [(0, 0, 300, 200), (310, 0, 600, 200)]), (0, [])]
    doc.f5 = b'kept item five'
    cells = bytes(1 if (x + y) % 3 == 0 else 0 for y in range(6) for x in range(10))
    doc.watermark = (90, 3, 10, 6, cells)
    doc.f8 = (2, 3, b'abcdef', b'tail')
    doc.f9 = [(1, 2, 3, b'nine'), (4, 5, 6, b'')]
    doc.f12 = [bytes(range(10)), bytes(range(10, 20))]
    ext = bytearray(100)
    for i in range(9):
        ext[i] = 1
    ext[7] = 2
    doc.ext = bytes(ext)
    b0 = small_bitmap(8, 101, lambda x, y: (x + y) % 2 == 0)              # 101 bytes: JBIG
    b1 = small_bitmap(80, 10, lambda x, y: x == y or x == 79 - y)         # 100 bytes: raw
    seg = small_bitmap(64, 32, lambda x, y: x in (0, 31, 63) or y in (0, 31))
    pal = small_bitmap(16, 8, lambda x, y: x < y)
    page0 = Page(200, 150, value=3, dpi=100, objects=[
        Obj(0, 8, 101, bitmap=b0),
        Obj(2, 80, 10, bitmap=b1, colours=((250, 250, 250), (0, 0, 255))),
        Obj(1, 64, 48, data=jpeg),
        Obj(3, 64, 32, bitmap=seg, segments=[(1, 2, 2, 29, 29), (2, 33, 2, 61, 29)],
            palette=[(255, 255, 255), (0, 200, 0), (200, 0, 0), (0, 0, 0)]),
        Obj(4, 16, 8, bitmap=pal, palette=[(240, 240, 240), (128, 0, 0)]),
    ])
    page0.placements = [(0, 0, 10, 10), (1, 1, 30, 10), (2, 2, 30, 30), (3, 3, 100, 30), (4, 4, 10, 120),
                        (1, 4, 120, 100, 130, 110)]
    absolute = [Region(20, 100, 1, 0, 20, 24, first=True, absolute=True),
                Region(41, 101, 2, 0, 21, 23, last=True),
                Region(80, 100, 4, 1, 10, 10, first=True),
                Region(85, 95, 5, 1, 12, 14),
                Region(1000, 900, 3, 2, 30, 30, last=True)]
    page1 = Page(200, 150, objects=[Obj(0, 16, 16, bitmap=small_bitmap(16, 16, lambda x, y: True))],
                 regions=absolute)
    page1.placements = [(5, 5, 0, 0), (1, 1, 50, 50), (3, 3, 100, 60)]  # 1 and 3 borrowed from page 0
    page2 = Page(100, 100)                                               # no objects of its own
    page2.placements = [(0, 0, 5, 5), (5, 5, 40, 40)]
    # Stored blocks of exactly 50 and 51 bytes.
    page3, page4 = Page(50, 50, dpi=72), Page(50, 50, dpi=72)
    for page, want in ((page3, 50), (page4, 51)):
        base = len(Obj(2, 8, 0, data=b'').entry()) + 2 + (8 if version >= 22 else 4) + 4 + 2
        n = want - base
        page.objects = [Obj(2, 8, n, bitmap=small_bitmap(8, n, lambda x, y: y % 2 == 0))]
    page3.placements = [(6, 6, 0, 0)]
    page4.placements = [(7, 7, 0, 0)]
    doc.pages = [page0, page1, page2, page3, page4]
    doc.ext_page_records = [[(1, 2, 3, 4, 5)], [], [(6, 7, 8, 9, 10), (11, 12, 13, 14, 15)], [], []]
    doc.ext_records = (6, [b'record', b'second'])
    blob, man = doc.build()
    assert man['block_sizes'][3] == 50 and man['block_sizes'][4] == 51, man['block_sizes']
    name = 'full%d' % version
    open(os.path.join(out, name + '.pvx'), 'wb').write(blob)
    write_manifest(os.path.join(out, name + '.txt'), doc, man,
                   extra=['password secret', 'password2 other', 'outline 2', 'box_groups 2', 'watermark 10 6',
                          'block_size 3 50', 'block_size 4 51'])


def jpeg_doc(out, jpeg, grey):
    """A 72-dpi page with one colour JPEG (and a greyscale one that is not drawn)."""
    doc = Doc(24)
    doc.pages = [Page(200, 160, objects=[Obj(1, 160, 120, data=jpeg), Obj(1, 32, 24, data=grey)],
                      placements=[(0, 0, 20, 20), (1, 1, 0, 0)], dpi=72)]
    blob, man = doc.build()
    open(os.path.join(out, 'jpeg.pvx'), 'wb').write(blob)
    write_manifest(os.path.join(out, 'jpeg.txt'), doc, man)
    open(os.path.join(out, 'jpeg_ref.ppm'), 'wb').write(djpeg_ppm(jpeg))


# ------------------------------------------------------------------ the golden file

# A document written byte by byte: version 2.1, one page of 16 x 8 at 120 dpi (no per-page
# table), text table "Hi" with no atlas (so no text), one colour, one raw 8 x 2 bi-level object.
def golden_bytes():
    fm = b''
    fm += b'PVXD 2.1' + b' ' * 17                        # header, 25 bytes, version 21
    fm += bytes.fromhex('04000000' '0f000000'            # text table U 4, S 15
                        '7801' '010400fbff' '48006900' '01f600b2')  # stored deflate of "H\0i\0", adler32
    fm += bytes(17) + bytes.fromhex('12000000' '1d000000'  # atlas section U 18, S 29
                                    '7801' '011200edff'
                                    '0000' '0000' '00000000' '00000000' '0e0e08040808'
                                    '00f00039')          # w 0, h 0, L 0, len 0, field widths; adler32
    fm += bytes(17) + bytes.fromhex('0100' '102030')     # one colour
    fm += bytes(17) + bytes.fromhex('0100' '0000' '00000000' '1000' '0800' '0100')  # directory: 1 page 16x8, 1 object (u16)
    fm += bytes(15)                                      # flags: none
    fm += bytes.fromhex('0000' '0000')                   # page 0 objects 0..0 (s16)
    block = bytes.fromhex('00' 'ffffff' '000000' '0800' '0200' '02000000' 'a55a'  # type 0, 8x2, 2 raw bytes
                          '0100' '0000' '0000' '0300' '0400'  # one placement: objects 0,0 at (3, 4)
                          '0000')                        # no regions
    head = bytes.fromhex('01000000') + (8 + 4 + len(fm)).to_bytes(4, 'little') + bytes(4)
    return head + fm + len(block).to_bytes(4, 'little') + len(block).to_bytes(4, 'little') + block


def golden_doc(out):
    hand = golden_bytes()
    doc = Doc(21)
    doc.zlib_level = 0
    doc.text = 'Hi'
    doc.widths = (14, 14, 8, 4, 8, 8)
    doc.colours = [(0x10, 0x20, 0x30)]
    doc.pages = [Page(16, 8, objects=[Obj(0, 8, 2, bitmap=Bitmap(8, 2, b'\xa5\x5a'),
                                          colours=((255, 255, 255), (0, 0, 0)))], placements=[(0, 0, 3, 4)])]
    blob, _ = doc.build()
    assert blob == hand, 'writer and hand-made golden file differ:\n%s\n%s' % (blob.hex(), hand.hex())
    open(os.path.join(out, 'golden.pvx'), 'wb').write(hand)


def empty_doc(out):
    doc = Doc(22)
    blob, man = doc.build()
    open(os.path.join(out, 'empty.pvx'), 'wb').write(blob)


def fault_docs(out):
    """Documents with one bad count, length or index each; bad.txt lists what the open gives.

    0 or more: the page count (the bad item is skipped at load or draw time); -3: refused."""
    chars = 'ab'
    glyphs = render_glyphs(chars, 30)
    atlas, boxes = make_atlas(glyphs, chars, columns=2)

    def base(version=24):
        d = Doc(version)
        d.text = chars
        d.atlas, d.boxes = atlas, list(boxes)
        d.widths = (11, 11, 5, 3, 6, 6)
        d.colours = [(0, 0, 0)]
        regions = [Region(10, 10, 0, 0, 20, 20, first=True), Region(31, 10, 1, 0, 20, 20, last=True)]
        d.pages = [Page(100, 80, objects=[Obj(0, 8, 101, bitmap=small_bitmap(8, 101, lambda x, y: x == y % 8))],
                        placements=[(0, 0, 5, 5)], regions=regions, dpi=72)]
        return d

    cases = []

    def emit(name, doc, code, blob=None):
        if blob is None:
            blob, _ = doc.build()
        open(os.path.join(out, name + '.pvx'), 'wb').write(blob)
        cases.append('%s %d' % (name, code))

    emit('bad_ok', base(), 1)
    d = base(); d.text_table_units = 1000
    emit('bad_textcount', d, -3)
    d = base(); d.atlas_image_len = 5000
    emit('bad_atlaslen', d, -3)
    d = base(); d.atlas_size = (atlas.w, atlas.h + 1)
    emit('bad_atlassize', d, -3)
    d = base(); d.widths = (15, 11, 5, 3, 6, 6)
    emit('bad_fieldwidth', d, -3)
    d = base(); d.ranges_override = {0: (0, 3)}
    emit('bad_range', d, -3)
    d = base(); d.ranges_override = {0: (-7, 0)}
    emit('bad_range_negative', d, -3)
    d = base(); d.boxes = [(0, 0, 5000, 4), boxes[1]]
    emit('bad_glyphbox', d, 1)
    d = base(); d.pages[0].placements = [(0, 0, 5, 5), (9, 0, 1, 1, 2, 2), (70000, 70000, 3, 3)]
    emit('bad_placement', d, 1)
    d = base(); d.pages[0].regions[1].glyph = 30
    emit('bad_glyphindex', d, 1)
    d = base(); d.pages[0].regions[0].colour = 7
    emit('bad_colourindex', d, 1)
    d = base(); d.pages[0].objects = [Obj(0, 8, 101, data=jbig_encode(8, 100, bytes(100)))]
    emit('bad_jbigsize', d, 1)
    d = base(); d.pages[0].objects = [Obj(2, 80, 10, data=bytes(40))]
    emit('bad_rawsize', d, 1)
    d = base(); d.pages[0].objects = [Obj(3, 16, 8, bitmap=small_bitmap(16, 8, lambda x, y: x == 0),
                                          segments=[(9, 0, 0, 10, 5), (0, 0, 0, 60000, 60000)], palette=[(0, 0, 0)])]
    emit('bad_segment_colour', d, 1)
    d = base(); d.pages[0].objects = [Obj(3, 16, 8, bitmap=small_bitmap(16, 8, lambda x, y: x == 0),
                                          segments=[(0, 0, 0, 10, 5)], palette=[])]
    emit('bad_empty_palette', d, 1)
    d = base(); d.pages[0].objects = [Obj(4, 16, 8, bitmap=small_bitmap(16, 8, lambda x, y: x == 0), palette=[])]
    emit('bad_palette_image', d, 1)
    # A glyph whose run list would not fit the 65,536-byte scratch: 254 wide, 300 high, striped.
    big = small_bitmap(254, 300, lambda x, y: x % 2 == 0)
    d = base()
    wide = Bitmap(big.w + 4, big.h + 4)
    wide.paste(big, 0, 0)
    d.atlas, d.boxes = wide, [(0, 0, 253, 299), (0, 0, 3, 3)]
    emit('bad_bigglyph', d, 1)
    # Truncated files and a front matter that claims more than the file holds.
    blob, man = base().build()
    emit('bad_truncated_blocks', None, 1, blob[:man['page_data_offset'] + 20])
    emit('bad_truncated_front', None, -3, blob[:man['page_data_offset'] - 30])
    bad = bytearray(blob)
    bad[4:8] = (man['front_start'] - 4).to_bytes(4, 'little')
    emit('bad_frontlen', None, -3, bytes(bad))
    bad = bytearray(blob)
    bad[man['page_data_offset']:man['page_data_offset'] + 4] = (0x7FFFFFF0).to_bytes(4, 'little')
    emit('bad_blocksize', None, 1, bytes(bad))
    open(os.path.join(out, 'bad.txt'), 'w').write('\n'.join(cases) + '\n')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for tool in ('pbmtojbg', 'jbgtopbm', 'cjpeg', 'djpeg', 'convert', 'pdftoppm'):
        assert shutil.which(tool), tool + ' is missing'
    golden_doc(out)
    scan_doc(out)
    text_doc(out)
    small_jpeg = plasma_jpeg(64, 48, 5)
    for v in (21, 22, 24):
        full_doc(v, out, small_jpeg)
    jpeg_doc(out, plasma_jpeg(160, 120, 3), plasma_jpeg(32, 24, 4, grey=True))
    empty_doc(out)
    fault_docs(out)


if __name__ == '__main__':
    main()
