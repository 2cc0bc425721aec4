#include "uevent.h"

#include <climits>
#include <cstring>

#include "readings.h"
#include "words.h"

namespace {

// --- Keys ----------------------------------------------------------------------

// In the order of uevent_key.
constexpr const char *key_names[uevent_key_count] = {
    "TYPE",
    "SCOPE",
    "PRESENT",
    "ONLINE",
    "STATUS",
    "CAPACITY",
    "TECHNOLOGY",
    "ENERGY_FULL_DESIGN",
    "ENERGY_FULL",
    "ENERGY_NOW",
    "CHARGE_FULL_DESIGN",
    "CHARGE_FULL",
    "CHARGE_NOW",
    "VOLTAGE_MIN_DESIGN",
    "VOLTAGE_NOW",
    "POWER_NOW",
    "CURRENT_NOW",
    "CYCLE_COUNT",
    "TEMP",
    "TIME_TO_EMPTY_NOW",
    "TIME_TO_FULL_NOW",
    "CHARGE_CONTROL_END_THRESHOLD",
    "MANUFACTURER",
    "MODEL_NAME",
    "SERIAL_NUMBER",
};

// A key is found by its length (up to its first '=') and its first four
// bytes: a multiply and a shift give every key a place of its own among 32,
// where the key and its '=' are kept, to compare with the line's 16 bytes at
// a time. A line's first '=' ends its key, so the key in a place matches only
// when the bytes up to and with that '=' are the same: one of another length
// differs at the shorter one's '='.
constexpr std::size_t max_key_length = 28;   // CHARGE_CONTROL_END_THRESHOLD
constexpr int key_slot_bits = 5;

struct key_slot {
    char text[32];       // the key and its '=', then NULs; all NULs where no key is
    int key;             // -1: no key here
    std::uint32_t bit;   // 1 << key, the key's bit in uevent_fields::given
};

struct key_slots {
    key_slot slots[1 << key_slot_bits];
};

// The count bytes at text as a word, the first lowest: as load_word reads them.
constexpr std::uint64_t word_of(const char *text, std::size_t count)
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    return word;
}

constexpr unsigned key_slot_of(std::uint32_t first_four, std::size_t length)
{
    return (first_four ^ static_cast<std::uint32_t>(length) << 24) * 0xF1B7D2CFu >> (32 - key_slot_bits);
}

constexpr key_slots place_keys()
{
    key_slots table{};
    for (key_slot &slot : table.slots) {
        slot.key = -1;
    }
    for (int k = 0; k < uevent_key_count; ++k) {
        std::size_t length = 0;
        while (key_names[k][length] != '\0') ++length;
        if (length < 4 || length > max_key_length) {
            throw "a key too short or too long";   // does not compile
        }
        key_slot &slot = table.slots[key_slot_of(static_cast<std::uint32_t>(word_of(key_names[k], 4)), length)];
        if (slot.key != -1) {
            throw "two keys in one place";   // does not compile
        }
        for (std::size_t i = 0; i < length; ++i) {
            slot.text[i] = key_names[k][i];
        }
        slot.text[length] = '=';
        slot.key = k;
        slot.bit = std::uint32_t{1} << k;
    }
    return table;
}
constexpr key_slots key_table = place_keys();

// Every line of interest begins so, and the key follows: compared as two
// words, its first eight bytes and its last eight.
constexpr char prefix[] = "POWER_SUPPLY_";
constexpr std::size_t prefix_length = sizeof prefix - 1;
constexpr std::uint64_t prefix_head = word_of(prefix, 8);
constexpr std::uint64_t prefix_tail = word_of(prefix + prefix_length - 8, 8);

// The key at text, which may be read 32 bytes on: true, with *key its place
// and *length its length, when the bytes up to the first '=' are one. No
// place without a key matches: its NULs differ from the line's '='.
inline bool match_key(const char *text, const key_slot **key, std::size_t *length)
{
    unsigned equals = marks_of(text, '=');
    unsigned n;
    std::uint32_t same;
    auto first_four = static_cast<std::uint32_t>(load_word(text));
    const key_slot *slot;
    if (equals != 0) {
        n = static_cast<unsigned>(__builtin_ctz(equals));
        slot = &key_table.slots[key_slot_of(first_four, n)];
        same = matches_of(text, slot->text);
    } else {
        equals = marks_of(text + 16, '=');
        if (equals == 0) {
            return false;   // longer than any key
        }
        n = 16 + static_cast<unsigned>(__builtin_ctz(equals));
        slot = &key_table.slots[key_slot_of(first_four, n)];
        same = matches_of(text, slot->text) | static_cast<std::uint32_t>(matches_of(text + 16, slot->text + 16)) << 16;
    }
    // The key and its '=' match when the first byte that differs comes
    // after them (in 64 bits, so that there is always one).
    if (static_cast<unsigned>(__builtin_ctzll(~std::uint64_t{same})) <= n) {
        return false;
    }
    *key = slot;
    *length = n;
    return true;
}

