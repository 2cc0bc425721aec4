// The readings stage: asks the platform for the power status and the battery
// device's answers, and turns them into one record in which every value the
// platform did not give, or gave out of range, holds its not-known value.
#ifndef AMBREL_READINGS_H
#define AMBREL_READINGS_H

#include <cstdint>
#include <cstring>

#include "platform.h"

// The readings of one status call. Not-known values: flags false, numbers -1,
// rate_mw 0, technology_name empty.
struct battery_readings {
    bool percent_known;
    std::int32_t percent;            // 0..100
    char technology_name[64];        // a name from ambrel_technology_names, or empty
    std::int32_t design_mwh;         // 0..99,999,999
    std::int32_t full_mwh;           // 0..99,999,999
    std::int32_t current_mwh;        // remaining energy, estimated from percent and full_mwh
    std::int32_t cycles;             // the device's count, bit for bit
    std::int32_t voltage_mv;         // the device's value, bit for bit
    std::int32_t rate_mw;            // signed: negative while discharging; 0 when not known
    bool charging_known;
    bool charging;
    bool device_answered;            // the information or the status query counted
};

// The names a battery's chemistry is reported by.
constexpr int technology_name_count = 9;
inline constexpr const char *ambrel_technology_names[technology_name_count] = {
    "Lead-Acid",      "Nickel-Metal-Hydride", "Lithium-Polymer", "Lithium-Ion", "Nickel-Cadmium",
    "Nickel-Zinc",    "Sodium-Ion",           "Solid-State",     "Other",
};

constexpr bool technology_names_fit(std::size_t room)
{
    for (const char *name : ambrel_technology_names) {
        std::size_t length = 0;
        while (name[length] != '\0') ++length;
        if (length >= room) return false;
    }
    return true;
}
static_assert(technology_names_fit(sizeof battery_readings::technology_name), "every name fits with its NUL");

// --- Rules both calls share ----------------------------------------------------

// The battery class driver's queries, asked at once (no waiting) with the
// battery's tag. The tag is 0 when its query fails; the status counts only
// when the whole record came back.
std::uint32_t query_battery_tag(platform_handle device);
bool query_battery_information(platform_handle device, std::uint32_t tag, std::uint32_t level, void *out,
                               std::uint32_t size, std::uint32_t *returned);
bool query_battery_status(platform_handle device, std::uint32_t tag, battery_status_record *status);

// Some UPS and virtual batteries count capacity in units of their own, and
// their rate in those units per hour: none of it is mWh or mW.
bool counts_relative_units(const battery_information_record &info);

// BATTERY_UNKNOWN_RATE is a marker, not a rate; relative units are no mW.
bool is_known_rate(const battery_status_record &status, bool relative_units);

// Device values are carried bit for bit: 0x80000000 and above read negative.
inline std::int32_t as_signed(std::uint32_t value)
{
    std::int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

// A capacity in mWh as the device gives it: -1 when not known or beyond
// 99,999,999 mWh; 0 is a known 0.
inline std::int32_t capacity_or_unknown(std::uint32_t capacity)
{
    constexpr std::uint32_t max_capacity_mwh = 99999999;   // no battery holds 100 MWh
    return capacity <= max_capacity_mwh ? static_cast<std::int32_t>(capacity) : -1;
}

// The device's cycle count, bit for bit: -1 for 0 and 0xFFFFFFFF, which mean
// none. A negative result is not a count either.
inline std::int32_t cycles_or_unknown(std::uint32_t count)
{
    return (count == 0 || count == 0xFFFFFFFFu) ? -1 : as_signed(count);
}

// A code of up to four bytes as one number, the first byte lowest.
constexpr std::uint32_t code_word(const char *code)
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4 && code[i] != '\0'; ++i) {
        word |= static_cast<std::uint32_t>(static_cast<unsigned char>(code[i])) << (8 * i);
    }
    return word;
}

// The name for BATTERY_INFORMATION's Chemistry, the battery's own
// four-character code (LION, LiP, NiMH...): its bytes up to the first NUL,
// trailing blanks dropped, compared without regard to ASCII case. nullptr
// for a code that names none. Technology only tells rechargeable from not.
// Constant, so that a table of codes may carry its names.
constexpr const char *chemistry_name(const std::uint8_t (&chemistry)[4])
{
    // The code as one number: up to its first NUL, in ASCII upper case (each
    // byte from 'a' to 'z' loses 0x20, all four at once), trailing blanks
    // dropped.
    std::uint32_t code = static_cast<std::uint32_t>(chemistry[0]) | static_cast<std::uint32_t>(chemistry[1]) << 8 |
                         static_cast<std::uint32_t>(chemistry[2]) << 16 | static_cast<std::uint32_t>(chemistry[3]) << 24;
    if (chemistry[0] == 0) code = 0;
    else if (chemistry[1] == 0) code &= 0xFFu;
    else if (chemistry[2] == 0) code &= 0xFFFFu;
    else if (chemistry[3] == 0) code &= 0xFFFFFFu;
    std::uint32_t low = code & 0x7F7F7F7Fu;   // no carry leaves a byte below
    std::uint32_t lower = (low + 0x1F1F1F1Fu) & ~(low + 0x05050505u) & ~code & 0x80808080u;
    code ^= lower >> 2;
    for (std::uint32_t top = 0xFF000000u, blank = 0x20000000u; top != 0; top >>= 8, blank >>= 8) {
        if ((code & top) == 0) continue;
        if ((code & top) != blank) break;
        code &= ~top;
    }
    // The codes Windows documents, and those real batteries answer beside
    // them (LiP, LIP, LIon), by the index of their name.
    switch (code) {
    case code_word("PBAC"): return ambrel_technology_names[0];
    case code_word("LION"):
    case code_word("LI-I"): return ambrel_technology_names[3];
    case code_word("LIP"):
    case code_word("LIPO"): return ambrel_technology_names[2];
    case code_word("NICD"): return ambrel_technology_names[4];
    case code_word("NIMH"): return ambrel_technology_names[1];
    case code_word("NIZN"): return ambrel_technology_names[5];
    case code_word("RAM"): return ambrel_technology_names[8];
    default: return nullptr;
    }
}

// The full-charge capacity as a percentage of the design capacity: false when
// either is not known, or the design capacity is 0 (no ratio).
inline bool health_percent(std::int32_t design_mwh, std::int32_t full_mwh, double *health)
{
    // A design capacity of 0 gives no ratio; writing an infinite or undefined
    // one would make the writer drop the whole answer.
    if (design_mwh <= 0 || full_mwh < 0) {
        return false;
    }
    *health = full_mwh * 100.0 / design_mwh;
    return true;
}

// The system's message for a device error, in a buffer of
// platform_message_size bytes: "system error N" when the system has none.
void device_error_message(std::uint32_t code, char *message);

// Fills readings. Returns false when the call's answer already stands in
// g_result_buf: no battery, no battery device, or a device error while the
// percentage is not known (the system's message then in g_last_error).
bool gather_battery_readings(battery_readings *readings);

#endif
