/*
 * Turns one power_supply uevent text into per-key values, then reads those values as a supply's
 * kind and a battery's facts. parse_uevent finds each line with next_newline and keeps only the
 * POWER_SUPPLY_ lines. It looks up each key name among the keys of the same length through
 * key_order, which is built at compile time. It records the first value of each key as a view into
 * the text and marks the key with a bit in given. take_type_attribute can add TYPE afterwards.
 * is_system_battery, is_power_source and facts_from_uevent read only keys whose bit is set, so the
 * text must outlive the fields.
 */
#include "uevent.h"

#include <charconv>
#include <climits>
#include <cstring>

#include "rules.h"

#if defined(__SSE2__) || defined(_M_X64)
// Set when the compiler targets SSE2 or MSVC targets x64; next_newline then scans sixteen bytes
// per step.
#define AMBREL_SCAN_SIXTEEN 1
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

namespace {

// --- Lines ---------------------------------------------------------------------

// The first newline at or after at; there is one at end. Finding it sixteen
// bytes at a time is the one place where reading a uevent pays for a trick
// (some 0.3 µs of a call): it reads up to 15 bytes past that newline, which
// the text's padding holds.
inline const char *next_newline(const char *at, const char *end)
{
#if defined(AMBREL_SCAN_SIXTEEN)
    static_assert(uevent_text_padding >= 16, "room to read sixteen bytes from the last newline");
    (void)end;
    const __m128i newline = _mm_set1_epi8('\n');
    for (;; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        // For example, a newline at byte 5 sets bit 5 alone, and the count of trailing zeros
        // returns at + 5.
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));   // bit i: byte i
        if (found != 0) {
#if defined(_MSC_VER) && !defined(__clang__)
            unsigned long first;
            _BitScanForward(&first, found);
            return at + first;
#else
            return at + __builtin_ctz(found);
#endif
        }
    }
#else
    // The length includes the byte at end, so the newline parse_uevent writes there is always
    // found.
    return static_cast<const char *>(std::memchr(at, '\n', static_cast<std::size_t>(end - at) + 1));
#endif
}

// --- Keys ----------------------------------------------------------------------

constexpr std::size_t longest_key()
{
    // With the keys as listed, the longest is CHARGE_CONTROL_START_THRESHOLD, at 30 bytes.
    std::size_t longest = 0;
    for (std::string_view name : uevent_keys) {
        longest = name.size() > longest ? name.size() : longest;
    }
    return longest;
}

// The keys in order of their length, so that a line's key is compared only
// with those of its own length.
struct keys_by_length {
    // Indices into uevent_keys, grouped by length from shortest to longest and in list order
    // within a length.
    int keys[uevent_key_count];
    // The two extra entries let first[length + 1] be read even for the longest length.
    int first[longest_key() + 2];   // keys[first[n]] up to keys[first[n + 1]] are n bytes long
};

// A counting sort by length. TYPE and TEMP are the only 4-byte keys, so first[0] through first[4]
// are 0, keys[0] is 0 (TYPE), keys[1] is 21 (TEMP), and first[5] is 2.
constexpr keys_by_length order_keys()
{
    keys_by_length order{};
    int placed = 0;
    for (std::size_t n = 0; n <= longest_key(); ++n) {
        order.first[n] = placed;
        for (int k = 0; k < uevent_key_count; ++k) {
            if (uevent_keys[k].size() == n) order.keys[placed++] = k;
        }
    }
    order.first[longest_key() + 1] = placed;
    return order;
}
// Built once at compile time, so a lookup costs no setup.
constexpr keys_by_length key_order = order_keys();

// The key named by the length bytes at name, or -1.
int find_key(const char *name, std::size_t length)
{
    // A longer name cannot be a key, and this check keeps first[length + 1] within the array.
    if (length > longest_key()) {
        return -1;
    }
    for (int i = key_order.first[length]; i < key_order.first[length + 1]; ++i) {
        int k = key_order.keys[i];
        // The names are distinct, so at most one key of this length matches.
        if (std::memcmp(uevent_keys[k].data(), name, length) == 0) {
            return k;
        }
    }
    return -1;
}

constexpr std::string_view prefix = "POWER_SUPPLY_";