// --- Numbers -------------------------------------------------------------------

// The number the n digits (1 to 8) at the start of word are, the first in
// its lowest byte; false when any is not a digit. A byte is a digit when
// neither it, nor it less '0', nor it plus 0x46 has its high bit set: the
// lowest byte that is not one shows so in one of the three (borrows and
// carries start only at such a byte), and the bytes after the n are not
// looked at. The digits' values are then moved to the top of the word, so
// that the places below read as leading zeros, and combined in pairs, fours
// and eights by multiplying.
inline bool read_eight_digits(std::uint64_t word, std::size_t n, std::uint64_t *value)
{
    unsigned below = static_cast<unsigned>(64 - 8 * n);
    std::uint64_t values = word - every_byte('0');
    if (((word | values | (word + every_byte(0x46))) & (every_byte(0x80) >> below)) != 0) {
        return false;
    }
    values <<= below;
    values = values * 2561 >> 8;
    values = (values & 0x00FF00FF00FF00FFu) * 6553601 >> 16;
    *value = (values & 0x0000FFFF0000FFFFu) * 42949672960001u >> 32;
    return true;
}

// A decimal integer and nothing else: an optional '-', then 1 to 18 digits.
// The text may be read 16 bytes past its end. Kept out of line: each place
// that asks for an integer holds only the short way below.
__attribute__((noinline)) bool parse_signed_integer(const char *text, std::size_t length, std::int64_t *out)
{
    std::size_t sign = length > 0 && text[0] == '-' ? 1 : 0;
    const char *digits = text + sign;
    std::size_t n = length - sign;
    std::uint64_t value, high;
    if (n - 1 < 8) {
        if (!read_eight_digits(load_word(digits), n, &value)) return false;
    } else if (n - 1 < 16) {
        if (!read_eight_digits(load_word(digits), n - 8, &high) || !read_eight_digits(load_word(digits + n - 8), 8, &value)) {
            return false;
        }
        value += high * 100000000;
    } else if (n - 1 < 18) {
        value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned digit = static_cast<unsigned char>(digits[i]) - unsigned{'0'};
            if (digit > 9) return false;
            value = value * 10 + digit;
        }
    } else {
        return false;   // no digit, or too many
    }
    auto magnitude = static_cast<std::int64_t>(value);
    *out = sign != 0 ? -magnitude : magnitude;
    return true;
}

// The same, taking the values sysfs gives most, 1 to 8 digits without a
// sign, the short way; every other text the long one.
inline bool parse_integer(const char *text, std::size_t length, std::int64_t *out)
{
    std::uint64_t value;
    if (length - 1 < 2) {   // a flag, a small count: no need for words
        unsigned first = static_cast<unsigned char>(text[0]) - unsigned{'0'};
        unsigned second = static_cast<unsigned char>(text[length - 1]) - unsigned{'0'};
        if (first <= 9 && second <= 9) {
            *out = length == 1 ? first : first * 10 + second;
            return true;
        }
    } else if (length - 1 < 8 && read_eight_digits(load_word(text), length, &value)) {
        *out = static_cast<std::int64_t>(value);
        return true;
    }
    return parse_signed_integer(text, length, out);
}

// Key k's value as an integer, when it is one. Written out in each reading,
// where the key is a constant: its bit and its span are then found at once,
// and the number stays in a register.
inline __attribute__((always_inline)) bool integer(const uevent_fields &fields, uevent_key k, std::int64_t *out)
{
    return (fields.given >> k & 1u) != 0 && parse_integer(fields.spans[k].data, fields.spans[k].length, out);
}

// Values the kernel gives as unsigned 32-bit quantities.
bool read_unsigned(const uevent_fields &fields, uevent_key key, std::uint64_t *out)
{
    std::int64_t value;
    if (!integer(fields, key, &value) || value < 0 || value > UINT32_MAX) {
        return false;
    }
    *out = static_cast<std::uint64_t>(value);
    return true;
}

// Rates, which some drivers give negative while discharging: the magnitude.
bool read_magnitude(const uevent_fields &fields, uevent_key key, std::uint64_t *out)
{
    std::int64_t value;
    if (!integer(fields, key, &value) || value < -INT32_MAX || value > INT32_MAX) {
        return false;
    }
    *out = static_cast<std::uint64_t>(value < 0 ? -value : value);
    return true;
}

