/* A Windows host for KVPRE32.dll, run under Wine: loads the DLL by name
 * with LoadLibraryA, finds both functions with GetProcAddress, and compares
 * what they answer and write with the reference file that the Linux
 * library wrote (tests/windows/make_reference.cpp). It checks the record
 * layout against the Linux one on 64-bit Windows and against seven 32-bit
 * words on 32-bit Windows, and, on 32-bit Windows, that every call leaves
 * the stack pointer where it was (after first proving on functions of
 * both conventions that the check sees a callee popping its arguments).
 *   kvpre32_wine_host.exe REFERENCE_FILE
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "kvpre32.h"
#include "reference_format.h"
#if defined(__i386__)
#include "stack_probe.h"
#endif

/* The calling convention is part of the pointer type and has to agree with the DLL's, since on
   32-bit x86 it decides who removes the arguments from the stack. */
typedef int32_t(KVPRE32_CALL *ImageTypeFn)(PageImage *);
typedef int32_t(KVPRE32_CALL *PreProcessFn)(PageImage *, int32_t);

static ImageTypeFn imageType;
static PreProcessFn preProcess;
static int failures;
static long calls;

/* Counts a difference and lets the run go on. Only the first 20 are printed, but all are counted,
   and the count decides the exit status. Page -1 marks a check that belongs to no page. */
static void Fail(const char *what, long page) {
    if (failures < 20) fprintf(stderr, "wine host: page %ld: %s\n", page, what);
    ++failures;
}

/* Reading the file: every read checked against its end. */
typedef struct Reader {
    /* at starts no higher than size and moves only after a length check, so size - at cannot wrap
       around. */
    const uint8_t *data;
    size_t size;
    size_t at;
} Reader;

/* Returns 0 and leaves the position unchanged when fewer than four bytes remain. */
static int ReadWord(Reader *in, int32_t *value) {
    uint32_t v;
    if (in->size - in->at < 4) return 0;
    v = (uint32_t)in->data[in->at] | (uint32_t)in->data[in->at + 1] << 8 |
        (uint32_t)in->data[in->at + 2] << 16 | (uint32_t)in->data[in->at + 3] << 24;
    in->at += 4;
    /* Copies the bit pattern, so FE FF FF FF in the file comes back as -2. */
    memcpy(value, &v, 4);
    return 1;
}

/* Returns a pointer into the loaded file, not a copy, or NULL when too little is left. A size of 0
   succeeds even at the very end, so a page without regions or rows is not taken for a cut-off
   file. */
static const uint8_t *ReadBytes(Reader *in, size_t size) {
    const uint8_t *at = in->data + in->at;
    if (in->size - in->at < size) return NULL;
    in->at += size;
    return at;
}

/* The two calls, through the pointers GetProcAddress gave, with the stack
 * pointer compared on 32-bit Windows. */
static int32_t CallImageType(PageImage *page, long index) {
    ++calls;
#if defined(__i386__)
    {
        /* Starts at a value that counts as moved, so a checked call that stored nothing would be
           reported. */
        int32_t moved = -1;
        const int32_t answer = KvCallChecked1((KvAnyFunction)imageType, (uint32_t)(uintptr_t)page, &moved);
        if (moved != 0) Fail("ImageType moved the stack pointer", index);
        return answer;
    }
#else
    (void)index;
    return imageType(page);
#endif
}

static int32_t CallPreProcess(PageImage *page, int32_t type, long index) {
    ++calls;
#if defined(__i386__)
    {
        int32_t moved = -1;
        /* The class travels as its 32-bit pattern, so -1 is passed as 0xFFFFFFFF and arrives
           unchanged. */
        const int32_t answer =
            KvCallChecked2((KvAnyFunction)preProcess, (uint32_t)(uintptr_t)page, (uint32_t)type, &moved);
        if (moved != 0) Fail("PreProcess moved the stack pointer", index);
        return answer;
    }
#else
    (void)index;
    return preProcess(page, type);
#endif
}

