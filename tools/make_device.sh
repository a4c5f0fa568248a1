#!/usr/bin/env bash
# Creates the sample device folder: the disk with its system folder and sample media
# made with Debian-packaged encoders.
set -euo pipefail
root=${1:?usage: make_device.sh DEVICE_ROOT}
mkdir -p "$root/hdd/.system" "$root/hdd/Music" "$root/hdd/Pictures" "$root/hdd/Video" "$root/hdd/Text"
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

# ---- Video containers: an AVI with two audio tracks and its SubRip file, an
# ASF with MPEG-4 video and WMA audio, an MPEG-2 program stream.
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
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=330:sample_rate=48000 \
    -t 6 -c:v mpeg2video -b:v 4000k -c:a mp2 -b:a 192k -f vob Video/program.mpg 2>/dev/null || true
fi