template <std::size_t n>
bool equals(const uevent_value &value, const char (&text)[n])
{
    return value.given && value.length == n - 1 && std::memcmp(value.data, text, n - 1) == 0;
}

// mWh from a charge in µAh times a voltage in µV. Kept out of line, so that
// reading the energy most batteries give saves no registers for this way.
__attribute__((noinline)) std::uint32_t capacity_from_charge(const uevent_fields &fields, uevent_key charge_key)
{
    std::uint64_t charge_uah, voltage_uv;
    if (read_unsigned(fields, charge_key, &charge_uah) &&
        read_unsigned(fields, key_voltage_min_design, &voltage_uv)) {
        std::uint64_t mwh = charge_uah * voltage_uv / 1000000000u;
        return mwh < battery_unknown_capacity ? static_cast<std::uint32_t>(mwh) : battery_unknown_capacity;
    }
    return battery_unknown_capacity;
}

// mWh from an energy in µWh, or else from a charge.
std::uint32_t capacity_mwh(const uevent_fields &fields, uevent_key energy_key, uevent_key charge_key)
{
    std::uint64_t energy_uwh;
    if (read_unsigned(fields, energy_key, &energy_uwh)) {
        return static_cast<std::uint32_t>(energy_uwh / 1000);
    }
    return capacity_from_charge(fields, charge_key);
}

// The battery's chemistry as the battery class driver codes it: each
// TECHNOLOGY the kernel names, as BATTERY_INFORMATION's Chemistry would say
// it; all zero (no name) for any other. The power picture takes the name
// that code has, found once here.
struct technology {
    char text[8];
    std::size_t length;
    std::uint8_t code[4];
    const char *name;
};

template <std::size_t n, std::size_t m>
constexpr technology coded(const char (&text)[n], const char (&code)[m])
{
    static_assert(n <= 8 && m <= 5, "a technology of up to seven bytes, a code of up to four");
    technology t{};
    for (std::size_t i = 0; i < n; ++i) t.text[i] = text[i];
    t.length = n - 1;
    for (std::size_t i = 0; i + 1 < m; ++i) t.code[i] = static_cast<std::uint8_t>(code[i]);
    t.name = chemistry_name(t.code);
    return t;
}

constexpr technology technologies[] = {
    coded("NiMH", "NiMH"), coded("Li-poly", "LiP"), coded("Li-ion", "LION"),
    coded("LiFe", "LION"), coded("LiMn", "LION"), coded("NiCd", "NiCd"),
};

// The battery's entry in technologies, or nullptr.
const technology *technology_of(const uevent_fields &fields)
{
    uevent_value value = field(fields, key_technology);
    for (const technology &t : technologies) {
        if (value.given && value.length == t.length && std::memcmp(value.data, t.text, t.length) == 0) {
            return &t;
        }
    }
    return nullptr;
}

void chemistry_code(const uevent_fields &fields, std::uint8_t (&code)[4])
{
    const technology *t = technology_of(fields);
    if (t != nullptr) {
        std::memcpy(code, t->code, sizeof code);
    } else {
        std::memset(code, 0, sizeof code);
    }
}

// 0 when there is none, as the battery class driver says it.
std::uint32_t cycle_count(const uevent_fields &fields)
{
    std::int64_t cycles;
    return integer(fields, key_cycle_count, &cycles) && cycles > 0 && cycles <= INT32_MAX
               ? static_cast<std::uint32_t>(cycles)
               : 0;
}

bool voltage_uv(const uevent_fields &fields, std::uint64_t *voltage)
{
    return read_unsigned(fields, key_voltage_now, voltage);
}

// The voltage in mV as the battery class driver gives it.
std::uint32_t voltage_mv(const uevent_fields &fields)
{
    std::uint64_t voltage;
    return voltage_uv(fields, &voltage) ? static_cast<std::uint32_t>(voltage / 1000) : battery_unknown_voltage;
}

// The rate's magnitude in mW: POWER_NOW, or else CURRENT_NOW times
// VOLTAGE_NOW; *negative when the driver gave it below 0.
bool rate_magnitude_mw(const uevent_fields &fields, std::uint64_t *rate_mw, bool *negative)
{
    std::uint64_t power_uw, current_ua, voltage;
    if (read_magnitude(fields, key_power_now, &power_uw)) {
        *rate_mw = power_uw / 1000;
        *negative = field(fields, key_power_now).data[0] == '-';
    } else if (voltage_uv(fields, &voltage) && read_magnitude(fields, key_current_now, &current_ua)) {
        *rate_mw = current_ua * voltage / 1000000000u;
        *negative = field(fields, key_current_now).data[0] == '-';
    } else {
        return false;
    }
    return *rate_mw <= INT32_MAX;
}

