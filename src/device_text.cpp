#include "device_text.h"

#include <cstdint>
#include <cstring>

#include "words.h"

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Appends one character's UTF-8 bytes when they fit before the NUL; false
// (and nothing written) when they do not, which ends the text.
bool append(char32_t c, char *out, std::size_t capacity, std::size_t *used)
{
    char bytes[4];
    std::size_t n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    if (*used + n > capacity - 1) {
        return false;
    }
    std::memcpy(out + *used, bytes, n);
    *used += n;
    return true;
}

// Decodes the UTF-8 character at text[*at], or U+FFFD for the maximal
// invalid sequence there (the bytes that could begin a valid character),
// and moves *at past what it consumed.
char32_t decode_utf8(const unsigned char *text, std::size_t length, std::size_t *at)
{
    unsigned char lead = text[*at];
    ++*at;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t needed;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t c;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;   // no overlong forms
        if (lead == 0xED) upper = 0x9F;   // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;   // nothing beyond U+10FFFF
    } else {
        return replacement_character;
    }
    for (; needed > 0; --needed) {
        if (*at == length || text[*at] < lower || text[*at] > upper) {
            return replacement_character;   // the byte that does not fit is read again
        }
        c = c << 6 | (text[*at] & 0x3F);
        ++*at;
        lower = 0x80;
        upper = 0xBF;
    }
    return c;
}

// The NUL after the used bytes, and NULs text_read_past bytes past it where
// the capacity allows.
void end_text(char *out, std::size_t used, std::size_t capacity)
{
    static_assert(text_read_past == 16, "two words");
    if (used + 16 <= capacity) {
        store_word(out + used, 0);
        store_word(out + used + 8, 0);
    } else {
        std::memset(out + used, 0, capacity - used);
    }
}

// The four units at units as a word, each in a 16-bit lane of its own.
std::uint64_t four_units(const char16_t *units)
{
    std::uint64_t word;
    std::memcpy(&word, units, sizeof word);
    return word;
}

