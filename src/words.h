// Many bytes at a time: texts are scanned and copied, and numbers read and
// written, eight or sixteen bytes at a time instead of one. A word's first
// byte is its lowest on every machine, so the byte tests below tell
// positions the same way everywhere.
#ifndef AMBREL_WORDS_H
#define AMBREL_WORDS_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr std::uint64_t every_byte(unsigned char b)
{
    return 0x0101010101010101u * b;
}

inline std::uint64_t load_word(const char *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void store_word(char *bytes, std::uint64_t word)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    std::memcpy(bytes, &word, sizeof word);
}

// The n bytes at text (n at most 8) as a word, NULs above them: read within
// those bytes only, in two overlapping halves.
inline std::uint64_t load_short(const char *text, std::size_t n)
{
    auto byte = [text](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])); };
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, text, sizeof low);
        std::memcpy(&high, text + n - 4, sizeof high);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        low = __builtin_bswap32(low);
        high = __builtin_bswap32(high);
#endif
        return low | static_cast<std::uint64_t>(high) << (8 * (n - 4));
    }
    if (n == 0) {
        return 0;
    }
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// The high bit of each byte below b (b at most 0x80); of the lowest such
// byte exactly, and above it perhaps of others too (borrows carry upwards).
// So: whether there is one, and where the first one is.
constexpr std::uint64_t bytes_below(std::uint64_t word, unsigned char b)
{
    return (word - every_byte(b)) & ~word & every_byte(0x80);
}

// The same for bytes equal to b.
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char b)
{
    return bytes_below(word ^ every_byte(b), 1);
}

// The place of the first byte a nonzero mask above marks (of any nonzero
// word, its first byte that is not 0).
inline unsigned first_marked(std::uint64_t mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
}

// Bit i set where byte i of word is 0, for every byte exactly.
inline unsigned zero_byte_bits(std::uint64_t word)
{
    std::uint64_t high = ~(((word & every_byte(0x7F)) + every_byte(0x7F)) | word) & every_byte(0x80);
    return static_cast<unsigned>((high >> 7) * 0x0102040810204080u >> 56);   // each byte's bit gathered in the top byte
}

// Sixteen bytes are compared at once where the processor can (SSE2, which
// every x86-64 has), else eight, in the forms of words_by_eight, which the
// tests also run on machines with the first.

namespace words_by_eight {

inline const char *find_byte(const char *text, char c)
{
    for (;; text += 8) {
        std::uint64_t found = bytes_equal(load_word(text), static_cast<unsigned char>(c));
        if (found != 0) {
            return text + first_marked(found);
        }
    }
}

inline unsigned copy_text_run(const char *from, char *to)
{
    for (unsigned half = 0; half < 16; half += 8) {
        std::uint64_t word = load_word(from + half);
        store_word(to + half, word);
        std::uint64_t stops = bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
        if (stops != 0) {
            return half + first_marked(stops);
        }
    }
    return 16;
}

inline bool copy_ascii_units(const char16_t *units, char *out)
{
    unsigned any = 0;
    for (int i = 0; i < 16; ++i) any |= units[i];
    if (any >= 0x80) {
        return false;
    }
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(units[i]);
    return true;
}

inline unsigned marks_of(const char *text, char c)
{
    return zero_byte_bits(load_word(text) ^ every_byte(static_cast<unsigned char>(c))) |
           zero_byte_bits(load_word(text + 8) ^ every_byte(static_cast<unsigned char>(c))) << 8;
}

inline unsigned matches_of(const char *text, const char *pattern)
{
    return zero_byte_bits(load_word(text) ^ load_word(pattern)) |
           zero_byte_bits(load_word(text + 8) ^ load_word(pattern + 8)) << 8;
}

}  // namespace words_by_eight

#if defined(__SSE2__)

// The first byte c at or after text, which must be there, with text readable
// up to 16 bytes past it.
inline const char *find_byte(const char *text, char c)
{
    const __m128i wanted = _mm_set1_epi8(c);
    for (;; text += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (found != 0) {
            return text + __builtin_ctz(found);
        }
    }
}

// Bit i set where byte i of the 16 at text is c.
inline unsigned marks_of(const char *text, char c)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c))));
}

// Bit i set where byte i of the 16 at text is byte i of the 16 at pattern.
inline unsigned matches_of(const char *text, const char *pattern)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
    __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pattern));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
}

// Copies the 16 bytes at from to to, and tells how many come before the
// first that ends a run of JSON text as it is: a control character (the
// NUL among them), '"' or '\'. 16 when none does.
inline unsigned copy_text_run(const char *from, char *to)
{
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), bytes);
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);   // unsigned, below 0x20
    __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    auto stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
    return stops != 0 ? static_cast<unsigned>(__builtin_ctz(stops)) : 16;
}

// Copies 16 UTF-16 units as 16 bytes when every one is ASCII; false, and
// nothing written, when one is not.
inline bool copy_ascii_units(const char16_t *units, char *out)
{
    __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 8));
    __m128i beyond = _mm_and_si128(_mm_or_si128(first, second), _mm_set1_epi16(static_cast<short>(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(beyond, _mm_setzero_si128())) != 0xFFFF) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(first, second));
    return true;
}

#else

using words_by_eight::copy_ascii_units;
using words_by_eight::copy_text_run;
using words_by_eight::find_byte;
using words_by_eight::marks_of;
using words_by_eight::matches_of;

#endif

#endif