bool known_percent(const uevent_fields &fields, std::uint8_t *percent)
{
    std::int64_t value;
    if (!integer(fields, key_capacity, &value) || value < 0 || value > 100) {
        return false;
    }
    *percent = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

bool integer_field(const uevent_fields &fields, uevent_key k, std::int64_t *out)
{
    return integer(fields, k, out);
}

// --- The text ------------------------------------------------------------------

void parse_uevent(char *text, std::size_t length, uevent_fields *fields)
{
    // A newline after the last line, so that every search for one ends
    // there, and NULs after that, so that the text may be read in words well
    // past it.
    static_assert(supply_text_padding >= 48, "a key is read 32 bytes on, and may begin at the newline");
    if (length > supply_text_capacity) {
        length = supply_text_capacity;
    }
    std::memset(text + length, 0, supply_text_padding);
    text[length] = '\n';

    std::uint32_t given = 0;
    const char *end = text + length;
    for (const char *line = text; line < end;) {
        const key_slot *k;
        std::size_t key_length;
        if (load_word(line) != prefix_head || load_word(line + 5) != prefix_tail) {
            line = find_byte(line, '\n') + 1;
            continue;
        }
        // The next line is found from the key (no key holds a newline), so
        // that finding it waits on nothing the key's match does: each line's
        // work overlaps the next's.
        const char *key = line + prefix_length;   // the prefix holds no newline
        const char *line_end = find_byte(key, '\n');
        line = line_end + 1;
        if (!match_key(key, &k, &key_length)) {
            continue;
        }
        const char *value = key + key_length + 1;
        if ((given & k->bit) != 0) {
            continue;   // the first of a repeated key counts
        }
        given |= k->bit;
        auto value_length = static_cast<std::size_t>(line_end - value);
        fields->spans[k->key] = {value, value_length};
    }
    fields->given = given;
}

bool lacks_type(const uevent_fields &fields)
{
    return !field(fields, key_type).given;
}

void take_type_attribute(const char *text, std::size_t length, uevent_fields *fields)
{
    const void *line_end = std::memchr(text, '\n', length);
    if (line_end != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char *>(line_end) - text);
    }
    fields->spans[key_type] = {text, length};
    fields->given |= 1u << key_type;
}

bool is_system_battery(const uevent_fields &fields)
{
    const uevent_value type = field(fields, key_type);
    const uevent_value scope = field(fields, key_scope);
    const uevent_value present = field(fields, key_present);
    return (equals(type, "Battery") || equals(type, "UPS")) && !(scope.given && equals(scope, "Device")) &&
           !(present.given && equals(present, "0"));
}

// --- As Windows would answer ---------------------------------------------------------

void power_status_from_uevent(const uevent_fields &fields, power_status_record *power)
{
    *power = power_status_record{};
    power->ac_line_status = 255;                 // not known
    power->battery_life_time = 0xFFFFFFFFu;      // not known
    power->battery_full_life_time = 0xFFFFFFFFu;
    std::uint8_t percent;
    if (!known_percent(fields, &percent)) {
        power->battery_flag = 255;
        power->battery_life_percent = 255;
        return;
    }
    power->battery_life_percent = percent;
    std::uint8_t flag = 0;
    if (percent > 66) flag |= 1;   // high
    if (percent < 33) flag |= 2;   // low
    if (percent < 5) flag |= 4;    // critical
    if (equals(field(fields, key_status), "Charging")) flag |= 8;
    power->battery_flag = flag;
}

void information_from_uevent(const uevent_fields &fields, battery_information_record *info)
{
    *info = battery_information_record{};
    chemistry_code(fields, info->chemistry);
    info->designed_capacity = capacity_mwh(fields, key_energy_full_design, key_charge_full_design);
    info->full_charged_capacity = capacity_mwh(fields, key_energy_full, key_charge_full);
    info->cycle_count = cycle_count(fields);
}

