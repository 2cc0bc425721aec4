// Eight bytes at a time: texts are scanned and numbers written a word at a
// time instead of a byte at a time. A word's first byte is its lowest on
// every machine, so the byte tests below tell positions the same way.
#ifndef AMBREL_WORDS_H
#define AMBREL_WORDS_H

#include <cstdint>
#include <cstring>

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

// The place of the first byte a nonzero mask above marks.
inline unsigned first_marked(std::uint64_t mask)
{
    return static_cast<unsigned>(__builtin_ctzll(mask)) / 8;
}

#endif
