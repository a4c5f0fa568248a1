#!/usr/bin/env bash
# Creates the sample device folder: the disk with its system folder and sample media
# made with Debian-packaged encoders, and an empty USB stick (device/usb).
set -euo pipefail
root=${1:?usage: make_device.sh DEVICE_ROOT}
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$root/usb" "$root/hdd/.system" "$root/hdd/Music" "$root/hdd/Pictures" "$root/hdd/Video" "$root/hdd/Text"
cd "$root/hdd"
if command -v sox >/dev/null; then
  sox -n -r 44100 -c 2 -b 16 Music/tone_a440.wav synth 8 sine 440 fade 0.2 8 0.5 vol 0.5 2>/dev/null || true
fi
if command -v flac >/dev/null && [ -f Music/tone_a440.wav ]; then
  sox -n -r 44100 -c 2 -b 16 /tmp/mkdev_$$.wav synth 10 pluck C4 pluck E4 pluck G4 vol 0.6 2>/dev/null \
    && flac -s -f -o Music/chord.flac /tmp/mkdev_$$.wav && rm -f /tmp/mkdev_$$.wav || true
fi
if command -v lame >/dev/null && [ -f Music/tone_a440.wav ]; then
  lame --quiet -b 128 --tt "A440" --ta "Test Tones" --tl "Samples" Music/tone_a440.wav Music/tone_a440.mp3 || true
fi
# A song long enough to hold the seek keys inside it (80 s of plucked notes).
if command -v lame >/dev/null && command -v sox >/dev/null; then
  sox -n -r 44100 -c 2 -b 16 /tmp/mkdev_phrase_$$.wav synth 0.4 pluck C4 : synth 0.4 pluck E4 : synth 0.4 pluck G4 \
    : synth 0.4 pluck C5 : synth 0.4 pluck G4 : synth 0.4 pluck E4 : synth 0.8 pluck C4 2>/dev/null \
    && sox /tmp/mkdev_phrase_$$.wav /tmp/mkdev_melody_$$.wav repeat 24 vol 0.7 2>/dev/null \
    && lame --quiet -b 160 --tt "Plucked Melody" --ta "Test Tones" --tl "Samples" /tmp/mkdev_melody_$$.wav Music/melody.mp3 \
    || true
  rm -f /tmp/mkdev_phrase_$$.wav /tmp/mkdev_melody_$$.wav
fi
if command -v twolame >/dev/null && [ -f Music/tone_a440.wav ]; then
  twolame --quiet -b 192 Music/tone_a440.wav Music/tone_a440.mp2 || true
fi
if command -v convert >/dev/null; then
  convert -size 480x272 gradient:skyblue-navy Pictures/gradient.jpg 2>/dev/null || true
  convert -size 320x240 plasma:fractal Pictures/plasma.png 2>/dev/null || true
fi
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=660 \
    -t 6 -c:v mpeg4 -q:v 5 -c:a libmp3lame -b:a 128k Video/testsrc.avi 2>/dev/null || true
fi
printf 'Welcome to the player.\n\nThis is a sample text file on the simulated disk.\n' > Text/readme.txt
# FM stations: frequency, level and, for two of them, a sound of their own.
mkdir -p "$root/fm"
if command -v sox >/dev/null; then
  sox -n -r 22050 -c 1 -b 16 "$root/fm/chimes.wav" synth 0.5 pluck A4 : synth 0.5 pluck C5 : synth 0.5 pluck E5 \
    : synth 0.5 pluck A5 : synth 1 sine 440 vol 0.3 2>/dev/null || true
  sox -n -r 44100 -c 2 -b 16 "$root/fm/sweep.wav" synth 6 sine 200-2000 sine 2000-200 vol 0.4 2>/dev/null || true
fi
{
  printf '# frequency_khz level [sound, relative to this folder]\n87500 40\n'
  if [ -f "$root/fm/chimes.wav" ]; then printf '91900 60 fm/chimes.wav\n'; else printf '91900 60\n'; fi
  printf '95900 70\n'
  if [ -f "$root/fm/sweep.wav" ]; then printf '101300 55 fm/sweep.wav\n'; else printf '101300 55\n'; fi
} > "$root/fm.txt"

# ---- Text viewer and document viewer samples ----
# The same few lines in several character sets (iconv), Unicode ones with their
# byte-order marks, and page-image documents made by the test-side writer.
samples_dir=$repo_dir/tests/fixtures/docview
if command -v iconv >/dev/null; then
  text_sample() {  # code page, file, UTF-8 text
    printf '%s\n' "$3" | iconv -f UTF-8 -t "$1" > "Text/$2" 2>/dev/null || rm -f "Text/$2"
  }
  text_sample CP1252 "latin_cp1252.txt" $'Café, déjà vu, naïve façade.\nA longer line that wraps onto the next row of the text viewer because it is wider than the screen.'
  text_sample CP1251 "cyrillic_cp1251.txt" $'Съешь же ещё этих мягких французских булок.\nПривет, мир!'
  text_sample CP949 "korean_cp949.txt" $'안녕하세요, 세계!\n한국어 문서입니다.'
  text_sample CP932 "japanese_cp932.txt" $'こんにちは、世界！\n日本語のテキストです。'
  text_sample UTF-8 "unicode_utf8.txt" $'\uFEFFUTF-8 with its mark: Grüße, 你好, Привет, שלום.'
  text_sample UTF-16LE "unicode_utf16le.txt" $'\uFEFFUTF-16LE with its mark: Grüße, 你好, Привет.'
  text_sample UTF-32BE "unicode_utf32be.txt" $'\uFEFFUTF-32BE with its mark: Grüße, 你好, Привет.'