void status_from_uevent(const uevent_fields &fields, battery_status_record *status)
{
    *status = battery_status_record{};
    const uevent_value state = field(fields, key_status);
    bool charging = equals(state, "Charging");
    bool discharging = equals(state, "Discharging");
    if (charging) {
        status->power_state = battery_charging | battery_power_on_line;
    } else if (discharging) {
        status->power_state = battery_discharging;
    } else if (equals(state, "Full") || equals(state, "Not charging")) {
        status->power_state = battery_power_on_line;
    }
    status->capacity = battery_unknown_capacity;

    status->voltage = voltage_mv(fields);

    if (!charging && !discharging) {
        status->rate = 0;
        return;
    }
    std::uint64_t rate_mw;
    bool negative;
    if (!rate_magnitude_mw(fields, &rate_mw, &negative)) {
        status->rate = battery_unknown_rate;
        return;
    }
    status->rate = discharging ? -static_cast<std::int32_t>(rate_mw) : static_cast<std::int32_t>(rate_mw);
}

// --- The power picture ---------------------------------------------------------------

namespace {

// A capacity in mWh by the status call's rules, as a reading.
reading capacity_from(const uevent_fields &fields, uevent_key energy_key, uevent_key charge_key)
{
    return capacity_reading(capacity_mwh(fields, energy_key, charge_key));
}

// An integer value within [low, high], or not known.
reading bounded(const uevent_fields &fields, uevent_key key, std::int64_t low, std::int64_t high)
{
    std::int64_t value;
    return integer(fields, key, &value) && value >= low && value <= high ? known_reading(value) : reading{};
}

battery_state state_of(const uevent_value &status)
{
    if (equals(status, "Charging")) return battery_state::charging;
    if (equals(status, "Discharging")) return battery_state::discharging;
    if (equals(status, "Full")) return battery_state::full;
    if (equals(status, "Not charging")) return battery_state::not_charging;
    return battery_state::unknown;
}

void copy_text(const uevent_value &value, char *out)
{
    if (value.given) {
        device_text(value.data, value.length, out);
    }
}

}  // namespace

bool power_source_from_uevent(const uevent_fields &fields, reading *online)
{
    const uevent_value type = field(fields, key_type);
    bool source = equals(type, "Mains") || equals(type, "Wireless") ||
                  (type.given && type.length >= 3 && std::memcmp(type.data, "USB", 3) == 0);
    if (!source || equals(field(fields, key_scope), "Device")) {
        return false;
    }
    *online = bounded(fields, key_online, 0, 2);
    if (online->known) {
        online->value = online->value != 0;
    }
    return true;
}

void battery_from_uevent(const uevent_fields &fields, battery_entry *b)
{
    clear_battery_entry(b);
    b->state = state_of(field(fields, key_status));
    b->energy_mwh = capacity_from(fields, key_energy_now, key_charge_now);
    b->full_mwh = capacity_from(fields, key_energy_full, key_charge_full);
    b->design_mwh = capacity_from(fields, key_energy_full_design, key_charge_full_design);

    std::uint8_t capacity;
    b->percent = known_percent(fields, &capacity) ? known_reading(capacity) : percent_of(b->energy_mwh, b->full_mwh);

    std::uint64_t rate_mw;
    bool negative;
    if (rate_magnitude_mw(fields, &rate_mw, &negative)) {
        // The state decides the sign; where it does not (idle, unknown), the driver's own sign stands.
        bool below_zero = b->state == battery_state::discharging ||
                          (negative && b->state != battery_state::charging);
        std::int64_t magnitude = static_cast<std::int64_t>(rate_mw);
        b->rate_mw = known_reading(below_zero ? -magnitude : magnitude);
    }
    std::int32_t voltage = as_signed(voltage_mv(fields));
    if (voltage > 0) {
        b->voltage_mv = known_reading(voltage);
    }
    std::int32_t cycles = cycles_or_unknown(cycle_count(fields));
    if (cycles >= 0) {
        b->cycles = known_reading(cycles);
    }
    b->temperature_dc = bounded(fields, key_temp, -500, 1500);

    if (b->state == battery_state::discharging) {
        b->time_to_empty_s = bounded(fields, key_time_to_empty_now, 1, INT64_MAX);
        if (!b->time_to_empty_s.known) {
            b->time_to_empty_s = estimated_time_to_empty(b->energy_mwh, b->rate_mw);
        }
    }
    if (b->state == battery_state::charging) {
        b->time_to_full_s = bounded(fields, key_time_to_full_now, 1, INT64_MAX);
        if (!b->time_to_full_s.known) {
            b->time_to_full_s = estimated_time_to_full(b->energy_mwh, b->full_mwh, b->rate_mw);
        }
    }
    b->charge_limit_pct = bounded(fields, key_charge_control_end_threshold, 1, 100);
    const technology *t = technology_of(fields);
    b->chemistry = t != nullptr ? t->name : nullptr;
    copy_text(field(fields, key_manufacturer), b->manufacturer);
    copy_text(field(fields, key_model_name), b->model);
    copy_text(field(fields, key_serial_number), b->serial);
}
