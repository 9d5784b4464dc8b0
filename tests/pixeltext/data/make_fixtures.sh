#!/bin/sh
# Makes the decoder fixtures with real encoders and their reference decodings (PAM files, RGBA).
# Works in its own folder; needs ImageMagick, netpbm, libtiff tools, libjpeg tools, gifsicle and
# python3 with Pillow. The outputs are committed; the tests only read them.
set -e
cd "$(dirname "$0")"
PY=${PY:-/usr/bin/python3}
OUT=fixtures
rm -rf "$OUT" && mkdir -p "$OUT" && cd "$OUT"

# Source pictures: many colours, 16 colours, 2 colours, a bi-level page.
$PY - <<'PYEOF'
import random
random.seed(7)
def ppm(name, w, h, fn):
    with open(name, 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h))
        for y in range(h):
            for x in range(w):
                f.write(bytes(fn(x, y)))
ppm('rgb.ppm', 37, 23, lambda x, y: ((x * 7) % 256, (y * 11) % 256, random.randrange(256)))
pal16 = [(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(16)]
ppm('pal16.ppm', 41, 19, lambda x, y: pal16[(x // 3 + y // 2) % 16])
ppm('two.ppm', 29, 13, lambda x, y: (200, 30, 60) if (x * x + y) % 5 < 2 else (10, 220, 40))
# 256 colours with runs and single pixels, a width without row padding (multiple of 4).
pal = [(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(200)]
cells = [pal[random.randrange(200)] if random.random() < 0.5 else None for _ in range(44 * 17)]
for i in range(len(cells)):
    if cells[i] is None:
        cells[i] = cells[i - 1] if i else pal[0]
ppm('pal256.ppm', 44, 17, lambda x, y: cells[y * 44 + x])
# Noise of 256 colours: the LZW dictionary fills up and the encoder has to start it again.
pal = [(random.randrange(256), random.randrange(256), random.randrange(256)) for _ in range(256)]
ppm('noise.ppm', 150, 100, lambda x, y: pal[random.randrange(256)])
# Long runs of one colour (run-length encoders make runs that cross scanlines).
ppm('runs.ppm', 70, 9, lambda x, y: (250, 250, 250) if x > 3 else (0, 0, 255))
PYEOF
pbmtext -builtin fixed "PICTURE READER FAX 0123456789" > page0.pbm
pnmcat -tb page0.pbm page0.pbm > page.pbm
rm page0.pbm

# BMP
ppmtobmp rgb.ppm > bmp24.bmp
ppmtobmp pal16.ppm > bmp8_pal16.bmp 2>/dev/null || true
ppmtobmp -bpp=8 pal16.ppm > bmp8.bmp
ppmtobmp -bpp=4 pal16.ppm > bmp4.bmp
ppmtobmp -bpp=1 two.ppm > bmp1.bmp
convert pal256.ppm -type palette -compress RLE BMP3:bmp8_rle.bmp
convert rgb.ppm -define bmp:subtype=RGB555 bmp16.bmp
convert rgb.ppm -define bmp:subtype=RGB565 bmp16_565.bmp
convert rgb.ppm -alpha set -channel A -evaluate set 100% +channel -define bmp:subtype=ARGB8888 bmp32.bmp
rm -f bmp8_pal16.bmp
# A small file whose colour table holds only the four colours used.
$PY -c "
from PIL import Image
im = Image.new('P', (6, 4))
im.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 0])
for y in range(4):
    for x in range(6): im.putpixel((x, y), (x + y) % 4)
im.save('bmp8_short_table.bmp')
"

# PCX
ppmtopcx rgb.ppm > pcx24.pcx 2>/dev/null
ppmtopcx -8bit pal16.ppm > pcx8.pcx 2>/dev/null
ppmtopcx -24bit runs.ppm > pcx_runs.pcx 2>/dev/null
ppmtopcx -8bit runs.ppm > pcx8_runs.pcx 2>/dev/null
convert two.ppm -monochrome PCX:pcx1.pcx

# TIFF fax
pnmtotiff -none page.pbm > page_none.tif 2>/dev/null
tiffcp -c g3:1d page_none.tif tiff_g3_1d.tif
tiffcp -c g3:1d:fill page_none.tif tiff_g3_fill.tif
tiffcp -c g4 page_none.tif tiff_g4.tif
tiffcp -c g4 -r 7 page_none.tif tiff_g4_strips.tif
tiffcp -c g4 -f lsb2msb page_none.tif tiff_g4_fill2.tif
tiffcp -c g3:2d page_none.tif tiff_g3_2d.tif
pbmtog3 page.pbm > page.g3 2>/dev/null
fax2tiff -1 -o tiff_fax2tiff.tif -X "$(head -2 page.pbm | tail -1 | cut -d' ' -f1)" page.g3 2>/dev/null || \
    fax2tiff -1 -o tiff_fax2tiff.tif page.g3
$PY -c "
from PIL import Image
im = Image.open('page_none.tif'); im.save('tiff_mh.tif', compression='tiff_ccitt')
"
# The same Group 4 data with the other photometric interpretation.
tiffcp -c g4 page_none.tif tiff_photometric0.tif
tiffset -s 262 0 tiff_photometric0.tif
convert rgb.ppm -compress none tiff_rgb.tif
rm -f page.g3
# Dithered grey: many short runs, every Group 4 mode. Wide page: the long make-up codes.
convert -size 160x120 gradient:white-black -rotate 30 -resize 160x120! -monochrome dither.pbm
$PY - <<'PYEOF'
w, h = 2600, 6
rows = []
for y in range(h):
    row = [0] * w
    for x in range(1900 + y * 7, 1900 + y * 7 + 30 + y * 40): row[x] = 1
    for x in range(y * 3, y * 3 + 5): row[x] = 1
    rows.append(row)
with open('wide.pbm', 'wb') as f:
    f.write(b'P4\n%d %d\n' % (w, h))
    for row in rows:
        for i in range(0, w, 8):
            byte = 0
            for b in range(8):
                byte = byte << 1 | (row[i + b] if i + b < w else 0)
            f.write(bytes([byte]))
PYEOF
for src in dither wide; do
    pnmtotiff -none $src.pbm > $src.tif 2>/dev/null
    tiffcp -c g4 $src.tif tiff_${src}_g4.tif
    tiffcp -c g3:1d $src.tif tiff_${src}_g3.tif
    $PY -c "from PIL import Image; Image.open('$src.tif').save('tiff_${src}_mh.tif', compression='tiff_ccitt')"
    rm $src.tif $src.pbm
done

# JPEG
cjpeg -quality 85 rgb.ppm > jpeg_rgb.jpg
cjpeg -grayscale rgb.ppm > jpeg_grey.jpg
cjpeg -progressive pal16.ppm > jpeg_progressive.jpg
convert rgb.ppm -colorspace CMYK jpeg_cmyk.jpg
head -c 800 jpeg_rgb.jpg > jpeg_truncated.jpg
convert rgb.ppm -units PixelsPerInch -density 150x75 jpeg_dpi.jpg

# GIF
convert pal16.ppm gif_plain.gif
gifsicle --interlace gif_plain.gif > gif_interlaced.gif
convert -size 5x2 xc:red -fill blue -draw 'point 1,1' -fill lime -draw 'point 3,0' gif_h2_src.gif
gifsicle --interlace gif_h2_src.gif > gif_interlaced_h2.gif
rm gif_h2_src.gif
convert rgb.ppm -colors 200 gif_200.gif
convert noise.ppm gif_noise.gif
gifsicle --interlace gif_noise.gif > gif_noise_interlaced.gif
convert -size 20x12 xc:yellow -fill navy -draw 'rectangle 2,2 9,7' f1.gif
convert -size 8x5 xc:white -fill red -draw 'point 2,2' -transparent white f2.gif
convert -size 20x12 xc:green f3.gif
gifsicle --loopcount=3 f1.gif --position 4,3 f2.gif f3.gif > gif_animated.gif
rm f1.gif f2.gif f3.gif

rm -f rgb.ppm pal16.ppm pal256.ppm noise.ppm two.ppm runs.ppm page.pbm page_none.tif

# Reference decodings: RGBA PAM (alpha 0 where transparent), one per picture (frames: name.N.pam).
for f in *.bmp *.pcx; do convert "$f" -alpha set -depth 8 "PAM:${f%.*}.pam"; done
for f in jpeg_rgb jpeg_grey jpeg_progressive; do djpeg -pnm "$f.jpg" | convert - -alpha set -depth 8 "PAM:$f.pam"; done
$PY - <<'PYEOF'
import glob
from PIL import Image
def pam(name, im):
    im = im.convert('RGBA')
    with open(name, 'wb') as f:
        f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % im.size)
        f.write(im.tobytes())
# One reference per fax page: every coding of it must decode alike.
for source, tiff in (('page', 'tiff_g4.tif'), ('dither', 'tiff_dither_g4.tif'), ('wide', 'tiff_wide_g4.tif'),
                     ('fax2tiff', 'tiff_fax2tiff.tif')):
    pam('tiff_%s.pam' % source, Image.open(tiff))
PYEOF
# GIF frames at their own size, as stored.
for f in *.gif; do
    n=$(identify "$f" | wc -l)
    i=0
    while [ $i -lt $n ]; do
        convert "$f[$i]" +repage -alpha set -depth 8 "PAM:${f%.*}.$i.pam"
        i=$((i + 1))
    done
done