// The keys the rules read.
constexpr int capacity_key = key("CAPACITY");
constexpr int charge_control_end_threshold_key = key("CHARGE_CONTROL_END_THRESHOLD");
constexpr int charge_full_design_key = key("CHARGE_FULL_DESIGN");
constexpr int charge_full_key = key("CHARGE_FULL");
constexpr int charge_now_key = key("CHARGE_NOW");
constexpr int current_now_key = key("CURRENT_NOW");
constexpr int cycle_count_key = key("CYCLE_COUNT");
constexpr int energy_full_design_key = key("ENERGY_FULL_DESIGN");
constexpr int energy_full_key = key("ENERGY_FULL");
constexpr int energy_now_key = key("ENERGY_NOW");
constexpr int manufacturer_key = key("MANUFACTURER");
constexpr int model_name_key = key("MODEL_NAME");
constexpr int online_key = key("ONLINE");
constexpr int power_now_key = key("POWER_NOW");
constexpr int present_key = key("PRESENT");
constexpr int scope_key = key("SCOPE");
constexpr int serial_number_key = key("SERIAL_NUMBER");
constexpr int status_key = key("STATUS");
constexpr int technology_key = key("TECHNOLOGY");
constexpr int temp_key = key("TEMP");
constexpr int time_to_empty_now_key = key("TIME_TO_EMPTY_NOW");
constexpr int time_to_full_now_key = key("TIME_TO_FULL_NOW");
constexpr int type_key = key("TYPE");
constexpr int voltage_min_design_key = key("VOLTAGE_MIN_DESIGN");
constexpr int voltage_now_key = key("VOLTAGE_NOW");

// --- Values --------------------------------------------------------------------

bool is(const uevent_fields &fields, int k, std::string_view text)
{
    // values[k] is set only for keys that were given, so presence must be tested before the text
    // is compared.
    return has_field(fields, k) && fields.values[k] == text;
}

// Any integer.
reading integer(const uevent_fields &fields, int k)
{
    std::int64_t value;
    return integer_field(fields, k, &value) ? known_reading(value) : reading{};
}

// Energies, charges and voltages, which the kernel counts as unsigned 32-bit
// quantities: anything else is not one.
reading quantity(const uevent_fields &fields, int k)
{
    return within(integer(fields, k), 0, UINT32_MAX);
}

// A time the driver estimates; 0 or less is a driver without one.
reading estimate(const uevent_fields &fields, int k)
{
    return within(integer(fields, k), 1, INT64_MAX);
}

reported_state reported_state_of(const uevent_fields &fields)
{
    // The comparisons are exact and case-sensitive: any other STATUS text, or none, gives unknown.
    if (is(fields, status_key, "Charging")) return reported_state::charging;
    if (is(fields, status_key, "Discharging")) return reported_state::discharging;
    if (is(fields, status_key, "Full")) return reported_state::full;
    if (is(fields, status_key, "Not charging")) return reported_state::not_charging;
    return reported_state::unknown;
}

void copy_text(const uevent_fields &fields, int k, char *out)
{
    std::string_view value = fields.values[k];
    // An absent key leaves out as the caller had it.
    if (has_field(fields, k)) {
        device_text(value.data(), value.size(), out);
    }
}

}  // namespace

bool integer_field(const uevent_fields &fields, int k, std::int64_t *out)
{
    if (!has_field(fields, k)) {
        return false;
    }
    std::string_view value = fields.values[k];
    // The sign is not counted, and 18 digits are always below the int64 limit, so from_chars
    // cannot overflow here; "-123" counts 3 digits. An empty value passes this check and fails at
    // from_chars.
    if (value.size() - (value.substr(0, 1) == "-" ? 1 : 0) > 18) {
        return false;   // no quantity a driver gives has more digits
    }
    const char *end = value.data() + value.size();
    std::from_chars_result result = std::from_chars(value.data(), end, *out);   // an optional '-', then digits
    // Requiring ptr == end rejects trailing bytes such as "12 " or "12a"; from_chars itself
    // rejects '+' and leading spaces.
    return result.ec == std::errc() && result.ptr == end;
}

// --- The text ------------------------------------------------------------------

