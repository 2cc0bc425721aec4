/*
 * Writes JSON piece by piece into a caller's fixed buffer, through a json_writer that holds the
 * position, the end and three flags. Each value function first calls separate, which uses comma
 * and after_key to decide whether a ',' goes before it. Once a piece does not fit, full stays set
 * and nothing more is written. json_finish, called last, terminates the text and reports whether
 * all of it fit.
 */
#include "json_writer.h"

#include <charconv>
#include <cstring>

namespace {

void put(json_writer &w, const char *text, std::size_t length)
{
    // A piece is written whole or not at all. After the first refusal, even pieces that would fit
    // are dropped, so the buffer holds an unbroken prefix of the answer.
    if (w.full || length > static_cast<std::size_t>(w.end - w.at)) {
        w.full = true;
        return;
    }
    std::memcpy(w.at, text, length);
    w.at += length;
}

void put(json_writer &w, std::string_view text)
{
    put(w, text.data(), text.size());
}

void put(json_writer &w, char c)
{
    put(w, &c, 1);
}

// What comes before a value: a ',' after another value, nothing after a key.
void separate(json_writer &w)
{
    // For {"a":1,"b":2}, the key a comes after '{' with comma cleared, the 1 follows after_key,
    // and the key b finds comma set and gets the ','.
    if (w.after_key) {
        w.after_key = false;
    } else if (w.comma) {
        put(w, ',');
    }
    w.comma = true;
}

bool needs_escape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

void quoted(json_writer &w, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    put(w, '"');
    for (const char *c = text; *c != '\0';) {
        const char *run = c;   // the bytes written as they are, at once
        while (*c != '\0' && !needs_escape(static_cast<unsigned char>(*c))) ++c;
        put(w, run, static_cast<std::size_t>(c - run));
        if (*c == '\0') {
            break;
        }
        auto byte = static_cast<unsigned char>(*c++);
        switch (byte) {
        case '"': put(w, "\\\""); break;
        case '\\': put(w, "\\\\"); break;
        case '\b': put(w, "\\b"); break;
        case '\f': put(w, "\\f"); break;
        case '\n': put(w, "\\n"); break;
        case '\r': put(w, "\\r"); break;
        case '\t': put(w, "\\t"); break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
            put(w, escape, sizeof escape);
        }
        }
    }
    put(w, '"');
}

}  // namespace

json_writer json_start(char *buffer, std::size_t size)
{
    // end stops one byte short of the buffer so json_finish always has room for the NUL; size must
    // be at least 1.
    return json_writer{buffer, buffer + size - 1, false, false, false};
}

void json_begin_object(json_writer &w)
{
    separate(w);
    put(w, '{');
    w.comma = false;
}

void json_end_object(json_writer &w)
{
    put(w, '}');
    w.comma = true;
}

void json_begin_array(json_writer &w)
{
    separate(w);
    put(w, '[');
    w.comma = false;
}

void json_end_array(json_writer &w)
{
    put(w, ']');
    w.comma = true;
}

void json_key(json_writer &w, std::string_view key)
{
    separate(w);
    put(w, '"');
    // The key is put as it is, without escaping, so it must hold no quote, backslash or control
    // byte.
    put(w, key);
    put(w, "\":");
    w.after_key = true;
}

void json_null(json_writer &w)
{
    separate(w);
    put(w, "null");
}

void json_bool(json_writer &w, bool value)
{
    separate(w);
    put(w, value ? std::string_view("true") : std::string_view("false"));
}

void json_integer(json_writer &w, std::int64_t value)
{
    separate(w);
    char digits[20];   // "-9223372036854775808"
    std::to_chars_result result = std::to_chars(digits, digits + sizeof digits, value);
    put(w, digits, static_cast<std::size_t>(result.ptr - digits));
}

void json_real(json_writer &w, double value)
{
    separate(w);
    // The shortest digits that read back as the same double, d.ddde-7 as
    // to_chars gives them; then laid out as yyjson does: plain decimals where
    // the point falls within 5 places before the first digit or 21 after it
    // (every value an answer holds), with ".0" after a whole number; else
    // d.ddde-7.
    char scientific[32];
    std::to_chars_result result =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
    if (text[0] == '-') {
        put(w, '-');
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    char digits[20];
    std::size_t n = 0;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits[n++] = c;
    }
    int exponent = 0;
    // from_chars takes no leading '+', so that sign is skipped.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    // 12.5 gives "1.25e+01": digits 125, exponent 1, point 2, written 12.5. 3.0 gives "3e+00" and
    // is written 3.0. 0.00123 gives point -2 and is written 0.00123.
    int point = exponent + 1;   // digits before the decimal point
    if (point < -5 || point > 21) {
        put(w, digits, 1);
        if (n > 1) {
            put(w, '.');
            put(w, digits + 1, n - 1);
        }
        char power[8];
        std::to_chars_result end = std::to_chars(power, power + sizeof power, exponent);
        put(w, 'e');
        put(w, power, static_cast<std::size_t>(end.ptr - power));
    } else if (point <= 0) {
        put(w, "0.");
        for (int i = point; i < 0; ++i) put(w, '0');
        put(w, digits, n);
    } else if (static_cast<std::size_t>(point) < n) {
        put(w, digits, static_cast<std::size_t>(point));
        put(w, '.');
        put(w, digits + point, n - static_cast<std::size_t>(point));
    } else {
        put(w, digits, n);
        for (std::size_t i = n; i < static_cast<std::size_t>(point); ++i) put(w, '0');
        put(w, ".0");
    }
}

void json_text(json_writer &w, const char *text)
{
    separate(w);
    quoted(w, text);
}

void json_member(json_writer &w, std::string_view key, reading value)
{
    json_key(w, key);
    if (value.known) {
        json_integer(w, value.value);
    } else {
        json_null(w);
    }
}

bool json_finish(json_writer &w)
{
    *w.at = '\0';
    // at never passes end, so the NUL fits; on false the buffer holds a cut text that may not be
    // valid JSON.
    return !w.full;
}
