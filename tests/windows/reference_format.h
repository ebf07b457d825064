/* The file that tests/windows/make_reference.cpp writes on Linux and the
 * Windows host reads: pages, their regions, the class the Linux library
 * answered and the bytes it made of each page for some classes. All
 * integers are 32-bit little-endian, as both ends are x86.
 *
 *   header:  "KVPW", version, then the Linux library's record layout:
 *            sizeof(PageImage), the offsets of its seven fields,
 *            sizeof(Region); then the number of pages.
 *   page:    height, rowBytes, flags (kFlagNullRows, kFlagNullRegions),
 *            regionCount (as the record holds it, may be negative),
 *            regions stored, skipAnalysis, the stored regions (four
 *            int32 each), the rows (height * rowBytes bytes), the class
 *            ImageType answered, the number of corrections, then per
 *            correction: the class asked for, PreProcess's answer, and
 *            the page's rows after it (from the original rows each time).
 */
#ifndef KVPRE32_TESTS_WINDOWS_REFERENCE_FORMAT_H
#define KVPRE32_TESTS_WINDOWS_REFERENCE_FORMAT_H

#define KVPW_MAGIC "KVPW"
#define KVPW_VERSION 1
#define KVPW_FLAG_NULL_ROWS 1u
#define KVPW_FLAG_NULL_REGIONS 2u

#endif
