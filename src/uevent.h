// What a power supply's uevent text says. The kernel's power_supply class
// lists every POWER_SUPPLY_* property of a supply in one uevent file, so one
// read tells everything; this module splits that text into values and takes
// them as the record of the machine holds them. It is pure: the Linux
// platform reads the files.
#ifndef AMBREL_UEVENT_H
#define AMBREL_UEVENT_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "machine.h"
#include "platform.h"

// The properties looked for, by their names after POWER_SUPPLY_. Adding one
// is one line here; its place is then key("NAME"), which, as a constant,
// does not compile for a name that is not here.
inline constexpr std::string_view uevent_keys[] = {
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
    "VOLTAGE_MAX_DESIGN",
    "VOLTAGE_NOW",
    "POWER_NOW",
    "POWER_AVG",
    "CURRENT_NOW",
    "CURRENT_AVG",
    "CYCLE_COUNT",
    "TEMP",
    "TIME_TO_EMPTY_NOW",
    "TIME_TO_FULL_NOW",
    "CHARGE_CONTROL_START_THRESHOLD",
    "CHARGE_CONTROL_END_THRESHOLD",
    "MANUFACTURER",
    "MODEL_NAME",
    "SERIAL_NUMBER",
};
constexpr int uevent_key_count = sizeof uevent_keys / sizeof uevent_keys[0];
static_assert(uevent_key_count <= 64, "one bit of uevent_fields::given per key");

// A key's place in uevent_keys.
constexpr int key(std::string_view name)
{
    for (int k = 0; k < uevent_key_count; ++k) {
        if (uevent_keys[k] == name) return k;
    }
    throw "not a key of uevent_keys";   // in a constant expression: does not compile
}

// The values found: bit k of given says whether key k was, and only those
// spans are set. Values point into the text.
struct uevent_fields {
    std::uint64_t given;
    std::string_view values[uevent_key_count];
};

// Key k's value; empty when the text has none (test given to tell an empty
// value from none).
inline bool has_field(const uevent_fields &fields, int k)
{
    return (fields.given >> k & 1u) != 0;
}

// Key k's value as an integer: false when the text has none, or its value is
// not an optional '-' and then 1 to 18 decimal digits, and nothing else.
bool integer_field(const uevent_fields &fields, int k, std::int64_t *out);

// Splits a uevent text (KEY=value lines, any bytes) into the values of
// uevent_keys. The first of a repeated key counts. It writes a newline and
// NULs into the text's padding; the text itself stays as it is.
void parse_uevent(uevent_text &text, uevent_fields *fields);

// Before Linux 5.8 a supply's uevent has no TYPE line: its type is then only
// in the supply's type attribute file, which every kernel writes.
bool lacks_type(const uevent_fields &fields);

// Takes the text of a supply's type attribute ("Battery\n") as its type; the
// value points into text.
void take_type_attribute(const char *text, std::size_t length, uevent_fields *fields);

// A battery that powers the machine: type Battery or UPS, not a device's own
// (scope Device), and not reported absent.
bool is_system_battery(const uevent_fields &fields);

// A supply that powers the machine from outside (type Mains, Wireless or
// USB..., not a device's own) answers true, with *online known when its
// ONLINE reads 0, 1 or 2 (online fixed or programmable): 1 online, 0 not.
bool is_power_source(const uevent_fields &fields, reading *online);

// A system battery's facts, every member but id and error.
void facts_from_uevent(const uevent_fields &fields, battery_facts *battery);

#endif
