// Pixel rows as 64-bit words for the fast path: bit 63 of word 0 is the
// first pixel of the span, so the bit order of a word is the pixel order and
// a shift of the word is a shift of the pixels.
//
// Loads and stores take the exact byte count of the span: a row may end at
// its last span byte, so the tail word is assembled byte by byte and never
// read or written past the span.
#ifndef KVPRE32_MORPHOLOGY_FAST_WORD_ROW_H
#define KVPRE32_MORPHOLOGY_FAST_WORD_ROW_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// count is 1 to 8; the missing low bytes read as background.
inline std::uint64_t LoadPartialWord(const std::uint8_t *bytes, std::size_t count) noexcept {
    if (count == 8) return LoadWord(bytes);
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(bytes[i]) << (56 - 8 * i);
    return word;
}

inline void StorePartialWord(std::uint8_t *bytes, std::size_t count, std::uint64_t word) noexcept {
    if (count == 8) return StoreWord(bytes, word);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
}

// Words needed for a span of byteCount bytes.
constexpr std::size_t WordCount(std::size_t byteCount) noexcept {
    return (byteCount + 7) / 8;
}

// Loads byteCount bytes into words; the bits past the span in the last word
// are background. Answers whether the row holds any ink.
inline bool LoadRow(const std::uint8_t *bytes, std::size_t byteCount, std::uint64_t *words) noexcept {
    const std::size_t full = byteCount / 8;
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < full; ++i) {
        words[i] = LoadWord(bytes + 8 * i);
        any |= words[i];
    }
    if (byteCount % 8 != 0) {
        words[full] = LoadPartialWord(bytes + 8 * full, byteCount % 8);
        any |= words[full];
    }
    return any != 0;
}

inline void StoreRow(std::uint8_t *bytes, std::size_t byteCount, const std::uint64_t *words) noexcept {
    const std::size_t full = byteCount / 8;
    for (std::size_t i = 0; i < full; ++i) StoreWord(bytes + 8 * i, words[i]);
    if (byteCount % 8 != 0) StorePartialWord(bytes + 8 * full, byteCount % 8, words[full]);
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

}  // namespace kvpre::fast

#endif
