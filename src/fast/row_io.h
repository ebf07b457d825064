// Pixel rows as 64-bit words for the fast engine: bit 63 of word 0 is the
// first pixel of the span, so the bit order of a word is the pixel order and
// a shift of the word is a shift of the pixels. Loading a span into words
// and storing it back, and copying span bytes between rows.
//
// Loads and stores take the exact byte count of the span: a row may end at
// its last span byte, so the tail word is assembled byte by byte and never
// read or written past the span.
#ifndef KVPRE32_FAST_ROW_IO_H
#define KVPRE32_FAST_ROW_IO_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Forced inline, so that each build of the sweep for an instruction set
// gets its own copy (see fast/sweep.cpp).
#if defined(__GNUC__)
#define KVPRE32_KERNEL inline __attribute__((always_inline))
#define KVPRE32_INLINED __attribute__((always_inline))  // a lambda built in place
#else
#define KVPRE32_KERNEL inline
#define KVPRE32_INLINED
#endif

namespace kvpre::fast {

inline std::uint64_t LoadWord(const std::uint8_t *bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

inline void StoreWord(std::uint8_t *bytes, std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(bytes, &word, sizeof word);
}

// count is 1 to 8; the missing low bytes read as background. Blocks of 4,
// 2 and 1 bytes, all inside the count.
inline std::uint64_t LoadPartialWord(const std::uint8_t *bytes, std::size_t count) noexcept {
    if (count == 8) return LoadWord(bytes);
    std::uint64_t word = 0;
    std::size_t at = 0;
    if (count & 4) {
        std::uint32_t four;
        std::memcpy(&four, bytes, 4);
        if constexpr (std::endian::native == std::endian::little) four = __builtin_bswap32(four);
        word = static_cast<std::uint64_t>(four) << 32;
        at = 4;
    }
    if (count & 2) {
        std::uint16_t two;
        std::memcpy(&two, bytes + at, 2);
        if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
        word |= static_cast<std::uint64_t>(two) << (48 - 8 * at);
        at += 2;
    }
    if (count & 1) word |= static_cast<std::uint64_t>(bytes[at]) << (56 - 8 * at);
    return word;
}

inline void StorePartialWord(std::uint8_t *bytes, std::size_t count, std::uint64_t word) noexcept {
    if (count == 8) return StoreWord(bytes, word);
    std::size_t at = 0;
    if (count & 4) {
        std::uint32_t four = static_cast<std::uint32_t>(word >> 32);
        if constexpr (std::endian::native == std::endian::little) four = __builtin_bswap32(four);
        std::memcpy(bytes, &four, 4);
        at = 4;
    }
    if (count & 2) {
        std::uint16_t two = static_cast<std::uint16_t>(word >> (48 - 8 * at));
        if constexpr (std::endian::native == std::endian::little) two = __builtin_bswap16(two);
        std::memcpy(bytes + at, &two, 2);
        at += 2;
    }
    if (count & 1) bytes[at] = static_cast<std::uint8_t>(word >> (56 - 8 * at));
}

// Words needed for a span of byteCount bytes.
constexpr std::size_t WordCount(std::size_t byteCount) noexcept {
    return (byteCount + 7) / 8;
}

// The last count bytes (1 to 7) of a span of total bytes, in the top bits of
// a word. A span of 8 bytes or more gives them with one load of its last 8
// bytes, all inside the span.
inline std::uint64_t LoadTailWord(const std::uint8_t *span, std::size_t total, std::size_t count) noexcept {
    if (total >= 8) return LoadWord(span + total - 8) << (8 * (8 - count));
    return LoadPartialWord(span + total - count, count);
}

// Stores the tail word of a span; before is the word stored just ahead of
// it. A span of 8 bytes or more takes one store of its last 8 bytes, which
// writes the bytes ahead of the tail again with the values they have.
inline void StoreTailWord(std::uint8_t *span, std::size_t total, std::size_t count, std::uint64_t before,
                          std::uint64_t tail) noexcept {
    if (total >= 8) return StoreWord(span + total - 8, (before << (8 * count)) | (tail >> (64 - 8 * count)));
    StorePartialWord(span + total - count, count, tail);
}

// Pixel c of the result is pixel c - s of the row (content moves towards
// the end); background comes in at the start. 0 < s < 64.
inline std::uint64_t TowardsEnd(std::uint64_t word, std::uint64_t before, unsigned s) noexcept {
    return (word >> s) | (before << (64 - s));
}

// Pixel c of the result is pixel c + s (content moves towards the start).
inline std::uint64_t TowardsStart(std::uint64_t word, std::uint64_t after, unsigned s) noexcept {
    return (word << s) | (after >> (64 - s));
}

// Span bytes into words (bits past the span are background); answers
// whether the row holds ink.
KVPRE32_KERNEL bool LoadSpan(const std::uint8_t *__restrict bytes, std::size_t byteCount,
                             std::uint64_t *__restrict words) noexcept {
    const std::size_t full = byteCount / 8;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < full; ++i) {
        words[i] = LoadWord(bytes + 8 * i);
        any |= words[i];
    }
    if (byteCount % 8 != 0) {
        words[full] = LoadTailWord(bytes, byteCount, byteCount % 8);
        any |= words[full];
    }
    return any != 0;
}

// And back, writing exactly byteCount bytes.
KVPRE32_KERNEL void StoreSpan(std::uint8_t *__restrict bytes, std::size_t byteCount,
                              const std::uint64_t *__restrict words) noexcept {
    const std::size_t full = byteCount / 8;
    for (std::size_t i = 0; i < full; ++i) StoreWord(bytes + 8 * i, words[i]);
    if (byteCount % 8 != 0)
        StoreTailWord(bytes, byteCount, byteCount % 8, full > 0 ? words[full - 1] : 0, words[full]);
}

// Copies count bytes (1 or more) in blocks of 16, 8, 4 and 2, the last
// block ending at the last byte (blocks may overlap; from and to do not).
KVPRE32_KERNEL void CopyBytes(std::uint8_t *to, const std::uint8_t *from, std::size_t count) noexcept {
    if (count >= 16) {
        for (std::size_t i = 0; i + 16 < count; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count >= 2) {
        std::memcpy(to, from, 2);
        std::memcpy(to + count - 2, from + count - 2, 2);
    } else {
        to[0] = from[0];
    }
}

}  // namespace kvpre::fast

#endif
