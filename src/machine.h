// The record of the machine: what the system gave, before any rule decides
// what it means. Each platform's gathering fills it (gather.cpp); the rules
// turn it into the readings both answers use (readings.cpp). Values are kept
// in the units the system counts in, each with whether it was given; a marker
// the system uses for "not known" is not a value.
#ifndef AMBREL_MACHINE_H
#define AMBREL_MACHINE_H

#include <cstddef>
#include <cstdint>

#include "device_text.h"

// A value the system gave, or one it did not give.
struct reading {
    bool known;
    std::int64_t value;
};

constexpr reading known_reading(std::int64_t value)
{
    return {true, value};
}

// At most this many batteries are listed; the answers are over those listed.
constexpr int max_listed_batteries = 16;
constexpr std::size_t battery_id_capacity = 256;      // 255 bytes of UTF-8 and a NUL
constexpr std::size_t battery_error_capacity = 384;   // a 127-byte message, each byte possibly U+FFFD
constexpr std::size_t system_message_capacity = 128;  // the room a system message is formatted into

// What a battery says of its direction, in its own words.
enum class reported_state : std::uint8_t {
    unknown,        // it does not say (Linux: STATUS Unknown, or no STATUS)
    charging,
    discharging,
    full,
    not_charging,
    on_line,        // Windows: on mains, neither charging nor discharging
    neither,        // Windows: none of charging, discharging and on mains
};

// One system battery, as the system described it.
struct battery_facts {
    char id[battery_id_capacity];         // Linux: the supply's folder; Windows: the interface's device path
    char error[battery_error_capacity];   // the system's message when the battery could not be asked
    bool answered;                        // it told anything at all (Linux: its uevent was read)
    reported_state reported;
    reading capacity_pct;                 // the battery's own percentage (Linux: CAPACITY), any value
    // Energies in µWh (Windows' mWh times 1000); with relative_units, in the
    // battery's own units times 1000, good for a ratio only.
    reading energy_now_uwh, energy_full_uwh, energy_design_uwh;
    bool relative_units;
    reading charge_now_uah, charge_full_uah, charge_design_uah;
    reading voltage_design_uv;            // Linux: VOLTAGE_MIN_DESIGN
    reading voltage_now_uv;
    reading rate_mw;                      // Windows: the rate the system signs itself
    reading power_uw, current_ua;         // Linux: as the driver gives them, whichever sign it uses
    reading cycles;
    reading temperature_dc;               // tenths of a degree Celsius
    reading time_to_empty_s, time_to_full_s;   // the device's own estimates
    reading charge_limit_pct;
    const char *chemistry;                // a name from chemistry.h, or nullptr
    char manufacturer[device_text_capacity];   // empty when not given
    char model[device_text_capacity];
    char serial[device_text_capacity];
};

struct machine_record {
    // The system's own summary of its batteries, which Windows keeps
    // (GetSystemPowerStatus) and Linux does not.
    bool system_summary;
    reading system_percent;
    reading system_time_to_empty_s;
    bool system_says_no_battery;
    reading ac_online;                    // 1 on mains, 0 not
    // The batteries could not be listed, or the battery device not opened:
    // the system's code, and its message where it is to be told.
    bool cannot_ask;
    std::uint32_t error_code;
    char error_message[system_message_capacity];
    int battery_count;
    battery_facts batteries[max_listed_batteries];
};

#endif
