/*
 * kvpre_policy.h - what a host does with the library's answer once it knows
 * the page's resolution: the correction policy shared by kvpre and by the
 * hosts that load libkvpre_policy.so.
 *
 * The library's classes were made for 300 dpi pages: its thresholds and its
 * blocks are in pixels. The "auto" policy measures the class on a copy of
 * the page resampled to 300 x 300 dpi (for measuring only) and chooses, from
 * that class and the page's own resolution, the correction that helps OCR:
 * a class to hand to PreProcess, the speck filter alone, or nothing. The
 * "library" policy is the library's own behaviour: ImageType's class,
 * corrected by PreProcess. An unknown resolution (either dpi 0) gives the
 * library's behaviour under any policy.
 *
 * Plain C ABI; no exception leaves these functions. The page record is the
 * one of kvpre32.h, with the same duties for the host.
 */
#ifndef KVPRE_POLICY_H
#define KVPRE_POLICY_H

#include <stdint.h>

#include "kvpre32.h"

#if defined(_WIN32)
#define KVPRE_POLICY_API __declspec(dllexport)
#elif defined(__GNUC__)
#define KVPRE_POLICY_API __attribute__((visibility("default")))
#else
#define KVPRE_POLICY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What KvprePolicyApply does to the page. */
enum {
    KvpreActionNothing = 0,   /* leave the page as it is */
    KvpreActionClass = 1,     /* PreProcess(page, applyClass) */
    KvpreActionSpecks = 2,    /* the speck filter alone, radius speckRadius */
    KvpreActionClassTwice = 3 /* PreProcess(page, applyClass), then again on its result: the block
                                 of a thin class twice as far, for pages finer than 300 dpi */
};

typedef struct KvprePolicyDecision {
    int32_t libraryClass;  /* ImageType on the page as given */
    int32_t measuredClass; /* ImageType on the copy at 300 x 300 dpi; -1 when not measured
                              (library policy, unknown resolution, skipAnalysis set) */
    int32_t action;        /* one of KvpreAction* */
    int32_t applyClass;    /* KvpreActionClass, KvpreActionClassTwice: the class for PreProcess (0..4);
                              otherwise -1 */
    int32_t speckRadius; /* KvpreActionSpecks: 1..3 (removes groups up to 2r-1 pixels a side); otherwise 0 */
    int32_t speckShare;  /* per mille of the ink in specks (isolated groups within 3 x 3 pixels) in the
                            300 dpi copy; -1 when not measured */
} KvprePolicyDecision;

/* Decides the correction of the page. xDpi, yDpi: the page's resolution, 0
 * (or below) when unknown. policy: "auto" or "library"; NULL is "auto".
 * Answers 1 and fills *decision; answers 0 and leaves *decision alone for a
 * null page or decision, a record ImageType would refuse, an unknown policy
 * name, or when memory for the 300 dpi copy could not be obtained. Reads
 * the page only. */
KVPRE_POLICY_API int32_t KvprePolicyDecide(const PageImage *page, double xDpi, double yDpi,
                                           const char *policy, KvprePolicyDecision *decision);

/* Applies a decision to the page in place. Answers 1 on success (also for
 * KvpreActionNothing), 0 for a null page or decision, an invalid action,
 * class or radius, or when scratch memory ran out (as PreProcess: regions
 * before the failing one corrected, the rest as they were). */
KVPRE_POLICY_API int32_t KvprePolicyApply(PageImage *page, const KvprePolicyDecision *decision);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* KVPRE_POLICY_H */
