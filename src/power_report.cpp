#include "power_report.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "answer.h"
#include "readings.h"
#include "words.h"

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

// The eight decimal digits of value (below 100,000,000), each as a number
// 0-9 in a byte, the first in the word's first byte: the divisions by 10,000,
// 100 and 10 are done on every part at once, by multiplying.
std::uint64_t eight_digits(std::uint32_t value)
{
    std::uint64_t v = value / 10000 | static_cast<std::uint64_t>(value % 10000) << 32;
    std::uint64_t hundreds = (v * 10486 >> 20) & 0x0000007F0000007Fu;   // x / 100 for x below 10,000
    v = hundreds | (v - hundreds * 100) << 16;
    std::uint64_t tens = (v * 103 >> 10) & 0x000F000F000F000Fu;          // x / 10 for x below 100
    return tens | (v - tens * 10) << 8;
}

// Writes digits without their leading zeros (there is a digit that is not
// 0): the word goes out moved down past them, and the rest of it is NULs
// that what follows overwrites.
char *put_digits(char *at, std::uint64_t digits, unsigned count)
{
    unsigned zeros = first_marked(digits);
    store_word(at, (digits | every_byte('0') >> (64 - 8 * count)) >> (8 * zeros));
    return at + count - zeros;
}

// "00" to "99", two bytes a number.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// value (below 100) with no leading zero.
char *put_below_100(char *at, std::uint32_t value)
{
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    std::memcpy(at, digit_pairs + value * 2, 2);
    return at + 2;
}

// The four digits of value (below 10,000), leading zeros and all.
char *put_four_digits(char *at, std::uint32_t value)
{
    std::uint32_t high = value / 100;
    std::memcpy(at, digit_pairs + high * 2, 2);
    std::memcpy(at + 2, digit_pairs + (value - high * 100) * 2, 2);
    return at + 4;
}

char *put_integer(char *at, std::int64_t value)
{
    if (value < 0) *at++ = '-';
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    // Most members have up to six digits: a percent, a count, a voltage in
    // mV, a capacity in mWh. They go out two digits at a time.
    if (magnitude < 100) {
        return put_below_100(at, static_cast<std::uint32_t>(magnitude));
    }
    if (magnitude < 10000) {
        auto high = static_cast<std::uint32_t>(magnitude / 100);
        at = put_below_100(at, high);
        std::memcpy(at, digit_pairs + (magnitude - high * 100) * 2, 2);
        return at + 2;
    }
    if (magnitude < 1000000) {
        auto high = static_cast<std::uint32_t>(magnitude / 10000);
        return put_four_digits(put_below_100(at, high), static_cast<std::uint32_t>(magnitude - high * 10000));
    }
    constexpr std::uint64_t e8 = 100000000;
    if (magnitude < e8) {
        return put_digits(at, eight_digits(static_cast<std::uint32_t>(magnitude)), 8);
    }
    if (magnitude < e8 * e8) {
        at = put_digits(at, eight_digits(static_cast<std::uint32_t>(magnitude / e8)), 8);
    } else {
        at = put_digits(at, eight_digits(static_cast<std::uint32_t>(magnitude / (e8 * e8))), 8);
        store_word(at, eight_digits(static_cast<std::uint32_t>(magnitude / e8 % e8)) | every_byte('0'));
        at += 8;
    }
    store_word(at, eight_digits(static_cast<std::uint32_t>(magnitude % e8)) | every_byte('0'));
    return at + 8;
}

// The digits of a real at or above 1 and below 1000 (every health ratio of a
// battery within tenfold of its design), found exactly in integers: in
// units of 1e-16, the integers that read back as value are [low, high], and
// the fewest digits are those of the multiple of the largest power of ten in
// there, the one nearest value when there are two. 0 outside that range, or
// where the compiler has no 128-bit integers.
struct short_digits {
    std::uint64_t digits;
    int scale;   // value is digits times 10 to the power (scale - 16)
};

constexpr std::uint64_t ten_to[19] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000,
    100000000000, 1000000000000, 10000000000000, 100000000000000, 1000000000000000,
    10000000000000000, 100000000000000000, 1000000000000000000,
};