fi
for doc in scan.pvx text.pvx; do
  [ -f "$samples_dir/$doc" ] && cp "$samples_dir/$doc" "Text/sample_$doc"
done
# --- Pictures: camera-like photos with EXIF, a progressive JPEG, PNG, GIF, BMP ---
if command -v convert >/dev/null; then
  mkdir -p Pictures/Camera
  convert -size 2048x1536 gradient:'#87ceeb'-'#f0e68c' \
    \( -size 2048x600 -seed 11 plasma:'#2e8b57'-'#556b2f' -blur 0x6 \) -gravity south -composite \
    -fill '#fff8dc' -draw 'circle 1600,300 1600,420' -quality 88 Pictures/Camera/IMG_0001.jpg 2>/dev/null || true
  convert -size 1600x1200 -seed 12 plasma:'#ff7f50'-'#4682b4' -blur 0x8 -swirl 60 -quality 85 \
    Pictures/Camera/IMG_0002.jpg 2>/dev/null || true
  convert -size 1200x1600 gradient:'#191970'-'#ffa500' -fill '#ffffe0' -draw 'circle 600,500 600,620' \
    -quality 85 Pictures/Camera/IMG_0003.jpg 2>/dev/null || true
  if command -v exiftool >/dev/null; then
    exiftool -q -overwrite_original -Make=Camcorp -Model='Snapper X1' -ModifyDate='2026:06:14 09:30:12' \
      -ExposureTime=1/250 -FNumber=5.6 -ISO=100 -ShutterSpeedValue=1/256 Pictures/Camera/IMG_0001.jpg 2>/dev/null || true
    exiftool -q -overwrite_original -Make=Camcorp -Model='Snapper X1' -ModifyDate='2026:06:14 19:02:45' \
      -ExposureTime=1/60 -FNumber=2.8 -ISO=400 Pictures/Camera/IMG_0002.jpg 2>/dev/null || true
    exiftool -q -overwrite_original -Make='Pocket Optics' -Model='PO-20' -ModifyDate='2026:07:01 21:15:00' \
      -ExposureTime=1/30 -FNumber=3.5 -ISO=800 Pictures/Camera/IMG_0003.jpg 2>/dev/null || true
  fi
  convert -size 1024x768 -seed 13 plasma:'#9370db'-'#20b2aa' -blur 0x4 -interlace JPEG \
    Pictures/progressive.jpg 2>/dev/null || true
  convert -size 320x240 -seed 14 plasma: -colors 128 Pictures/palette.gif 2>/dev/null || true
  convert -size 400x300 gradient:'#8b0000'-'#ffd700' -type TrueColor BMP3:Pictures/sunset.bmp 2>/dev/null || true
  convert -size 640x480 -seed 15 plasma:'#006400'-'#f5f5dc' -depth 8 Pictures/leaves.png 2>/dev/null || true
fi
# ---- Video containers: an AVI with two audio tracks and its SubRip file, an
# ASF with MPEG-4 video and WMA audio, an MPEG-1 program stream (the player
# refuses MPEG-2 video as an unsupported codec).
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440 \
    -f lavfi -i sine=frequency=880 -t 10 -map 0:v -map 1:a -map 2:a -c:v mpeg4 -vtag XVID -q:v 5 \
    -c:a:0 libmp3lame -b:a:0 128k -c:a:1 ac3 -b:a:1 192k Video/two_tracks.avi 2>/dev/null || true
  if [ -f Video/two_tracks.avi ]; then
    printf '1\r\n00:00:01,000 --> 00:00:03,500\r\nThe first track plays a tone of 440 Hz.\r\n\r\n2\r\n00:00:04,000 --> 00:00:07,000\r\nThe second track plays 880 Hz.\r\n\r\n' \
      > Video/two_tracks.srt
  fi
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=550 \
    -t 8 -c:v mpeg4 -vtag MP4S -flags:v +bitexact -q:v 5 -c:a wmav2 -b:a 128k \
    -metadata title="Test Pattern" -metadata author="Sample Maker" Video/pattern.asf 2>/dev/null || true
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 \
    -t 6 -c:v mpeg1video -b:v 1500k -c:a mp2 -b:a 192k -f mpeg Video/program.mpg 2>/dev/null || true
fi
# ---- The USB DMB/DAB tuner: two ensembles on frequencies of the built-in list
# (181.28 and 205.28 MHz), each with a DAB radio service, a DMB TV service and a
# third service; the tuner counts as plugged in while device/tuner exists.
if command -v python3 >/dev/null && command -v twolame >/dev/null; then
  python3 "$repo_dir/tools/dab_ensemble/dab_ensemble.py" "$root/tuner/ensemble_a" --preset a --seconds 8 >/dev/null 2>&1 || true
  python3 "$repo_dir/tools/dab_ensemble/dab_ensemble.py" "$root/tuner/ensemble_b" --preset b --seconds 8 >/dev/null 2>&1 || true
fi
