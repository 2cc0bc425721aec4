#include "power_report.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "answer.h"
#include "readings.h"

// The picture is written straight into g_power_buf, so the call needs no
// memory beyond its stack: keys are literals, and numbers and texts are
// written as compact JSON the way yyjson writes them (integers in decimal;
// reals in the shortest form that reads back the same, always with a
// fraction; texts with only '"', '\' and control characters escaped).
//
// Each writer below writes at a position with room for the most it can
// write, and returns the position after it, so nothing is checked byte by
// byte: the room for the top members is far below the buffer, and each
// battery is written where there is room for the longest battery, or else
// aside and copied only when it fits.

namespace {

// --- Values ---------------------------------------------------------------------------

template <std::size_t n>
char *put(char *at, const char (&text)[n])
{
    std::memcpy(at, text, n - 1);
    return at + n - 1;
}

char *put_integer(char *at, std::int64_t value)
{
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (value < 0) *at++ = '-';
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    if (magnitude < 100) {   // most members: a percent, a count
        if (magnitude < 10) {
            *at = static_cast<char>('0' + magnitude);
            return at + 1;
        }
        std::memcpy(at, pairs + magnitude * 2, 2);
        return at + 2;
    }
    // The digits are counted first and then written from the last, in place,
    // in 32-bit arithmetic where the value allows (cheaper divisions).
    int length = 3;
    for (std::uint64_t bound = 1000; length < 20 && magnitude >= bound; bound *= 10) ++length;
    char *last = at + length;
    while (magnitude > UINT32_MAX) {
        last -= 2;
        std::memcpy(last, pairs + magnitude % 100 * 2, 2);
        magnitude /= 100;
    }
    for (auto small = static_cast<std::uint32_t>(magnitude); small >= 100; small /= 100) {
        last -= 2;
        std::memcpy(last, pairs + small % 100 * 2, 2);
        magnitude = small / 100;
    }
    if (magnitude >= 10) {
        std::memcpy(last - 2, pairs + magnitude * 2, 2);
    } else {
        last[-1] = static_cast<char>('0' + magnitude);
    }
    return at + length;
}

// A real in the shortest form that reads back as the same double, in plain
// decimals with ".0" after a whole number: the form every ratio of two
// capacities of at most 99,999,999 mWh takes, 0.0000010000000100000002 to
// 9999999900.0 (the point at most 5 places before the first digit).
char *put_real(char *at, double value)
{
    char scientific[32];   // at most "-d.dddddddddddddddde-308"
    std::to_chars_result result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                                std::chars_format::scientific);
    const char *c = scientific;
    if (*c == '-') {
        *at++ = *c++;
    }
    // "d.ddde-07": the first digit, then those after the point.
    const char *e = result.ptr - 1;   // the exponent is at the end: back to its 'e'
    while (*e != 'e') --e;
    char digits[17];
    digits[0] = c[0];
    int count = 1;
    if (c[1] == '.') {
        count += static_cast<int>(e - (c + 2));
        std::memcpy(digits + 1, c + 2, static_cast<std::size_t>(count - 1));
    }
    c = e;
    // The exponent: 'e', a sign, two or three digits.
    bool negative_exponent = c[1] == '-';
    int exponent = 0;
    for (const char *digit = c + 2; digit < result.ptr; ++digit) {
        exponent = exponent * 10 + (*digit - '0');
    }
    if (negative_exponent) exponent = -exponent;
    if (count == 1 && digits[0] == '0') {
        return put(at, "0.0");
    }
    int point = exponent + 1;   // digits before the decimal point, up to 10 here
    if (point <= 0) {
        at = put(at, "0.");
        std::memset(at, '0', static_cast<std::size_t>(-point));
        at += -point;
        std::memcpy(at, digits, static_cast<std::size_t>(count));
        return at + count;
    }
    if (point < count) {
        std::memcpy(at, digits, static_cast<std::size_t>(point));
        at[point] = '.';
        std::memcpy(at + point + 1, digits + point, static_cast<std::size_t>(count - point));
        return at + count + 1;
    }
    std::memcpy(at, digits, static_cast<std::size_t>(count));
    std::memset(at + count, '0', static_cast<std::size_t>(point - count));
    return put(at + point, ".0");
}

