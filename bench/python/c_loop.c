/* The C side of bench/python/binding.py: times ImageType, and PreProcess on
 * a copy restored before every call, on a raw PBM page, the way the Python
 * binding is timed.
 *   c_loop PAGE.pbm CLASS REPEATS  ->  "imagetype_us preprocess_us restore_us" */
#define _POSIX_C_SOURCE 199309L
#include <kvpre32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    FILE *file = fopen(argv[1], "rb");
    int width = 0, height = 0;
    /* The fgetc consumes the single whitespace byte after the height, so that fread starts exactly
       at the pixels. A header with comment lines does not match and ends the program with 1. */
    if (file == NULL || fscanf(file, "P4 %d %d", &width, &height) != 2 || fgetc(file) == EOF) return 1;
    /* Rows are padded to whole bytes: a width of 10 takes 2. */
    const size_t stride = ((size_t)width + 7) / 8;
    uint8_t *original = malloc(stride * (size_t)height);
    uint8_t *pixels = malloc(stride * (size_t)height);
    uint8_t **rows = malloc(sizeof *rows * (size_t)height);
    if (!original || !pixels || !rows || fread(original, stride, (size_t)height, file) != (size_t)height) return 1;
    for (int y = 0; y < height; ++y) rows[y] = pixels + stride * (size_t)y;
    Region whole = {0, 0, width, height};
    PageImage page = {0};
    page.rows = rows;
    page.regionCount = 1;
    page.regions = &whole;
    const int type = atoi(argv[2]), repeats = atoi(argv[3]);
    /* Being volatile, it keeps the calls' results in use, so the timed loops are not optimised
       away. */
    volatile int32_t sink = 0;

    memcpy(pixels, original, stride * (size_t)height);
    double start = Now();
    for (int i = 0; i < repeats; ++i) sink += ImageType(&page);
    const double measure = (Now() - start) / repeats;
    start = Now();
    for (int i = 0; i < repeats; ++i) {
        /* PreProcess changes the pixels in place, so without this copy later repeats would work on
           an already corrected page. The copy is inside the timing; the third loop measures it
           alone so that it can be subtracted. */
        memcpy(pixels, original, stride * (size_t)height);
        sink += PreProcess(&page, type);
    }
    const double correct = (Now() - start) / repeats;
    start = Now();
    for (int i = 0; i < repeats; ++i) {
        memcpy(pixels, original, stride * (size_t)height);
        /* Reading a byte that moves with i gives the copy a visible use. */
        sink += pixels[i % (stride * (size_t)height)];
    }
    const double restore = (Now() - start) / repeats;
    printf("%.3f %.3f %.3f\n", measure * 1e6, correct * 1e6, restore * 1e6);
    return 0;
}
