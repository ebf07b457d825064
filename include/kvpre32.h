/*
 * kvpre32.h - stroke-width measurement and correction of bilevel page images.
 *
 * A host describes a page as a table of pixel rows (one bit per pixel, the
 * most significant bit of a byte is the leftmost pixel, a set bit is ink) and
 * a list of rectangular regions, then calls:
 *
 *   ImageType(page)        answers a StrokeClass from 0 (very thin) to 4
 *                          (very thick), measured from the ink runs of every
 *                          region; reads only.
 *   PreProcess(page, cls)  corrects every region in place for that class:
 *                          0 and 1 thicken, 2 leaves alone, 3 and 4 remove
 *                          specks, thin, and remove specks again.
 *
 * The library keeps no state between calls, reads no files, prints nothing,
 * and allocates and releases all of its scratch memory within a call.
 *
 * What the library checks in the record (everything else is the host's):
 *   (1) A null page, or regionCount > 0 with a null rows or regions pointer:
 *       ImageType answers 2 (StrokeNormal) and PreProcess answers 0; nothing
 *       is read or written.
 *   (2) A region with a negative coordinate is measured as an empty region:
 *       it adds 0 to both run statistics but still counts in regionCount.
 *       PreProcess leaves it untouched.
 *   (3) Coordinates are combined without overflow for any int32_t values.
 * The host guarantees that every row a region names exists and is long
 * enough for the bytes left / 8 up to (right + 7) / 8 - 1 of that row.
 */
#ifndef KVPRE32_H
#define KVPRE32_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(KVPRE32_BUILDING)
#define KVPRE32_API __declspec(dllexport)
#else
#define KVPRE32_API __declspec(dllimport)
#endif
#elif defined(KVPRE32_BUILDING)
#define KVPRE32_API __attribute__((visibility("default")))
#else
#define KVPRE32_API
#endif

/* The C calling convention, said out loud: on 32-bit Windows a host whose
 * compiler defaults to stdcall (/Gz, -mrtd) would otherwise expect the
 * functions to take their arguments off its stack, and be 4 or 8 bytes off
 * after every call. The two functions are exported undecorated
 * ("ImageType", "PreProcess"). A host that declares them itself, for
 * GetProcAddress, writes __cdecl, never WINAPI; on 32-bit Windows:
 *   typedef int32_t (__cdecl *ImageTypeFn)(PageImage *);
 *   typedef int32_t (__cdecl *PreProcessFn)(PageImage *, int32_t);
 * 64-bit Windows and the other targets have one convention only. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define KVPRE32_CALL __cdecl
#else
#define KVPRE32_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A rectangle of pixels: columns left .. right - 1, rows top .. bottom - 1. */
typedef struct Region {
    int32_t left;
    int32_t top;
    int32_t right;  /* exclusive */
    int32_t bottom; /* exclusive */
} Region;

/* The page as the host hands it over. The library writes only into the
 * pixel rows; it never allocates, frees or resizes what the record points at. */
typedef struct PageImage {
    uint32_t hostField0;   /* the host's own; never read */
    uint32_t hostField1;   /* the host's own; never read */
    uint8_t **rows;        /* rows[y] points at the first byte of pixel row y */
    int32_t regionCount;   /* entries in regions */
    Region *regions;       /* processed in this order */
    uint32_t hostField2;   /* the host's own; never read */
    uint32_t skipAnalysis; /* nonzero: ImageType answers 2 without measuring */
} PageImage;

/* Stroke classes, answered by ImageType and taken by PreProcess. */
typedef int32_t StrokeClass;
enum {
    StrokeVeryThin = 0, /* thicken with a 3 x 2 block */
    StrokeThin = 1,     /* thicken with a 2 x 2 block */
    StrokeNormal = 2,   /* leave the page unchanged */
    StrokeThick = 3,    /* despeckle (radius 2), thin with 2 x 2, despeckle (2) */
    StrokeVeryThick = 4 /* despeckle (radius 3), thin with 3 x 2, despeckle (2) */
};

/* Measures the stroke thickness of the page's regions and answers a
 * StrokeClass (0 to 4). Answers 2 at once when skipAnalysis is nonzero, and
 * 0 for a page without regions. Changes nothing. */
KVPRE32_API int32_t KVPRE32_CALL ImageType(PageImage *page);

/* Corrects every region of the page in place for the given class. Regions
 * of 8 pixels width or less, or 8 rows or less, are left untouched; class
 * values outside 0 to 4 change nothing. Answers 1 on success and 0 when
 * scratch memory could not be obtained: regions before the failing one are
 * corrected, the failing one and all later ones are exactly as they were. */
KVPRE32_API int32_t KVPRE32_CALL PreProcess(PageImage *page, int32_t type);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVPRE32_H */
