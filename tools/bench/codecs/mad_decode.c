/* Decodes an MPEG audio file with libmad (frame decoding and synthesis, no
 * output), as the peer in the codec benchmark: mad_decode <file> */
#include <mad.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mad_decode <file>\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc((size_t)size + MAD_BUFFER_GUARD);
    if (!data || fread(data, 1, (size_t)size, f) != (size_t)size) return 1;
    fclose(f);
    for (int i = 0; i < MAD_BUFFER_GUARD; ++i) data[size + i] = 0;
    struct mad_stream stream;
    struct mad_frame frame;
    struct mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, data, (unsigned long)size + MAD_BUFFER_GUARD);
    unsigned long frames = 0, samples = 0;
    for (;;) {
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) continue;
            break;
        }
        mad_synth_frame(&synth, &frame);
        ++frames;
        samples += synth.pcm.length;
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    fprintf(stderr, "%lu frames, %lu samples\n", frames, samples);
    free(data);
    return 0;
}
