/* A host written in C: the public header compiles as C99 and both
 * functions can be called through it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kvpre32.h"

#define HEIGHT 16
#define ROW_BYTES 4

static int failures = 0;

static void Check(int condition, const char *what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    uint8_t pixels[HEIGHT][ROW_BYTES];
    uint8_t *rows[HEIGHT];
    uint8_t before[HEIGHT][ROW_BYTES];
    Region region = {0, 0, 8 * ROW_BYTES, HEIGHT};
    PageImage page;
    int y;

    memset(pixels, 0, sizeof pixels);
    for (y = 0; y < HEIGHT; ++y) rows[y] = pixels[y];
    pixels[8][1] = 0x10; /* one ink pixel, column 11, row 8 */
    memcpy(before, pixels, sizeof pixels);

    memset(&page, 0, sizeof page);
    page.rows = rows;
    page.regionCount = 1;
    page.regions = &region;

    Check(ImageType(&page) >= StrokeVeryThin && ImageType(&page) <= StrokeVeryThick, "class in range");
    page.skipAnalysis = 1;
    Check(ImageType(&page) == StrokeNormal, "skipAnalysis answers 2");
    Check(ImageType(NULL) == StrokeNormal, "null page answers 2");
    Check(PreProcess(NULL, StrokeThin) == 0, "null page is refused");

    Check(PreProcess(&page, StrokeNormal) == 1, "class 2 succeeds");
    Check(memcmp(before, pixels, sizeof pixels) == 0, "class 2 changes nothing");

    Check(PreProcess(&page, StrokeVeryThin) == 1, "class 0 succeeds");
    /* The pixel grows to a 3 x 2 block: columns 11 to 13 of rows 7 and 8. */
    Check(pixels[8][1] == 0x1C && pixels[7][1] == 0x1C, "class 0 thickens");
    Check(pixels[6][1] == 0 && pixels[9][1] == 0, "class 0 stays local");

    if (failures == 0) printf("c host: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