void parse_uevent(uevent_text &text, uevent_fields *fields)
{
    // The clamp keeps the newline and padding writes inside bytes even when length exceeds the
    // capacity.
    std::size_t length = text.length < uevent_text_capacity ? text.length : uevent_text_capacity;
    // The NULs give the sixteen-byte loads defined bytes past the final newline.
    std::memset(text.bytes + length, 0, uevent_text_padding);
    // A last line without its own newline gets one here, and next_newline needs no bounds check.
    text.bytes[length] = '\n';   // every line ends in one

    // Only the bits are reset, and values from an earlier text stay, so every read must test
    // has_field first.
    fields->given = 0;
    const char *end = text.bytes + length;
    for (const char *line = text.bytes; line < end;) {
        const char *line_end = next_newline(line, end);
        auto line_length = static_cast<std::size_t>(line_end - line);
        const char *name = line + prefix.size();
        // The cursor moves on before the checks, so each continue goes to the next line.
        line = line_end + 1;
        // The line must be longer than the prefix. "POWER_SUPPLY_TYPE=Mains" is 23 bytes, and name
        // then points at "TYPE=Mains".
        if (line_length <= prefix.size() || std::memcmp(name - prefix.size(), prefix.data(), prefix.size()) != 0) {
            continue;
        }
        // Only the first '=' splits the line, so a value may itself hold '='.
        const auto *equals = static_cast<const char *>(std::memchr(name, '=', static_cast<std::size_t>(line_end - name)));
        if (equals == nullptr) {
            continue;
        }
        int k = find_key(name, static_cast<std::size_t>(equals - name));
        if (k < 0 || has_field(*fields, k)) {
            continue;   // not looked for, or a repeat: the first counts
        }
        fields->given |= std::uint64_t{1} << k;
        // The value leaves out the newline; "POWER_SUPPLY_TECHNOLOGY=" gives an empty value that
        // is still given.
        fields->values[k] = std::string_view(equals + 1, static_cast<std::size_t>(line_end - equals - 1));
    }
}

bool lacks_type(const uevent_fields &fields)
{
    return !has_field(fields, type_key);
}

void take_type_attribute(const char *text, std::size_t length, uevent_fields *fields)
{
    // "Battery\n" with length 8 becomes length 7; text with no newline is taken whole.
    const void *line_end = std::memchr(text, '\n', length);
    if (line_end != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char *>(line_end) - text);
    }
    // This replaces any TYPE already taken and sets its bit.
    fields->values[type_key] = std::string_view(text, length);
    fields->given |= std::uint64_t{1} << type_key;
}

bool is_system_battery(const uevent_fields &fields)
{
    // A missing SCOPE or PRESENT does not exclude a battery; only Device and "0" do.
    return (is(fields, type_key, "Battery") || is(fields, type_key, "UPS")) && !is(fields, scope_key, "Device") &&
           !is(fields, present_key, "0");
}

bool is_power_source(const uevent_fields &fields, reading *online)
{
    // Any type that begins with USB counts. has_field comes first because values[type_key] is set
    // only for a given key.
    bool source = is(fields, type_key, "Mains") || is(fields, type_key, "Wireless") ||
                  (has_field(fields, type_key) && fields.values[type_key].substr(0, 3) == "USB");
    // Scope Device rejects even a Mains supply.
    if (!source || is(fields, scope_key, "Device")) {
        return false;
    }
    *online = within(integer(fields, online_key), 0, 2);   // 2: a programmable USB supply, online too
    if (online->known) {
        // 1 and 2 both become 1, so ONLINE=2 reads as online.
        online->value = online->value != 0;
    }
    return true;
}

void facts_from_uevent(const uevent_fields &fields, battery_facts *b)
{
    // Set even when no key below was given: any uevent counts as an answer.
    b->answered = true;
    b->reported = reported_state_of(fields);
    // The capacity is taken as any integer, with no range check here.
    b->capacity_pct = integer(fields, capacity_key);
    b->energy_now_uwh = quantity(fields, energy_now_key);
    b->energy_full_uwh = quantity(fields, energy_full_key);
    b->energy_design_uwh = quantity(fields, energy_full_design_key);
    b->charge_now_uah = quantity(fields, charge_now_key);
    b->charge_full_uah = quantity(fields, charge_full_key);
    b->charge_design_uah = quantity(fields, charge_full_design_key);
    // The design voltage comes from VOLTAGE_MIN_DESIGN; VOLTAGE_MAX_DESIGN is parsed but not read.
    b->voltage_design_uv = quantity(fields, voltage_min_design_key);
    b->voltage_now_uv = quantity(fields, voltage_now_key);
    b->power_uw = integer(fields, power_now_key);
    b->current_ua = integer(fields, current_now_key);
    b->cycles = integer(fields, cycle_count_key);
    b->temperature_dc = integer(fields, temp_key);
    b->time_to_empty_s = estimate(fields, time_to_empty_now_key);
    b->time_to_full_s = estimate(fields, time_to_full_now_key);
    b->charge_limit_pct = integer(fields, charge_control_end_threshold_key);
    // Without TECHNOLOGY, chemistry keeps what the caller put there.
    if (has_field(fields, technology_key)) {
        std::string_view said = fields.values[technology_key];
        b->chemistry = chemistry_name(said.data(), said.size(), chemistry_words::kernel_technology);
    }
    // Missing names likewise leave these buffers as the caller filled them.
    copy_text(fields, manufacturer_key, b->manufacturer);
    copy_text(fields, model_name_key, b->model);
    copy_text(fields, serial_number_key, b->serial);
}
