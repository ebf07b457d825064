/* A small C host built against the installed KVPRE32: a 32 x 32 page with
 * one ink pixel in the middle, thickened as class 0 (the pixel becomes a
 * 3 x 2 block reaching 2 pixels to the right and 1 row up). Exit 0 when
 * the library answers as documented. */
#include <kvpre32.h>
#include <stdio.h>
#include <string.h>

#define SIZE 32
#define STRIDE (SIZE / 8)

static int Ink(uint8_t rows[SIZE][STRIDE], int x, int y) {
    return (rows[y][x >> 3] & (0x80 >> (x & 7))) != 0;
}

int main(void) {
    uint8_t pixels[SIZE][STRIDE];
    uint8_t *rows[SIZE];
    Region region = {0, 0, SIZE, SIZE};
    PageImage page;
    int ink = 0;
    int x, y;

    memset(pixels, 0, sizeof pixels);
    for (y = 0; y < SIZE; ++y) rows[y] = pixels[y];
    pixels[16][2] = 0x80; /* pixel (16, 16) */
    memset(&page, 0, sizeof page);
    page.rows = rows;
    page.regionCount = 1;
    page.regions = &region;

    page.skipAnalysis = 1;
    if (ImageType(&page) != StrokeNormal) {
        fprintf(stderr, "host: ImageType ignored skipAnalysis\n");
        return 1;
    }
    page.skipAnalysis = 0;
    if (PreProcess(&page, StrokeVeryThin) != 1) {
        fprintf(stderr, "host: PreProcess failed\n");
        return 1;
    }
    for (y = 0; y < SIZE; ++y)
        for (x = 0; x < SIZE; ++x) ink += Ink(pixels, x, y);
    if (ink != 6 || !Ink(pixels, 16, 16) || !Ink(pixels, 18, 15)) {
        fprintf(stderr, "host: expected a 3 x 2 block, found %d ink pixels\n", ink);
        return 1;
    }
    printf("host: KVPRE32 works (class 0 turned 1 ink pixel into %d)\n", ink);
    return 0;
}
