/* Decodes an Ogg Vorbis file with Tremor (libvorbisidec) and discards the
 * PCM: the benchmark peer of our decoder. usage: tremor_decode <in.ogg> */
#include <stdio.h>
#include <tremor/ivorbisfile.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 1;
    OggVorbis_File vf;
    if (ov_open(f, &vf, NULL, 0) < 0) return 1;
    static char pcm[8192];
    int section;
    long total = 0, n;
    while ((n = ov_read(&vf, pcm, sizeof pcm, &section)) > 0) total += n;
    ov_clear(&vf);
    fprintf(stderr, "%ld bytes\n", total);
    return 0;
}