// Tenths as a real with one decimal: 298 is 29.8, -5 is -0.5 (the shortest
// form of tenths divided by 10.0 is exactly that).
char *put_tenths(char *at, std::int64_t tenths)
{
    if (tenths < 0) {
        *at++ = '-';
        tenths = -tenths;
    }
    at = put_integer(at, tenths / 10);
    at[0] = '.';
    at[1] = static_cast<char>('0' + tenths % 10);
    return at + 2;
}

// What each byte of a text becomes: itself (0), or an escape of that many
// bytes; the NUL ends it. The texts are valid UTF-8 already (device_text.h);
// '"', '\' and control characters are all JSON needs escaped.
struct escape_table {
    unsigned char length[256];
};

constexpr escape_table make_escapes()
{
    escape_table t{};
    for (int c = 0; c < 0x20; ++c) t.length[c] = 6;   // \u00XX
    const char two_byte_escapes[] = "\b\t\n\f\r\"\\";   // \b, \t, ... \", \\ .
    for (const char *c = two_byte_escapes; *c != '\0'; ++c) t.length[static_cast<unsigned char>(*c)] = 2;
    return t;
}
constexpr escape_table escapes = make_escapes();

// Room for a text of capacity bytes (the NUL among them), escaped and quoted.
constexpr std::size_t text_room(std::size_t capacity)
{
    return 6 * (capacity - 1) + 2;
}

char *put_text(char *at, const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    *at++ = '"';
    auto c = reinterpret_cast<const unsigned char *>(text);
    for (;;) {
        std::size_t run = 0;
        while (escapes.length[c[run]] == 0) {
            at[run] = static_cast<char>(c[run]);
            ++run;
        }
        at += run;
        c += run;
        if (*c == 0) {
            break;
        }
        at[0] = '\\';
        switch (*c) {
        case '"': at[1] = '"'; break;
        case '\\': at[1] = '\\'; break;
        case '\b': at[1] = 'b'; break;
        case '\t': at[1] = 't'; break;
        case '\n': at[1] = 'n'; break;
        case '\f': at[1] = 'f'; break;
        case '\r': at[1] = 'r'; break;
        default:
            std::memcpy(at + 1, "u00", 3);
            at[4] = hex[*c >> 4];
            at[5] = hex[*c & 0xF];
        }
        at += escapes.length[*c];
        ++c;
    }
    *at++ = '"';
    return at;
}

// --- Members ----------------------------------------------------------------------------
// Each key comes with what stands before it ('{' or ','), as one literal.

template <std::size_t n>
char *integer(char *at, const char (&key)[n], reading value)
{
    at = put(at, key);
    return value.known ? put_integer(at, value.value) : put(at, "null");
}

template <std::size_t n>
char *text(char *at, const char (&key)[n], const char *value)
{
    at = put(at, key);
    return value != nullptr && value[0] != '\0' ? put_text(at, value) : put(at, "null");
}

const char *state_name(battery_state state)
{
    switch (state) {
    case battery_state::charging: return "charging";
    case battery_state::discharging: return "discharging";
    case battery_state::full: return "full";
    case battery_state::not_charging: return "not_charging";
    case battery_state::unknown: break;
    }
    return "unknown";
}

std::int32_t capacity_or_minus_one(reading capacity)
{
    return capacity.known ? static_cast<std::int32_t>(capacity.value) : -1;
}

// Room for the longest battery object, its separating comma included: the
// keys and numbers (each at most 24 bytes) take well under 1 KiB, the texts
// at most six bytes for each of theirs.
constexpr std::size_t battery_room = 1024 + text_room(battery_id_capacity) + 3 * text_room(device_text_capacity) +
                                     text_room(battery_error_capacity);

