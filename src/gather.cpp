#include "gather.h"

#include <cstdio>
#include <cstring>

#include "platform.h"
#include "rules.h"
#include "uevent.h"

namespace {

void clear_machine(machine_record *m)
{
    m->system_summary = false;
    m->system_percent = m->system_time_to_empty_s = m->ac_online = reading{};
    m->system_says_no_battery = false;
    m->cannot_ask = false;
    m->error_code = 0;
    m->error_message[0] = '\0';
    m->battery_count = 0;
}

// --- The battery device class --------------------------------------------------------

// Interfaces asked for at most, listed or passed over: a bound on a device
// list that never says "no more".
constexpr std::uint32_t interface_index_limit = 256;

// Room for a text level: 255 UTF-16 units and a NUL, far beyond the 63
// bytes kept.
constexpr std::size_t text_level_units = 256;

// What one battery's device answered; a query that failed, or answered too
// little, is not known. Only the flags and counts start cleared: a record or
// text is read only where they say it was answered.
struct device_answers {
    bool tag_known = false;
    bool information_known = false;
    battery_information_record information;
    bool status_known = false;
    battery_status_record status;
    bool temperature_known = false;
    std::uint32_t temperature_dk = 0;        // tenths of a kelvin
    bool estimated_time_known = false;
    std::uint32_t estimated_time_s = 0;
    char16_t device_name[text_level_units];  // each text: units as returned, not terminated
    std::size_t device_name_units = 0;
    char16_t manufacturer[text_level_units];
    std::size_t manufacturer_units = 0;
    char16_t serial[text_level_units];
    std::size_t serial_units = 0;
};

// The battery class driver's queries, each asked at once (no waiting) with
// the battery's tag.
std::uint32_t query_tag(platform_handle device)
{
    std::uint32_t wait_ms = 0;   // answer at once; do not wait for a battery to arrive
    std::uint32_t tag = 0;
    std::uint32_t returned = 0;
    if (!platform_device_io_control(device, ioctl_battery_query_tag, &wait_ms, sizeof wait_ms, &tag, sizeof tag,
                                    &returned)) {
        return 0;
    }
    return tag;
}

bool query_information(platform_handle device, std::uint32_t tag, std::uint32_t level, void *out, std::uint32_t size,
                       std::uint32_t *returned)
{
    battery_query_information_record query{};
    query.battery_tag = tag;
    query.information_level = level;
    query.at_rate = 0;
    *returned = 0;
    return platform_device_io_control(device, ioctl_battery_query_information, &query, sizeof query, out, size,
                                      returned);
}

// A record counts only when all of it came back.
template <typename record>
bool query_record(platform_handle device, std::uint32_t tag, std::uint32_t level, record *out)
{
    std::uint32_t returned;
    return query_information(device, tag, level, out, sizeof *out, &returned) && returned >= sizeof *out;
}

bool query_status(platform_handle device, std::uint32_t tag, battery_status_record *status)
{
    battery_wait_status_record wait{};
    wait.battery_tag = tag;   // timeout 0: answer at once
    std::uint32_t returned = 0;
    return platform_device_io_control(device, ioctl_battery_query_status, &wait, sizeof wait, status,
                                      sizeof *status, &returned) &&
           returned >= sizeof *status;
}

std::size_t query_text(platform_handle device, std::uint32_t tag, std::uint32_t level, char16_t *units)
{
    std::uint32_t returned;
    constexpr std::uint32_t size = text_level_units * sizeof(char16_t);
    if (!query_information(device, tag, level, units, size, &returned)) {
        return 0;
    }
    // A device that claims more than the buffer held is taken at the buffer.
    return (returned < size ? returned : size) / sizeof(char16_t);
}

enum class queries { status_call, all };

// The tag first, then every query once with it; each stands alone. The
// status call asks only for the information and the status.
void ask_device(platform_handle device, queries which, device_answers *a)
{
    std::uint32_t tag = query_tag(device);
    a->tag_known = tag != 0;
    if (!a->tag_known) {
        return;
    }
    a->information_known = query_record(device, tag, battery_information_level, &a->information);
    a->status_known = query_status(device, tag, &a->status);
    if (which == queries::status_call) {
        return;
    }
    a->temperature_known = query_record(device, tag, battery_temperature_level, &a->temperature_dk);
    a->estimated_time_known = query_record(device, tag, battery_estimated_time_level, &a->estimated_time_s);
    a->device_name_units = query_text(device, tag, battery_device_name_level, a->device_name);
    a->manufacturer_units = query_text(device, tag, battery_manufacture_name_level, a->manufacturer);
    a->serial_units = query_text(device, tag, battery_serial_number_level, a->serial);
}

// A 32-bit value the driver gives, not known when it is the driver's marker.
reading unless_marker(std::uint32_t value, std::uint32_t marker)
{
    return value != marker ? known_reading(value) : reading{};
}

// Device values are carried bit for bit: 0x80000000 and above read negative.
std::int32_t as_signed(std::uint32_t value)
{
    std::int32_t result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

reading times_thousand(reading value)
{
    return value.known ? known_reading(value.value * 1000) : value;
}

reported_state reported_state_of(std::uint32_t power_state)
{
    if (power_state & battery_charging) return reported_state::charging;
    if (power_state & battery_discharging) return reported_state::discharging;
    if (power_state & battery_power_on_line) return reported_state::on_line;
    return reported_state::neither;
}

void facts_from_device(const device_answers &a, battery_facts *b)
{
    if (!a.tag_known) {
        return;
    }
    b->answered = a.information_known || a.status_known;
    if (a.information_known) {
        const battery_information_record &info = a.information;
        b->chemistry = chemistry_name(reinterpret_cast<const char *>(info.chemistry), sizeof info.chemistry,
                                      chemistry_words::windows_code);
        // Some UPS and virtual batteries count capacity in units of their
        // own, and their rate in those units per hour.
        b->relative_units = (info.capabilities & battery_capacity_relative) != 0;
        b->energy_full_uwh = times_thousand(unless_marker(info.full_charged_capacity, battery_unknown_capacity));
        b->energy_design_uwh = times_thousand(unless_marker(info.designed_capacity, battery_unknown_capacity));
        if (info.cycle_count != 0xFFFFFFFFu) {
            b->cycles = known_reading(as_signed(info.cycle_count));
        }
    }
    if (a.status_known) {
        const battery_status_record &status = a.status;
        b->reported = reported_state_of(status.power_state);
        b->energy_now_uwh = times_thousand(unless_marker(status.capacity, battery_unknown_capacity));
        b->voltage_now_uv = status.voltage != battery_unknown_voltage
                                ? known_reading(std::int64_t{as_signed(status.voltage)} * 1000)
                                : reading{};
        b->rate_mw = status.rate != battery_unknown_rate ? known_reading(status.rate) : reading{};
    }
    if (a.temperature_known && a.temperature_dk != 0) {   // 0: not supported
        b->temperature_dc = known_reading(std::int64_t{a.temperature_dk} - 2732);
    }
    if (a.estimated_time_known) {
        b->time_to_empty_s = unless_marker(a.estimated_time_s, battery_unknown_time);
    }
    device_text_utf16(a.manufacturer, a.manufacturer_units, b->manufacturer);
    device_text_utf16(a.device_name, a.device_name_units, b->model);
    device_text_utf16(a.serial, a.serial_units, b->serial);
}

// GetSystemPowerStatus once: whether on mains, and the system's own
// percentage and time left, unless it says there is no battery.
void take_system_summary(machine_record *m)
{
    m->system_summary = true;
    power_status_record power{};
    // A failed call leaves nothing to believe: no percentage (not a charge of
    // 0 %), and no "no battery" either.
    if (!platform_get_power_status(&power)) {
        return;
    }
    if (power.ac_line_status == ac_line_online || power.ac_line_status == ac_line_offline) {
        m->ac_online = known_reading(power.ac_line_status == ac_line_online);
    }
    // The whole byte: 255 (unknown) and flags beside 128 are no such answer.
    if (power.battery_flag == battery_flag_no_battery) {
        m->system_says_no_battery = true;
        return;
    }
    if (power.battery_life_percent <= 100) {
        m->system_percent = known_reading(power.battery_life_percent);
    }
    m->system_time_to_empty_s = unless_marker(power.battery_life_time, battery_unknown_time);
}

void read_battery_interface(const char16_t *path, battery_facts *b)
{
    platform_handle device =
        platform_open_interface(path, access_generic_read, share_read, creation_open_existing, attribute_normal);
    if (device == platform_invalid_handle) {
        char message[system_message_capacity];
        device_error_message(platform_last_error(), message);
        copy_as_utf8(message, std::strlen(message), b->error, sizeof b->error);
        return;
    }
    device_answers answers;
    ask_device(device, queries::all, &answers);
    platform_close_device(device);
    facts_from_device(answers, b);
}

// Every present interface of the battery device class, opened, asked and
// closed in turn.
void gather_battery_class(machine_record *m)
{
    take_system_summary(m);
    if (m->system_says_no_battery) {
        return;
    }
    platform_device_list list = platform_open_battery_list();
    if (list == platform_invalid_device_list) {
        return;
    }
    char16_t path[interface_path_capacity];
    for (std::uint32_t index = 0; index < interface_index_limit && m->battery_count < max_listed_batteries; ++index) {
        std::uint32_t units = 0;
        interface_answer answer = platform_battery_interface(list, index, path, interface_path_capacity, &units);
        if (answer == interface_none_left) {
            break;
        }
        if (answer == interface_unreadable) {
            continue;
        }
        units = units < interface_path_capacity ? units : interface_path_capacity - 1;
        path[units] = 0;   // the path is what the platform says it is, and ends there
        battery_facts &b = m->batteries[m->battery_count++];
        clear_battery_facts(&b);
        read_battery_interface(path, &b);
        copy_utf16_as_utf8(path, units, b.id, sizeof b.id);
    }
    platform_close_battery_list(list);
}

// The status call's one battery, behind "\\.\BATTERY".
void gather_battery_device(machine_record *m)
{
    take_system_summary(m);
    if (m->system_says_no_battery) {
        return;
    }
    platform_handle device = platform_open_device(battery_device_path, access_generic_read, share_read,
                                                  creation_open_existing, attribute_normal);
    if (device == platform_invalid_handle) {
        std::uint32_t code = platform_last_error();
        if (code == error_file_not_found || code == error_path_not_found) {
            return;   // no battery device: no battery
        }
        m->cannot_ask = true;
        m->error_code = code;
        if (!m->system_percent.known) {
            device_error_message(code, m->error_message);
        }
        return;
    }
    battery_facts &b = m->batteries[m->battery_count++];
    clear_battery_facts(&b);
    device_answers answers;
    ask_device(device, queries::status_call, &answers);
    platform_close_device(device);
    facts_from_device(answers, &b);
}

// --- The power_supply class ------------------------------------------------------------

// One listing, one read of each supply's uevent, and of its type file where
// the uevent lacks the type (before Linux 5.8). Batteries are kept in name
// order (byte order), the first max_listed_batteries of them.
void gather_supplies(machine_record *m)
{
    supply_record supply;
    char type[supply_type_capacity];
    char names[max_listed_batteries][supply_name_capacity];
    bool source_listed = false;
    bool online = false;
    for (;;) {
        std::uint32_t error = 0;
        supply_answer answer = platform_next_supply(&supply, &error);
        if (answer == supply_answer::failed) {
            m->cannot_ask = true;
            m->error_code = error;
        }
        if (answer != supply_answer::listed) {
            break;
        }
        uevent_fields fields;
        parse_uevent(supply.uevent, &fields);
        std::size_t type_length;
        if (lacks_type(fields) && platform_read_supply_type(supply, type, sizeof type, &type_length)) {
            take_type_attribute(type, type_length, &fields);
        }
        reading source_online;
        if (is_power_source(fields, &source_online) && source_online.known) {
            source_listed = true;
            online = online || source_online.value != 0;
        }
        if (!is_system_battery(fields)) {
            continue;
        }
        int at = m->battery_count;
        while (at > 0 && std::strcmp(supply.name, names[at - 1]) < 0) {
            --at;
        }
        if (at == max_listed_batteries) {
            continue;   // named after the first sixteen
        }
        int kept = m->battery_count < max_listed_batteries ? m->battery_count : max_listed_batteries - 1;
        if (kept > at) {   // listed out of order: make room
            std::memmove(&m->batteries[at + 1], &m->batteries[at], static_cast<std::size_t>(kept - at) * sizeof m->batteries[0]);
            std::memmove(names[at + 1], names[at], static_cast<std::size_t>(kept - at) * sizeof names[0]);
        }
        m->battery_count = kept + 1;
        std::memcpy(names[at], supply.name, sizeof names[at]);
        battery_facts &b = m->batteries[at];
        clear_battery_facts(&b);
        facts_from_uevent(fields, &b);
        copy_as_utf8(supply.name, strnlen(supply.name, sizeof supply.name), b.id, sizeof b.id);
    }
    platform_close_supply_list();
    if (source_listed) {
        m->ac_online = known_reading(online);
    }
    // The error is told only where no battery was listed despite it.
    if (m->cannot_ask && m->battery_count == 0) {
        device_error_message(m->error_code, m->error_message);
    }
}

}  // namespace

void clear_battery_facts(battery_facts *b)
{
    b->id[0] = '\0';
    b->error[0] = '\0';
    b->answered = false;
    b->reported = reported_state::unknown;
    b->capacity_pct = b->energy_now_uwh = b->energy_full_uwh = b->energy_design_uwh = b->charge_now_uah =
        b->charge_full_uah = b->charge_design_uah = b->voltage_design_uv = b->voltage_now_uv = b->rate_mw =
            b->power_uw = b->current_ua = b->cycles = b->temperature_dc = b->time_to_empty_s = b->time_to_full_s =
                b->charge_limit_pct = reading{};
    b->relative_units = false;
    b->chemistry = nullptr;
    b->manufacturer[0] = b->model[0] = b->serial[0] = '\0';
}

void device_error_message(std::uint32_t code, char *message)
{
    // A message call that returns 0 has failed, whatever it left in the
    // buffer (a cut text, say). A code without text still gets a message, so
    // that the caller always learns it.
    std::memset(message, 0, system_message_capacity);
    std::uint32_t length = platform_format_message(code, message, system_message_capacity);
    message[system_message_capacity - 1] = '\0';
    if (length == 0 || message[0] == '\0') {
        std::snprintf(message, system_message_capacity, "system error %lu", static_cast<unsigned long>(code));
    }
}

void gather_machine(machine_record *m)
{
    clear_machine(m);
    if (platform_open_supply_list()) {
        gather_supplies(m);
    } else {
        gather_battery_class(m);
    }
}

void gather_status_machine(machine_record *m)
{
    clear_machine(m);
    if (platform_open_supply_list()) {
        gather_supplies(m);
    } else {
        gather_battery_device(m);
    }
}