#if defined(__i386__)
/* The check must see what a __stdcall callee does to a C caller's stack. */
static int StackCheckSeesImbalance(void) {
    int32_t moved[4] = {-1, -1, -1, -1};
    int ok = 1;
    /* Combined with &= instead of &&, so all four probes run and the line printed below has a
       value for each. */
    ok &= KvCallChecked1((KvAnyFunction)ProbeCdecl1, 41, &moved[0]) == 42;
    ok &= KvCallChecked2((KvAnyFunction)ProbeCdecl2, 40, 2, &moved[1]) == 42;
    ok &= KvCallChecked1((KvAnyFunction)ProbeStdcall1, 41, &moved[2]) == 42;
    ok &= KvCallChecked2((KvAnyFunction)ProbeStdcall2, 40, 2, &moved[3]) == 42;
    printf("wine host: stack moved by __cdecl %d, %d and __stdcall %d, %d bytes\n", (int)moved[0],
           (int)moved[1], (int)moved[2], (int)moved[3]);
    /* A __stdcall callee removes its own arguments, four bytes each: one must show as 4 and two as
       8, while __cdecl must show 0. */
    return ok && moved[0] == 0 && moved[1] == 0 && moved[2] == 4 && moved[3] == 8;
}
#endif

/* The record as this compiler lays it out, against what it must be. */
static int LayoutMatches(Reader *in) {
    const size_t offsets[7] = {offsetof(PageImage, hostField0),  offsetof(PageImage, hostField1),
                               offsetof(PageImage, rows),        offsetof(PageImage, regionCount),
                               offsetof(PageImage, regions),     offsetof(PageImage, hostField2),
                               offsetof(PageImage, skipAnalysis)};
    static const size_t words32[7] = {0, 4, 8, 12, 16, 20, 24};
    /* Holds sizeof(PageImage) at 0, the seven offsets at 1 to 7 and sizeof(Region) at 8. All nine
       are read before anything is judged, which leaves the reader at the page count. */
    int32_t linux_[9];
    int ok = 1, i;
    for (i = 0; i < 9; ++i)
        if (!ReadWord(in, &linux_[i])) return 0;
    printf("wine host: PageImage is %u bytes here, %d on Linux; offsets here", (unsigned)sizeof(PageImage),
           (int)linux_[0]);
    for (i = 0; i < 7; ++i) printf(" %u", (unsigned)offsets[i]);
    printf(", on Linux");
    for (i = 0; i < 7; ++i) printf(" %d", (int)linux_[1 + i]);
    printf("\n");
    if (sizeof(void *) == 8) {
        /* 64-bit Windows: exactly the x86-64 Linux record. */
        ok &= linux_[0] == 40 && (int32_t)sizeof(PageImage) == linux_[0];
        for (i = 0; i < 7; ++i) ok &= (int32_t)offsets[i] == linux_[1 + i];
    } else {
        /* Seven words of four bytes make 28. The Linux sizes are not compared here, because
           pointers are only four bytes wide on this side. */
        ok &= sizeof(PageImage) == 28;
        for (i = 0; i < 7; ++i) ok &= offsets[i] == words32[i];
    }
    ok &= sizeof(Region) == 16 && linux_[8] == 16;
    return ok;
}

/* One page of the file: built, measured, corrected for each class asked,
 * each time from its original rows. */
