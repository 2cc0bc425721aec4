// What a power supply's uevent text means. The kernel's power_supply class
// lists every POWER_SUPPLY_* property of a supply in one uevent file, so one
// read tells everything; this module turns that text into values. It is pure:
// the Linux platform reads the files, and both calls interpret them here.
#ifndef AMBREL_UEVENT_H
#define AMBREL_UEVENT_H

#include <cstddef>
#include <cstdint>

#include "platform.h"
#include "power.h"

// A POWER_SUPPLY_* value inside a uevent text; not null-terminated.
struct uevent_value {
    const char *data;
    std::size_t length;
    bool given;
};

// Where a value lies in the text.
struct uevent_span {
    const char *data;
    std::size_t length;
};

enum uevent_key {
    key_type,
    key_scope,
    key_present,
    key_online,
    key_status,
    key_capacity,
    key_technology,
    key_energy_full_design,
    key_energy_full,
    key_energy_now,
    key_charge_full_design,
    key_charge_full,
    key_charge_now,
    key_voltage_min_design,
    key_voltage_now,
    key_power_now,
    key_current_now,
    key_cycle_count,
    key_temp,
    key_time_to_empty_now,
    key_time_to_full_now,
    key_charge_control_end_threshold,
    key_manufacturer,
    key_model_name,
    key_serial_number,
    uevent_key_count
};

// The values found: bit k of given says whether key k was, and only those
// spans are set (so that a parse clears one word, not every span).
struct uevent_fields {
    std::uint32_t given;
    uevent_span spans[uevent_key_count];
};
static_assert(uevent_key_count <= 32, "one bit of given per key");

// Key k's value; not given when the text has none.
inline uevent_value field(const uevent_fields &fields, uevent_key k)
{
    bool given = (fields.given >> k & 1u) != 0;
    return given ? uevent_value{fields.spans[k].data, fields.spans[k].length, true} : uevent_value{nullptr, 0, false};
}

// Key k's value as an integer: false when the text has none, or its value is
// not an optional '-' and then 1 to 18 digits, and nothing else. Read when
// asked, as few values are: the text's buffer must still hold the text.
bool integer_field(const uevent_fields &fields, uevent_key k, std::int64_t *out);

// Splits a uevent text (KEY=value lines, any bytes) into the values ambrel
// uses. Values point into text; the first of a repeated key counts. Only
// the first supply_text_capacity bytes are read: sysfs writes no more. The
// text's buffer holds supply_text_padding bytes more after them, which the
// parse overwrites; the text itself stays as it is.
void parse_uevent(char *text, std::size_t length, uevent_fields *fields);

// Before Linux 5.8 a supply's uevent has no TYPE line: its type is then only
// in the supply's type attribute file, which every kernel writes.
bool lacks_type(const uevent_fields &fields);

// Takes the text of a supply's type attribute ("Battery\n") as its type; the
// value points into text.
void take_type_attribute(const char *text, std::size_t length, uevent_fields *fields);

// A battery that powers the machine: type Battery or UPS, not a device's own
// (scope Device), and not reported absent.
bool is_system_battery(const uevent_fields &fields);

// The answers Windows would give for this battery, which is how the status
// call sees a Linux battery.
void power_status_from_uevent(const uevent_fields &fields, power_status_record *power);
void information_from_uevent(const uevent_fields &fields, battery_information_record *info);
void status_from_uevent(const uevent_fields &fields, battery_status_record *status);

// The power picture's view. A supply that powers the machine from outside
// (type Mains, Wireless or USB..., not a device's own) answers true, with
// *online known when its ONLINE reads 0, 1 or 2 (online fixed or
// programmable).
bool power_source_from_uevent(const uevent_fields &fields, reading *online);

// A system battery's entry, every member but id.
void battery_from_uevent(const uevent_fields &fields, battery_entry *battery);

#endif