char *put_battery(char *at, const battery_entry &b)
{
    at = text(at, "{\"id\":", b.id);
    at = text(at, ",\"state\":", state_name(b.state));
    at = integer(at, ",\"percent\":", b.percent);
    at = integer(at, ",\"energy_mwh\":", b.energy_mwh);
    at = integer(at, ",\"full_mwh\":", b.full_mwh);
    at = integer(at, ",\"design_mwh\":", b.design_mwh);
    at = put(at, ",\"health_pct\":");
    double health;
    if (health_percent(capacity_or_minus_one(b.design_mwh), capacity_or_minus_one(b.full_mwh), &health)) {
        at = put_real(at, health);
    } else {
        at = put(at, "null");
    }
    at = integer(at, ",\"rate_mw\":", b.rate_mw);
    at = integer(at, ",\"voltage_mv\":", b.voltage_mv);
    at = integer(at, ",\"cycles\":", b.cycles);
    at = put(at, ",\"temperature_c\":");
    at = b.temperature_dc.known ? put_tenths(at, b.temperature_dc.value) : put(at, "null");
    at = integer(at, ",\"time_to_empty_s\":", b.time_to_empty_s);
    at = integer(at, ",\"time_to_full_s\":", b.time_to_full_s);
    at = integer(at, ",\"charge_limit_pct\":", b.charge_limit_pct);
    at = text(at, ",\"chemistry\":", b.chemistry);
    at = text(at, ",\"manufacturer\":", b.manufacturer);
    at = text(at, ",\"model\":", b.model);
    at = text(at, ",\"serial\":", b.serial);
    at = text(at, ",\"error\":", b.error);
    return put(at, "}");
}

// A battery near the buffer's end, written aside: the answer has it only
// when it fits whole. nullptr when it does not.
char *put_battery_if_it_fits(char *at, const char *end, const battery_entry &b, bool first)
{
    char aside[battery_room];
    char *aside_end = aside;
    if (!first) *aside_end++ = ',';
    aside_end = put_battery(aside_end, b);
    std::size_t length = static_cast<std::size_t>(aside_end - aside);
    if (length > static_cast<std::size_t>(end - at)) {
        return nullptr;
    }
    std::memcpy(at, aside, length);
    return at + length;
}

}  // namespace

void write_power_report(const power_readings &p)
{
    // The top members take some 300 bytes: they always fit.
    char *at = put(g_power_buf, "{\"ac_online\":");
    at = !p.ac_online.known ? put(at, "null") : p.ac_online.value != 0 ? put(at, "true") : put(at, "false");
    at = text(at, ",\"state\":", p.battery_count > 0 ? state_name(p.state) : nullptr);
    at = integer(at, ",\"percent\":", p.percent);
    at = integer(at, ",\"energy_mwh\":", p.energy_mwh);
    at = integer(at, ",\"full_mwh\":", p.full_mwh);
    at = integer(at, ",\"rate_mw\":", p.rate_mw);
    at = integer(at, ",\"time_to_empty_s\":", p.time_to_empty_s);
    at = integer(at, ",\"time_to_full_s\":", p.time_to_full_s);
    at = put(at, ",\"batteries\":[");
    const char *end = g_power_buf + answer_buffer_size - sizeof "]}";   // room for "]}" and the NUL
    for (int i = 0; i < p.battery_count && at != nullptr; ++i) {
        if (static_cast<std::size_t>(end - at) >= battery_room) {
            if (i > 0) *at++ = ',';
            at = put_battery(at, p.batteries[i]);
        } else {
            at = put_battery_if_it_fits(at, end, p.batteries[i], i == 0);
        }
    }
    if (at == nullptr) {
        // A text that would be cut is no JSON: none comes near, but none is cut.
        store_answer(g_power_buf, json_empty);
        return;
    }
    at = put(at, "]}");
    *at = '\0';
}