static int RunPage(Reader *in, long index, long *pixels) {
    /* Returns 0 when the file's data cannot be read as a page, which ends the run. A difference
       from Linux goes to Fail instead, and the page is still finished. */
    int32_t height, rowBytes, flags, regionCount, stored, skip, expected, corrections, i, y;
    const uint8_t *original, *regionBytes;
    uint8_t *bytes;
    uint8_t **rows;
    Region *regions;
    PageImage page;
    size_t size;

    /* Negative sizes are refused here, before the casts to size_t below would turn them into huge
       ones. */
    if (!ReadWord(in, &height) || !ReadWord(in, &rowBytes) || !ReadWord(in, &flags) ||
        !ReadWord(in, &regionCount) || !ReadWord(in, &stored) || !ReadWord(in, &skip) || height < 0 ||
        rowBytes < 0 || stored < 0)
        return 0;
    regionBytes = ReadBytes(in, (size_t)stored * 16);
    size = (size_t)height * (size_t)rowBytes;
    original = ReadBytes(in, size);
    if (regionBytes == NULL || original == NULL || !ReadWord(in, &expected) || !ReadWord(in, &corrections))
        return 0;

    /* malloc(0) may return NULL, so at least one byte is asked for; NULL then means only that
       memory ran out. */
    bytes = malloc(size ? size : 1);
    rows = malloc(sizeof *rows * (size_t)(height ? height : 1));
    regions = malloc(sizeof *regions * (size_t)(stored ? stored : 1));
    if (bytes == NULL || rows == NULL || regions == NULL) {
        fprintf(stderr, "wine host: out of memory\n");
        exit(2);
    }
    /* The stored words can be copied straight into Region because both are four little-endian
       32-bit integers; LayoutMatches has already checked that its size is 16. */
    memcpy(regions, regionBytes, (size_t)stored * 16);
    for (y = 0; y < height; ++y) rows[y] = bytes + (size_t)y * (size_t)rowBytes;
    memset(&page, 0, sizeof page);
    page.hostField0 = 0xDEADBEEFu;
    /* Null under the same conditions as in the Linux program's Record, so both libraries see the
       same kind of record. */
    page.rows = (flags & (int32_t)KVPW_FLAG_NULL_ROWS) || height == 0 ? NULL : rows;
    page.regions = (flags & (int32_t)KVPW_FLAG_NULL_REGIONS) || stored == 0 ? NULL : regions;
    page.regionCount = regionCount;
    page.skipAnalysis = (uint32_t)skip;

    memcpy(bytes, original, size);
    if (CallImageType(&page, index) != expected) Fail("ImageType answers another class than on Linux", index);
    if (memcmp(bytes, original, size) != 0) Fail("ImageType changed the page", index);

    for (i = 0; i < corrections; ++i) {
        int32_t type, answer;
        const uint8_t *after;
        if (!ReadWord(in, &type) || !ReadWord(in, &answer) || (after = ReadBytes(in, size)) == NULL) return 0;
        /* PreProcess has written into bytes in the pass before, so the original rows are put back
           first. */
        memcpy(bytes, original, size);
        if (CallPreProcess(&page, type, index) != answer)
            Fail("PreProcess answers otherwise than on Linux", index);
        if (memcmp(bytes, after, size) != 0) {
            /* memcmp found a difference, so the search stops inside the page. With 10 bytes per
               row, offset 37 is reported as byte 7 of row 3. */
            size_t at = 0;
            char what[120];
            while (bytes[at] == after[at]) ++at;
            snprintf(what, sizeof what, "class %d: byte %u of row %u is %02x, %02x on Linux", (int)type,
                     (unsigned)(at % (size_t)rowBytes), (unsigned)(at / (size_t)rowBytes), bytes[at],
                     after[at]);
            Fail(what, index);
        }
    }
    *pixels += (long)size * 8;
    free(bytes);
    free(rows);
    free(regions);
    return 1;
}

/* Loads the whole file into memory from malloc and returns it, or NULL on failure. size is set
   only on success. */
static uint8_t *ReadReference(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    uint8_t *data;
    long length;
    if (file == NULL || fseek(file, 0, SEEK_END) != 0 || (length = ftell(file)) < 0 ||
        fseek(file, 0, SEEK_SET) != 0)
        return NULL;
    /* The extra byte keeps an empty file from asking malloc for 0 bytes. */
    data = malloc((size_t)length + 1);
    if (data == NULL || fread(data, 1, (size_t)length, file) != (size_t)length) return NULL;
    fclose(file);
    *size = (size_t)length;
    return data;
}

