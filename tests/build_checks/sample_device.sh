#!/usr/bin/env bash
# The sample device folder that run.sh makes on its first run: the script runs
# to its end and leaves a sample of every kind the player shows.
set -euo pipefail
src=${1:?source folder}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
bash "$src/tools/make_device.sh" "$out/device"
missing=0
for f in usb hdd/.system fm.txt hdd/Music/melody.mp3 hdd/Music/tone_a440.mp2 hdd/Music/chord.flac \
         hdd/Pictures/progressive.jpg hdd/Text/readme.txt hdd/Text/sample_text.pvx hdd/Video/two_tracks.avi \
         tuner/ensemble_a/ensemble.txt tuner/ensemble_a/subch_1.bin tuner/ensemble_b/fic.bin; do
  if [ ! -e "$out/device/$f" ]; then
    echo "missing from the sample device: $f"
    missing=1
  fi
done
exit $missing
