# Builds the player's libraries in Release and links one benchmark program
# against them. Source it, then: bench_build <build folder> <source.cpp> <binary>
bench_build() {
  b_root=$(cd "$(dirname "$2")/../../.." && pwd)
  cmake -S "$b_root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$1" --target player >/dev/null
  b_libs=$(find "$1" -name "lib*.a" | sort)
  b_flags="$(pkg-config --cflags --libs gtk+-2.0 gthread-2.0 flac libavcodec libavutil libswscale libpng zlib libtiff-4) -ljpeg -ljbig -lasound -lm"
  # shellcheck disable=SC2086
  c++ -std=c++20 -O2 -I"$b_root" "$2" -o "$3" -Wl,--start-group $b_libs -Wl,--end-group $b_flags -lpthread
}