bool copy_four_ascii_units(const char16_t *units, char *out)
{
    if ((four_units(units) & 0xFF80FF80FF80FF80u) != 0) {
        return false;
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(units[i]);
    return true;
}

// Whether one of the four units at units is 0 (exactly: no carry crosses a lane).
bool has_nul_unit(const char16_t *units)
{
    constexpr std::uint64_t low_bits = 0x7FFF7FFF7FFF7FFFu;
    std::uint64_t word = four_units(units);
    return (((word & low_bits) + low_bits) | word | low_bits) != ~std::uint64_t{0};
}

bool is_blank(unsigned c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

void copy_as_utf8(const char *bytes, std::size_t length, char *out, std::size_t capacity)
{
    // Most device texts are ASCII throughout and short: copied as they are,
    // a word at a time, the last word read where the text ends.
    if (length + 8 + text_read_past <= capacity) {
        std::size_t at = 0;
        std::uint64_t all = 0;
        for (; at + 8 <= length; at += 8) {
            std::uint64_t word = load_word(bytes + at);
            all |= word;
            store_word(out + at, word);
        }
        std::uint64_t last = load_short(bytes + at, length - at);
        if (((all | last) & every_byte(0x80)) == 0) {
            store_word(out + at, last);   // with the NUL and those after it
            store_word(out + at + 8, 0);
            store_word(out + at + 16, 0);
            return;
        }
    }
    const auto *text = reinterpret_cast<const unsigned char *>(bytes);
    // Otherwise ASCII a word at a time and then byte by byte, as far as it fits.
    std::size_t ascii_limit = length < capacity - 1 ? length : capacity - 1;
    std::size_t used = 0;
    for (; used + 8 <= ascii_limit; used += 8) {
        std::uint64_t word = load_word(bytes + used);
        if ((word & every_byte(0x80)) != 0) {
            break;
        }
        store_word(out + used, word);
    }
    while (used < ascii_limit && text[used] < 0x80) {
        out[used] = static_cast<char>(text[used]);
        ++used;
    }
    for (std::size_t at = used; at < length;) {
        if (text[at] < 0x80 && used + 1 < capacity) {
            out[used++] = static_cast<char>(text[at++]);
        } else if (!append(decode_utf8(text, length, &at), out, capacity, &used)) {
            break;
        }
    }
    end_text(out, used, capacity);
}

void copy_name_as_utf8(const char *name, std::size_t room, char *out, std::size_t capacity)
{
    // Most names (BAT0, AC, hidpp_battery_1) are ASCII and end within their
    // first 16 bytes: those bytes as two words, cut at the NUL, are the copy.
    static_assert(text_read_past == 16, "the copy's words reach 16 bytes past the NUL");
    if (room >= 16 && capacity >= 32) {
        std::uint64_t low = load_word(name);
        std::uint64_t high = 0;
        std::uint64_t nuls = bytes_equal(low, 0);
        bool ends = nuls != 0;
        if (ends) {
            low &= (std::uint64_t{1} << (8 * first_marked(nuls))) - 1;
        } else {
            high = load_word(name + 8);
            nuls = bytes_equal(high, 0);
            ends = nuls != 0;
            if (ends) {
                high &= (std::uint64_t{1} << (8 * first_marked(nuls))) - 1;
            }
        }
        if (ends && ((low | high) & every_byte(0x80)) == 0) {
            store_word(out, low);
            store_word(out + 8, high);
            store_word(out + 16, 0);
            store_word(out + 24, 0);
            return;
        }
    }
    copy_as_utf8(name, strnlen(name, room), out, capacity);
}

void copy_utf16_as_utf8(const char16_t *units, std::size_t count, char *out, std::size_t capacity)
{
    std::size_t at = 0;
    // ASCII that fits (most device texts) takes a byte a unit: in blocks of
    // sixteen units, or four for a short text, the last block read again
    // where the text ends.
    if (count < capacity) {
        if (count >= 16) {
            while (at + 16 <= count && copy_ascii_units(units + at, out + at)) at += 16;
            if (at < count && at + 16 > count && copy_ascii_units(units + count - 16, out + count - 16)) at = count;
        } else if (count >= 4) {
            while (at + 4 <= count && copy_four_ascii_units(units + at, out + at)) at += 4;
            if (at < count && at + 4 > count && copy_four_ascii_units(units + count - 4, out + count - 4)) at = count;
        }
    }
    std::size_t used = at;
    for (; at < count; ++at) {
        char32_t c = units[at];
        if (c < 0x80 && used + 1 < capacity) {
            out[used++] = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && at + 1 < count && units[at + 1] >= 0xDC00 && units[at + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[at + 1] - 0xDC00);
            ++at;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement_character;
        }
        if (!append(c, out, capacity, &used)) {
            break;
        }
    }
    end_text(out, used, capacity);
}

void device_text(const char *bytes, std::size_t length, char *out)
{
    // Most device texts: at most eight bytes of ASCII, no NUL among them and
    // no blank at either end. Such a text is the copy, in one word.
    static_assert(device_text_capacity >= 8 + text_read_past, "room for the word and the NULs after");
    if (length - 1 < 8 && !is_blank(static_cast<unsigned char>(bytes[0])) &&
        !is_blank(static_cast<unsigned char>(bytes[length - 1]))) {
        std::uint64_t word = load_short(bytes, length);
        std::uint64_t nuls = bytes_equal(word, 0);   // the NULs above the text among them
        if ((word & every_byte(0x80)) == 0 && (nuls == 0 || first_marked(nuls) >= length)) {
            store_word(out, word);
            store_word(out + 8, 0);
            store_word(out + 16, 0);
            return;
        }
    }
    // The other short texts of ASCII (a serial number with a blank before
    // it): the bytes before the first NUL, less the blanks at either end,
    // found among the word's eight by a bit each.
    if (length - 1 < 8) {
        std::uint64_t word = load_short(bytes, length);   // NULs past the text
        unsigned nuls = zero_byte_bits(word);
        unsigned blanks = zero_byte_bits(word ^ every_byte(' ')) | zero_byte_bits(word ^ every_byte('\t'));
        unsigned kept = ~blanks & ((nuls & (0u - nuls)) - 1) & 0xFFu;   // before the first NUL, if any
        std::uint64_t text = 0;
        if (kept != 0) {
            auto first = static_cast<unsigned>(__builtin_ctz(kept));
            auto last = static_cast<unsigned>(31 - __builtin_clz(kept));
            text = word >> (8 * first) & ~std::uint64_t{0} >> (8 * (7 - (last - first)));
        }
        if ((text & every_byte(0x80)) == 0) {
            store_word(out, text);
            store_word(out + 8, 0);
            store_word(out + 16, 0);
            return;
        }
    }
    // The text ends at its first NUL: looked for a word at a time.
    std::size_t end = 0;
    while (end + 8 <= length && bytes_equal(load_word(bytes + end), 0) == 0) end += 8;
    if (end < length) {
        std::size_t rest = length - end;
        std::uint64_t nuls = bytes_equal(load_short(bytes + end, rest < 8 ? rest : 8), 0);
        end = nuls != 0 && first_marked(nuls) < rest ? end + first_marked(nuls) : length;
    }
    std::size_t start = 0;
    while (start < end && is_blank(static_cast<unsigned char>(bytes[start]))) ++start;
    while (end > start && is_blank(static_cast<unsigned char>(bytes[end - 1]))) --end;
    copy_as_utf8(bytes + start, end - start, out, device_text_capacity);
}

void device_text_utf16(const char16_t *units, std::size_t count, char *out)
{
    // Most device texts: up to eight ASCII units before the NUL or the end,
    // no blank at either end. Such a text is gathered into one word.
    if (count - 1 < 8) {
        std::uint64_t word = 0;
        std::size_t end = 0;
        for (; end < count && units[end] != 0 && units[end] < 0x80; ++end) {
            word |= static_cast<std::uint64_t>(units[end]) << (8 * end);
        }
        if ((end == count || units[end] == 0) && end > 0 && !is_blank(units[0]) && !is_blank(units[end - 1])) {
            store_word(out, word);
            store_word(out + 8, 0);
            store_word(out + 16, 0);
            return;
        }
    }
    std::size_t end = 0;
    while (end + 4 <= count && !has_nul_unit(units + end)) end += 4;
    while (end < count && units[end] != 0) ++end;
    std::size_t start = 0;
    while (start < end && is_blank(units[start])) ++start;
    while (end > start && is_blank(units[end - 1])) --end;
    copy_utf16_as_utf8(units + start, end - start, out, device_text_capacity);
}