/* Returns 0 when everything agrees, 1 when the DLL cannot be used or differs or a check of the
   host itself fails, and 2 when the arguments or the reference file cannot be used. */
int main(int argc, char **argv) {
    HMODULE library;
    Reader in;
    int32_t version, pages;
    long p, pixels = 0;

    if (argc != 2) {
        fprintf(stderr, "usage: kvpre32_wine_host REFERENCE_FILE\n");
        return 2;
    }
#if defined(__i386__)
    /* Runs before any call into the DLL: a check blind to a moved stack pointer would pass every
       call. */
    if (!StackCheckSeesImbalance()) {
        fprintf(stderr, "wine host: the stack check does not see a callee that pops its arguments\n");
        return 1;
    }
#endif
    library = LoadLibraryA("KVPRE32.dll");
    if (library == NULL) {
        fprintf(stderr,
                "wine host: LoadLibraryA(\"KVPRE32.dll\") failed, error %lu (is its folder on WINEPATH?)\n",
                (unsigned long)GetLastError());
        return 1;
    }
    /* The exports are undecorated: no _ImageType, no ImageType@4. */
    imageType = (ImageTypeFn)(void (*)(void))GetProcAddress(library, "ImageType");
    preProcess = (PreProcessFn)(void (*)(void))GetProcAddress(library, "PreProcess");
    if (imageType == NULL || preProcess == NULL) {
        fprintf(stderr, "wine host: KVPRE32.dll does not export ImageType and PreProcess by those names\n");
        return 1;
    }

    in.data = ReadReference(argv[1], &in.size);
    in.at = 0;
    /* The pointer is tested first because in.size has no value when reading failed. */
    if (in.data == NULL || in.size < 8 || memcmp(in.data, KVPW_MAGIC, 4) != 0) {
        fprintf(stderr, "wine host: %s is not a reference file\n", argv[1]);
        return 2;
    }
    in.at = 4;
    if (!ReadWord(&in, &version) || version != KVPW_VERSION) {
        fprintf(stderr, "wine host: %s is of another version\n", argv[1]);
        return 2;
    }
    /* Has to pass before the first record is handed over, because the DLL finds the fields by
       their offsets. */
    if (!LayoutMatches(&in)) {
        fprintf(stderr, "wine host: the record's layout is not the one the library was built for\n");
        return 1;
    }

    /* The record checks, with no file needed. */
    if (CallImageType(NULL, -1) != StrokeNormal) Fail("ImageType(NULL) is not 2", -1);
    /* Both functions must accept a null record: ImageType answers StrokeNormal and PreProcess
       answers 0. */
    if (CallPreProcess(NULL, StrokeThin, -1) != 0) Fail("PreProcess(NULL) is not 0", -1);

    if (!ReadWord(&in, &pages)) return 2;
    for (p = 0; p < pages; ++p)
        if (!RunPage(&in, p, &pixels)) {
            fprintf(stderr, "wine host: the reference file ends inside page %ld\n", p);
            return 2;
        }
    /* Each read can succeed while the two programs disagree on the format, so the last page must
       end exactly at the end of the file. */
    if (in.at != in.size) {
        fprintf(stderr, "wine host: bytes left over after page %ld\n", (long)pages);
        return 2;
    }
    /* The two function pointers are dead after this, so it follows the last call. */
    FreeLibrary(library);
    printf("wine host: %ld pages (%ld Mpixels), %ld calls%s: %s\n", (long)pages, pixels / 1000000, calls,
           sizeof(void *) == 4 ? ", the stack pointer checked on each" : "",
           failures == 0 ? "the same classes and bytes as on Linux" : "DIFFERENCES");
    return failures == 0 ? 0 : 1;
}
