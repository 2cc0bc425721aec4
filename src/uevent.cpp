#include "uevent.h"

#include <climits>
#include <cstring>

#include "readings.h"

namespace {

// --- Keys ----------------------------------------------------------------------

// Each key with room after it, so that it can be compared eight bytes at a time.
struct key_name {
    char text[32];
    std::size_t length;
};

#define KEY(name) {name, sizeof name - 1}
// In the order of uevent_key.
constexpr key_name key_names[uevent_key_count] = {
    KEY("TYPE"),
    KEY("SCOPE"),
    KEY("PRESENT"),
    KEY("ONLINE"),
    KEY("STATUS"),
    KEY("CAPACITY"),
    KEY("TECHNOLOGY"),
    KEY("ENERGY_FULL_DESIGN"),
    KEY("ENERGY_FULL"),
    KEY("ENERGY_NOW"),
    KEY("CHARGE_FULL_DESIGN"),
    KEY("CHARGE_FULL"),
    KEY("CHARGE_NOW"),
    KEY("VOLTAGE_MIN_DESIGN"),
    KEY("VOLTAGE_NOW"),
    KEY("POWER_NOW"),
    KEY("CURRENT_NOW"),
    KEY("CYCLE_COUNT"),
    KEY("TEMP"),
    KEY("TIME_TO_EMPTY_NOW"),
    KEY("TIME_TO_FULL_NOW"),
    KEY("CHARGE_CONTROL_END_THRESHOLD"),
    KEY("MANUFACTURER"),
    KEY("MODEL_NAME"),
    KEY("SERIAL_NUMBER"),
};
#undef KEY

// The keys grouped by their first four bytes (every key has at least four):
// the groups are found by a multiply and a shift, which gives each group a
// place of its own; a line is then checked against the one to four keys of
// its group, each by the byte after it ('=') first.
constexpr int key_group_bits = 5;
constexpr int keys_per_group = 4;

constexpr std::uint32_t first_four(const char *key)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(key[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(key[3])) << 24;
}

constexpr unsigned key_group(std::uint32_t four)
{
    return (four * 0x010003D3u) >> (32 - key_group_bits);
}

struct key_group_entry {
    std::uint32_t four;
    signed char keys[keys_per_group];
};

struct key_groups {
    key_group_entry groups[1 << key_group_bits];
};

constexpr key_groups group_keys()
{
    key_groups table{};
    for (auto &group : table.groups) {
        for (auto &key : group.keys) {
            key = -1;
        }
    }
    for (int k = 0; k < uevent_key_count; ++k) {
        std::uint32_t four = first_four(key_names[k].text);
        key_group_entry &group = table.groups[key_group(four)];
        int i = 0;
        while (group.keys[i] != -1) {
            ++i;   // a group that overflows does not compile
        }
        if (i > 0 && group.four != four) {
            throw "two groups in one place";   // does not compile either
        }
        group.four = four;
        group.keys[i] = static_cast<signed char>(k);
    }
    return table;
}
constexpr key_groups key_table = group_keys();

std::uint64_t load8(const char *bytes)
{
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t load4(const char *bytes)
{
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether the length bytes at text are the key's (length at least 4), read
// in words that stay within both: the last word ends where they end.
bool same_key(const char *text, const key_name &key, std::size_t length)
{
    if (length < 8) {
        return load4(text) == load4(key.text) && load4(text + length - 4) == load4(key.text + length - 4);
    }
    for (std::size_t at = 0; at + 8 < length; at += 8) {
        if (load8(text + at) != load8(key.text + at)) {
            return false;
        }
    }
    return load8(text + length - 8) == load8(key.text + length - 8);
}

// The key that text (up to end) begins with, followed by '='; -1 for none.
int find_key(const char *text, const char *end)
{
    if (end - text < 5) {
        return -1;
    }
    std::uint32_t four = first_four(text);
    const key_group_entry &group = key_table.groups[key_group(four)];
    if (group.four != four) {
        return -1;
    }
    for (signed char k : group.keys) {
        if (k < 0) {
            break;
        }
        const key_name &name = key_names[k];
        if (static_cast<std::size_t>(end - text) > name.length && text[name.length] == '=' &&
            same_key(text, name, name.length)) {
            return k;
        }
    }
    return -1;
}

// --- Numbers -------------------------------------------------------------------

// A decimal integer and nothing else: an optional '-', then digits. Anything
// else (blanks, a '+', other bytes, more than 18 digits) is not a number.
bool parse_integer(const uevent_value &value, std::int64_t *out)
{
    if (!value.given) {
        return false;
    }
    std::size_t i = 0;
    bool negative = value.length > 0 && value.data[0] == '-';
    if (negative) {
        i = 1;
    }
    if (i == value.length || value.length - i > 18) {
        return false;
    }
    std::int64_t result = 0;
    for (; i < value.length; ++i) {
        unsigned digit = static_cast<unsigned char>(value.data[i]) - unsigned{'0'};
        if (digit > 9) {
            return false;
        }
        result = result * 10 + digit;
    }
    *out = negative ? -result : result;
    return true;
}

// Values the kernel gives as unsigned 32-bit quantities.
bool read_unsigned(const uevent_fields &fields, uevent_key key, std::uint64_t *out)
{
    std::int64_t value;
    if (!parse_integer(field(fields, key), &value) || value < 0 || value > UINT32_MAX) {
        return false;
    }
    *out = static_cast<std::uint64_t>(value);
    return true;
}

// Rates, which some drivers give negative while discharging: the magnitude.
bool read_magnitude(const uevent_fields &fields, uevent_key key, std::uint64_t *out)
{
    std::int64_t value;
    if (!parse_integer(field(fields, key), &value) || value < -INT32_MAX || value > INT32_MAX) {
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

// mWh from an energy in µWh, or else from a charge in µAh times a voltage in µV.
std::uint32_t capacity_mwh(const uevent_fields &fields, uevent_key energy_key, uevent_key charge_key)
{
    std::uint64_t energy_uwh, charge_uah, voltage_uv;
    if (read_unsigned(fields, energy_key, &energy_uwh)) {
        return static_cast<std::uint32_t>(energy_uwh / 1000);
    }
    if (read_unsigned(fields, charge_key, &charge_uah) &&
        read_unsigned(fields, key_voltage_min_design, &voltage_uv)) {
        std::uint64_t mwh = charge_uah * voltage_uv / 1000000000u;
        return mwh < battery_unknown_capacity ? static_cast<std::uint32_t>(mwh) : battery_unknown_capacity;
    }
    return battery_unknown_capacity;
}

// The battery's chemistry as the battery class driver codes it: each
// TECHNOLOGY the kernel names, as BATTERY_INFORMATION's Chemistry would say
// it; all zero (no name) for any other.
void chemistry_code(const uevent_fields &fields, std::uint8_t (&code)[4])
{
    static const struct {
        char technology[8];
        std::size_t length;
        char code[4];
    } technologies[] = {
        {"NiMH", 4, {'N', 'i', 'M', 'H'}}, {"Li-poly", 7, {'L', 'i', 'P'}}, {"Li-ion", 6, {'L', 'I', 'O', 'N'}},
        {"LiFe", 4, {'L', 'I', 'O', 'N'}}, {"LiMn", 4, {'L', 'I', 'O', 'N'}}, {"NiCd", 4, {'N', 'i', 'C', 'd'}},
    };
    std::memset(code, 0, sizeof code);
    uevent_value technology = field(fields, key_technology);
    for (const auto &t : technologies) {
        if (technology.given && technology.length == t.length && std::memcmp(technology.data, t.technology, t.length) == 0) {
            std::memcpy(code, t.code, sizeof code);
            return;
        }
    }
}

// 0 when there is none, as the battery class driver says it.
std::uint32_t cycle_count(const uevent_fields &fields)
{
    std::int64_t cycles;
    return parse_integer(field(fields, key_cycle_count), &cycles) && cycles > 0 && cycles <= INT32_MAX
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
    if (!parse_integer(field(fields, key_capacity), &value) || value < 0 || value > 100) {
        return false;
    }
    *percent = static_cast<std::uint8_t>(value);
    return true;
}

}  // namespace

// --- The text ------------------------------------------------------------------

void parse_uevent(const char *text, std::size_t length, uevent_fields *fields)
{
    static const char prefix[] = "POWER_SUPPLY_";
    constexpr std::size_t prefix_length = sizeof prefix - 1;
    fields->given = 0;
    const char *end = text + length;
    for (const char *line = text; line < end;) {
        const char *line_end = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (line_end == nullptr) {
            line_end = end;
        }
        if (static_cast<std::size_t>(line_end - line) > prefix_length && std::memcmp(line, prefix, prefix_length) == 0) {
            const char *key = line + prefix_length;
            int k = find_key(key, line_end);
            if (k >= 0 && (fields->given >> k & 1u) == 0) {   // the first of a repeated key counts
                const char *value = key + key_names[k].length + 1;
                fields->spans[k] = {value, static_cast<std::size_t>(line_end - value)};
                fields->given |= 1u << k;
            }
        }
        if (line_end == end) {
            break;
        }
        line = line_end + 1;
    }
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
    return parse_integer(field(fields, key), &value) && value >= low && value <= high ? known_reading(value) : reading{};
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
    std::uint8_t chemistry[4];
    chemistry_code(fields, chemistry);
    b->chemistry = chemistry_name(chemistry);
    copy_text(field(fields, key_manufacturer), b->manufacturer);
    copy_text(field(fields, key_model_name), b->model);
    copy_text(field(fields, key_serial_number), b->serial);
}
