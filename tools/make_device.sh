#!/usr/bin/env bash
# Creates the sample device folder: the disk with its system folder and sample media
# made with Debian-packaged encoders, and an empty USB stick (device/usb).
set -euo pipefail
root=${1:?usage: make_device.sh DEVICE_ROOT}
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
printf '# frequency_khz level\n87500 40\n95900 70\n101300 55\n' > "$root/fm.txt"