short_digits shortest_small_real(double value)
{
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 u128;
    if (!(value >= 1.0 && value < 1000.0)) {
        return {0, 0};
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    constexpr std::uint64_t hidden = std::uint64_t{1} << 52;
    std::uint64_t mantissa = (bits & (hidden - 1)) | hidden;   // value = mantissa * 2^(exponent - 2) / 4
    unsigned shift = 1077 - static_cast<unsigned>(bits >> 52);   // 45..54 over this range
    constexpr std::uint64_t unit = 10000000000000000u;          // 1e16
    // value and the halfway points to its neighbours, in units of 2^-shift * 1e-16; the one
    // below is nearer for a mantissa that is a power of two.
    u128 exact = static_cast<u128>(4 * mantissa) * unit;
    u128 below = exact - (mantissa == hidden ? unit : 2 * unit);
    u128 above = exact + 2 * unit;
    // Each as whole units and the rest below one: the shift is below 64,
    // and the whole units fit in 64 bits.
    auto whole = [shift](u128 x) { return static_cast<std::uint64_t>(x >> (shift & 63)); };
    std::uint64_t fraction = (std::uint64_t{1} << shift) - 1;
    auto rest = [fraction](u128 x) { return static_cast<std::uint64_t>(x) & fraction; };
    // Halfway points read back as the even mantissa: they belong to value when it is even.
    bool ends_count = mantissa % 2 == 0;
    std::uint64_t low = whole(below);
    if (rest(below) != 0 || !ends_count) ++low;
    std::uint64_t high = whole(above);
    if (rest(above) == 0 && !ends_count) --high;

    // Whether a multiple of 10^scale lies in there only turns from yes to no
    // as scale grows. Any 10^scale integers in a row hold one, so the
    // largest power of ten not above the interval's length is a yes; for a
    // ratio that does not end (16 or 17 digits) the next is a no, and
    // otherwise the last yes is found by halving.
    auto yes = [low, high](int s) { return high / ten_to[s] * ten_to[s] >= low; };
    std::uint64_t length = high - low + 1;
    int scale = (64 - __builtin_clzll(length)) * 1233 >> 12;   // log10 of length, or one more
    if (length < ten_to[scale]) --scale;
    for (int no = yes(scale + 1) ? 19 : scale + 1; no - scale > 1;) {   // 19: a no
        int middle = (scale + no) / 2;
        if (yes(middle)) {
            scale = middle;
        } else {
            no = middle;
        }
    }
    std::uint64_t power = ten_to[scale];
    // The multiples of power on either side of value; the nearer, ties to
    // the even one. value lies over whole units and a rest of one above the
    // lower multiple, so against half of power (whole unless power is 1)
    // the whole units decide, and where they equal it, the rest.
    std::uint64_t units = whole(exact);
    std::uint64_t down = units / power;
    std::uint64_t over = units - down * power;
    std::uint64_t half = power / 2;
    int side;   // of value against the midpoint
    if (power == 1) {
        std::uint64_t half_unit = std::uint64_t{1} << (shift - 1);
        side = rest(exact) > half_unit ? 1 : rest(exact) < half_unit ? -1 : 0;
    } else {
        side = over > half ? 1 : over < half ? -1 : rest(exact) != 0 ? 1 : 0;
    }
    bool up = side > 0 || (side == 0 && down % 2 != 0);
    std::uint64_t digits = up ? down + 1 : down;
    if (digits * power > high) digits = down;
    if (digits * power < low) digits = down + 1;
    return {digits, scale};
#else
    (void)value;
    return {0, 0};
#endif
}

// A real in the shortest form that reads back as the same double, in plain
// decimals with ".0" after a whole number: the form every ratio of two
// capacities of at most 99,999,999 mWh takes, 0.0000010000000100000002 to
// 9999999900.0 (the point at most 5 places before the first digit).
char *put_real(char *at, double value)
{
    if (value >= 1.0 && value < 1000.0 && value == static_cast<double>(static_cast<int>(value))) {
        return put(put_integer(at, static_cast<int>(value)), ".0");   // a whole ratio
    }
    // Any other value has digits after the point (no whole number reads back
    // as it: each is a double of its own), so its scale is below 16.
    short_digits small = shortest_small_real(value);
    if (small.digits != 0 && small.scale < 16) {
        // The whole part (1 to 3 digits), the point, then the 16 - scale
        // digits after it, written as sixteen with the zeros they begin
        // with; what follows overwrites the rest.
        auto places = static_cast<unsigned>(16 - small.scale);
        std::uint64_t whole = small.digits / ten_to[places];
        std::uint64_t fraction = (small.digits - whole * ten_to[places]) * ten_to[small.scale];
        at = put_integer(at, static_cast<std::int64_t>(whole));
        *at++ = '.';
        store_word(at, eight_digits(static_cast<std::uint32_t>(fraction / 100000000)) | every_byte('0'));
        store_word(at + 8, eight_digits(static_cast<std::uint32_t>(fraction % 100000000)) | every_byte('0'));
        return at + places;
    }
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

// The escape of one byte that needs one.
char *put_escape(char *at, unsigned char c)
{
    static const char hex[] = "0123456789ABCDEF";
    at[0] = '\\';
    switch (c) {
    case '"': at[1] = '"'; break;
    case '\\': at[1] = '\\'; break;
    case '\b': at[1] = 'b'; break;
    case '\t': at[1] = 't'; break;
    case '\n': at[1] = 'n'; break;
    case '\f': at[1] = 'f'; break;
    case '\r': at[1] = 'r'; break;
    default:
        std::memcpy(at + 1, "u00", 3);
        at[4] = hex[c >> 4];
        at[5] = hex[c & 0xF];
    }
    return at + escapes.length[c];
}

// A text quoted and escaped. One held in a battery's array (its NUL
// followed by NULs: device_text.h) is copied sixteen bytes at a time up to
// each byte to escape; any other byte by byte.
char *put_text(char *at, const char *text, std::size_t capacity = 0)
{
    *at++ = '"';
    auto c = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *runs_end = c + capacity;
    for (;;) {
        if (c + 16 <= runs_end) {
            unsigned run = copy_text_run(reinterpret_cast<const char *>(c), at);
            at += run;
            c += run;
            if (run == 16) {
                continue;
            }
        } else {
            while (escapes.length[*c] == 0) *at++ = static_cast<char>(*c++);
        }
        if (*c == 0) {
            break;
        }
        at = put_escape(at, *c++);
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

template <std::size_t n, std::size_t capacity>
char *text(char *at, const char (&key)[n], const char (&value)[capacity])
{
    static_assert(capacity % 16 == 0 && capacity > 16 && text_read_past >= 16, "read sixteen bytes at a time");
    at = put(at, key);
    if (value[0] == '\0') {
        return put(at, "null");
    }
    // Most texts (an id, a model, a serial) are one run of 16 bytes or
    // fewer that ends at the NUL: copied at once, quoted, done.
    unsigned run = copy_text_run(value, at + 1);
    if (value[run] == '\0') {
        at[0] = '"';
        at[run + 1] = '"';
        return at + run + 2;
    }
    return put_text(at, value, capacity);
}

// A name the picture gives (a state, a chemistry), quoted and NUL-padded so
// that it is written in three words whatever its length.
struct quoted_name {
    char text[24];
    std::size_t length;
};

constexpr quoted_name quoted(const char *name)
{
    quoted_name q{};
    q.text[q.length++] = '"';
    for (; *name != '\0'; ++name) q.text[q.length++] = *name;   // a name too long does not compile
    q.text[q.length++] = '"';
    return q;
}

char *put_quoted(char *at, const quoted_name &name)
{
    std::memcpy(at, name.text, sizeof name.text);
    return at + name.length;
}

// By battery_state.
constexpr quoted_name state_names[] = {
    quoted("unknown"), quoted("charging"), quoted("discharging"), quoted("full"), quoted("not_charging"),
};

constexpr quoted_name quote_chemistry(int i)
{
    return quoted(ambrel_technology_names[i]);
}

// By their place in ambrel_technology_names.
constexpr quoted_name chemistry_names[technology_name_count] = {
    quote_chemistry(0), quote_chemistry(1), quote_chemistry(2), quote_chemistry(3), quote_chemistry(4),
    quote_chemistry(5), quote_chemistry(6), quote_chemistry(7), quote_chemistry(8),
};
static_assert(technology_name_count == 9, "every chemistry quoted");

char *state(char *at, battery_state value)
{
    auto i = static_cast<std::size_t>(value);
    return put_quoted(put(at, ",\"state\":"), state_names[i < sizeof state_names / sizeof state_names[0] ? i : 0]);
}

char *chemistry(char *at, const char *value)
{
    at = put(at, ",\"chemistry\":");
    for (int i = 0; i < technology_name_count; ++i) {
        if (value == ambrel_technology_names[i]) {
            return put_quoted(at, chemistry_names[i]);
        }
    }
    return value != nullptr ? put_text(at, value) : put(at, "null");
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
    at = state(at, b.state);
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
    at = chemistry(at, b.chemistry);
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
    at = p.battery_count > 0 ? state(at, p.state) : put(at, ",\"state\":null");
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
