/*
 * Stands in for the system behind the platform_ calls, answering from the global g_script that
 * tests fill in by hand or through the script_ presets, and counting each call so tests can check
 * what was asked. Two device models share it: one device behind open_handle, served from the
 * top-level fields, and up to battery_count batteries reached by path through the listing and
 * platform_open_interface, each served from its own record once opened. The supply calls walk
 * parallel name, text and type arrays with a cursor. The watch calls run on a simulated clock that
 * only platform_watch_take moves.
 */
#include "scripted_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>


scripted_platform g_script;

void script_typical_laptop()
{
    // Starts from a fresh scripted_platform{}, so nothing from an earlier script carries over.
    g_script = scripted_platform{};
    scripted_platform &s = g_script;
    s.power_succeeds = true;
    s.power_writes = true;
    s.battery_flag = 0;
    s.battery_life_percent = 87;
    // platform_open_device hands this value back, and platform_device_io_control treats any call
    // on it as a call on this single device.
    s.open_handle = 0x1234;
    s.message = "Access is denied.\r\n";
    s.tag_succeeds = true;
    s.tag = 7;
    s.information_succeeds = true;
    // These are the sizes the io control reports as returned, kept apart from what it copies, so a
    // script can report an answer shorter or longer than the record.
    s.information_bytes = sizeof(battery_information_record);
    s.information.technology = 1;   // rechargeable
    std::memcpy(s.information.chemistry, "NiMH", 4);
    s.information.designed_capacity = 50000;
    s.information.full_charged_capacity = 42000;
    s.information.cycle_count = 123;
    s.status_succeeds = true;
    s.status_bytes = sizeof(battery_status_record);
    s.status.power_state = battery_discharging;
    s.status.voltage = 12500;
    s.status.rate = -8500;
}

void script_level_word(scripted_battery &battery, std::uint32_t level, std::uint32_t value)
{
    scripted_level &l = battery.levels[level];
    l.succeeds = true;
    l.bytes = sizeof value;
    std::memcpy(l.data, &value, sizeof value);
}

void script_level_text(scripted_battery &battery, std::uint32_t level, const char16_t *text, bool terminated)
{
    scripted_level &l = battery.levels[level];
    std::size_t units = 0;
    while (text[units] != 0) ++units;
    // Example: u"SMP" gives 3 units, or 4 with its terminator, so bytes is 8 in that case and 6
    // without.
    if (terminated) ++units;
    std::memset(l.data, 0, sizeof l.data);
    // The copy is clipped to data, but bytes below still reports the full length, so an overlong
    // text is reported longer than what is stored.
    std::memcpy(l.data, text, std::min(units * sizeof(char16_t), sizeof l.data));
    l.succeeds = true;
    l.bytes = static_cast<std::uint32_t>(units * sizeof(char16_t));
}

namespace {

// The units of a scripted battery's path before its NUL, read four at a
// time (its array holds 80, a multiple of four): the benchmarks list and
// open these paths on every call, and a unit at a time would weigh on the
// library's own times.
std::size_t path_units(const char16_t (&path)[80])
{
    // These constants drive the zero-lane test below. (word - ones) & ~word & highs is nonzero
    // exactly when one of the four 16-bit units is 0. For example, a unit 0x0061 gives 0x0060 &
    // 0xFF9E & 0x8000 = 0, while a unit 0x0000 gives 0xFFFF & 0xFFFF & 0x8000 = 0x8000.
    constexpr std::uint64_t ones = 0x0001000100010001u, highs = 0x8000800080008000u;
    for (std::size_t i = 0;; i += 4) {
        std::uint64_t word;
        std::memcpy(&word, path + i, sizeof word);
        if (((word - ones) & ~word & highs) != 0) {
            while (path[i] != 0) ++i;
            return i;
        }
        if (i + 4 == 80) return 79;   // no NUL: the listing stops short of the last unit
    }
}

void copy_path(char16_t (&to)[80], const char16_t *from)
{
    std::size_t i = 0;
    // Copies at most 79 units and always ends with a NUL, so a longer path is cut rather than
    // overrun.
    for (; from[i] != 0 && i + 1 < 80; ++i) to[i] = from[i];
    to[i] = 0;
}

void script_battery(scripted_battery &b, const char16_t *path, std::uint32_t tag)
{
    copy_path(b.path, path);
    b.tag_succeeds = true;
    b.tag = tag;
    b.information_succeeds = true;
    b.information_bytes = sizeof b.information;
    b.status_succeeds = true;
    b.status_bytes = sizeof b.status;
}

}  // namespace

void script_two_battery_laptop()
{
    g_script = scripted_platform{};
    scripted_platform &s = g_script;
    s.power_succeeds = true;
    s.power_writes = true;
    s.ac_line_status = 0;
    s.battery_flag = 0;
    s.battery_life_percent = 94;
    s.battery_life_time = 0xFFFFFFFFu;
    s.message = "Access is denied.\r\n";
    // Lets batteries[0] and [1] be listed and opened; calls on their handles go to their own
    // records, not to the single-device fields.
    s.battery_count = 2;

    scripted_battery &first = s.batteries[0];
    // platform_open_interface finds this battery by its path, and every information and status
    // query on it must carry the tag 7.
    script_battery(first, u"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", 7);
    first.information.technology = 1;
    std::memcpy(first.information.chemistry, "LION", 4);
    first.information.designed_capacity = 24000;
    first.information.full_charged_capacity = 22000;
    first.information.cycle_count = 120;
    first.status.power_state = battery_discharging;
    first.status.capacity = 18000;
    first.status.voltage = 12100;
    first.status.rate = -6000;
    script_level_word(first, battery_temperature_level, 3012);
    script_level_word(first, battery_estimated_time_level, 9900);
    script_level_text(first, battery_device_name_level, u"5B10W13930");
    script_level_text(first, battery_manufacture_name_level, u"SMP");
    script_level_text(first, battery_serial_number_level, u"1234");

    scripted_battery &second = s.batteries[1];
    script_battery(second, u"\\\\?\\acpi#pnp0c0a#2#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", 8);
    second.information.technology = 1;
    std::memcpy(second.information.chemistry, "Li-I", 4);
    second.information.designed_capacity = 48000;
    second.information.full_charged_capacity = 45000;
    second.information.cycle_count = 40;
    second.status.power_state = battery_power_on_line;
    second.status.capacity = 45000;
    second.status.voltage = 12900;
    second.status.rate = 0;
    script_level_word(second, battery_temperature_level, 2982);
    script_level_word(second, battery_estimated_time_level, battery_unknown_time);
    script_level_text(second, battery_device_name_level, u"01AV491");
    script_level_text(second, battery_manufacture_name_level, u"Sunwoda");
    script_level_text(second, battery_serial_number_level, u"5678");
}

// Writing and succeeding are scripted separately, so a call can fail after filling the record or
// succeed without touching it.
bool platform_get_power_status(power_status_record *status)
{
    ++g_script.power_calls;
    if (g_script.power_writes) {
        status->ac_line_status = g_script.ac_line_status;
        status->battery_flag = g_script.battery_flag;
        status->battery_life_percent = g_script.battery_life_percent;
        status->battery_life_time = g_script.battery_life_time;
    }
    return g_script.power_succeeds;
}

platform_handle platform_open_device(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t creation, std::uint32_t attributes)
{
    scripted_platform &s = g_script;
    ++s.open_calls;
    std::size_t i = 0;
    // Stops one unit short of open_path's size so the NUL always fits; a longer path is recorded
    // cut.
    for (; path[i] != 0 && i + 1 < sizeof s.open_path / sizeof s.open_path[0]; ++i) {
        s.open_path[i] = path[i];
    }
    s.open_path[i] = 0;
    s.open_access = access;
    s.open_share = share;
    s.open_creation = creation;
    s.open_attributes = attributes;
    // An invalid handle is still returned as scripted but is not counted as open, so no close is
    // expected for it.
    if (s.open_handle != platform_invalid_handle) {
        ++s.open_handles;
    }
    return s.open_handle;
}

std::uint32_t platform_last_error()
{
    ++g_script.last_error_calls;
    // platform_open_interface sets open_error on each failed open; otherwise it holds whatever the
    // script set.
    return g_script.open_error;
}

std::uint32_t platform_format_message(std::uint32_t code, char *buffer, std::uint32_t size)
{
    scripted_platform &s = g_script;
    ++s.message_calls;
    s.message_code = code;
    s.message_size = size;
    if (s.message == nullptr || size == 0) {
        return 0;
    }
    // Leaves room for the NUL: with a size of 8, "Access is denied.\r\n" becomes "Access " and 7
    // is returned.
    std::size_t length = std::min<std::size_t>(std::strlen(s.message), size - 1);
    std::memcpy(buffer, s.message, length);
    buffer[length] = '\0';
    // With message_call_fails set, the buffer is still written, but failure is reported by
    // returning 0.
    return s.message_call_fails ? 0 : static_cast<std::uint32_t>(length);
}

namespace {

bool battery_io_control(const scripted_battery &b, std::uint32_t control_code, const void *in, void *out,
                        std::uint32_t out_size, std::uint32_t *returned)
{
    switch (control_code) {
    case ioctl_battery_query_tag:
        if (!b.tag_succeeds) return false;
        // Copies only what fits in out_size, but always reports the full tag size as returned.
        std::memcpy(out, &b.tag, std::min<std::size_t>(out_size, sizeof b.tag));
        *returned = sizeof b.tag;
        return true;
    case ioctl_battery_query_information: {
        battery_query_information_record query;
        std::memcpy(&query, in, sizeof query);
        if (query.battery_tag != b.tag) return false;
        if (query.information_level == battery_information_level) {
            if (!b.information_succeeds) return false;
            std::memcpy(out, &b.information, std::min<std::size_t>(out_size, sizeof b.information));
            *returned = b.information_bytes;
            return true;
        }
        // Levels below 9, other than the information level, answer from levels when scripted to
        // succeed; returned is level.bytes, which can differ from what was copied.
        if (query.information_level >= 9 || !b.levels[query.information_level].succeeds) return false;
        const scripted_level &level = b.levels[query.information_level];
        std::memcpy(out, level.data, std::min<std::size_t>(out_size, sizeof level.data));
        *returned = level.bytes;
        return true;
    }
    case ioctl_battery_query_status: {
        battery_wait_status_record wait;
        std::memcpy(&wait, in, sizeof wait);
        if (!b.status_succeeds || wait.battery_tag != b.tag) return false;
        std::memcpy(out, &b.status, std::min<std::size_t>(out_size, sizeof b.status));
        *returned = b.status_bytes;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

bool platform_device_io_control(platform_handle device, std::uint32_t control_code, const void *in,
                                std::uint32_t in_size, void *out, std::uint32_t out_size,
                                std::uint32_t *returned)
{
    scripted_platform &s = g_script;
    // Only the first scripted_io_limit calls are recorded, but io_count keeps counting, so a count
    // above the limit shows calls that went unrecorded.
    if (s.io_count < scripted_io_limit) {
        scripted_io_call &call = s.io[s.io_count];
        call.device = device;
        call.control_code = control_code;
        call.in_size = in_size;
        call.out_size = out_size;
        std::memcpy(call.in, in, std::min<std::size_t>(in_size, sizeof call.in));
    }
    ++s.io_count;
    *returned = 0;
    // Battery handles count up from scripted_battery_handle(0), so the difference gives the index;
    // anything out of range, or equal to open_handle, goes to the single device.
    int battery = static_cast<int>(device - scripted_battery_handle(0));
    if (device != s.open_handle && battery >= 0 && battery < s.battery_count) {
        // A battery handle that is not open, or was closed, fails every call.
        if (!s.battery_open[battery]) return false;
        return battery_io_control(s.batteries[battery], control_code, in, out, out_size, returned);
    }
    // The single device answers without checking any tag or level in the input.
    switch (control_code) {
    case ioctl_battery_query_tag:
        if (!s.tag_succeeds) return false;
        std::memcpy(out, &s.tag, std::min<std::size_t>(out_size, sizeof s.tag));
        *returned = sizeof s.tag;
        return true;
    case ioctl_battery_query_information:
        if (!s.information_succeeds) return false;
        std::memcpy(out, &s.information, std::min<std::size_t>(out_size, sizeof s.information));
        *returned = s.information_bytes;
        return true;
    case ioctl_battery_query_status:
        if (!s.status_succeeds) return false;
        std::memcpy(out, &s.status, std::min<std::size_t>(out_size, sizeof s.status));
        *returned = s.status_bytes;
        return true;
    default:
        return false;
    }
}

void platform_close_device(platform_handle device)
{
    scripted_platform &s = g_script;
    ++s.close_calls;
    int battery = static_cast<int>(device - scripted_battery_handle(0));
    if (device != s.open_handle && battery >= 0 && battery < s.battery_count) {
        // Closing a battery that is not open counts as a bad close and changes nothing.
        if (!s.battery_open[battery]) {
            ++s.bad_closes;
            return;
        }
        s.battery_open[battery] = false;
        --s.open_handles;
        return;
    }
    // The single device may be closed only as many times as it was opened.
    if (device != s.open_handle || s.open_handles == 0) {
        ++s.bad_closes;
        return;
    }
    --s.open_handles;
}

// --- The battery device class ------------------------------------------------------

constexpr platform_device_list scripted_list = 0x5151;

platform_device_list platform_open_battery_list()
{
    scripted_platform &s = g_script;
    ++s.list_calls;
    if (s.battery_list_fails) return platform_invalid_device_list;
    ++s.open_lists;
    return scripted_list;
}

interface_answer platform_battery_interface(platform_device_list list, std::uint32_t index, char16_t *path,
                                            std::uint32_t capacity, std::uint32_t *units)
{
    scripted_platform &s = g_script;
    ++s.interface_calls;
    // A call on an unknown or closed list, or past the last battery, reads as the end of the list.
    if (list != scripted_list || s.open_lists == 0 || index >= static_cast<std::uint32_t>(s.battery_count)) {
        return interface_none_left;
    }
    const scripted_battery &b = s.batteries[index];
    // Any listing answer other than interface_listed is passed back as scripted, with no path
    // written.
    if (b.listing != interface_listed) return b.listing;
    // Clipped to capacity - 1 units for the NUL: a 60-unit path with a capacity of 40 gives 39
    // units.
    auto i = static_cast<std::uint32_t>(std::min<std::size_t>(path_units(b.path), capacity - 1));
    std::memcpy(path, b.path, i * sizeof path[0]);
    path[i] = 0;
    *units = i;
    return interface_listed;
}

void platform_close_battery_list(platform_device_list list)
{
    scripted_platform &s = g_script;
    if (list != scripted_list || s.open_lists == 0) {
        ++s.bad_list_closes;
        return;
    }
    --s.open_lists;
}

platform_handle platform_open_interface(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t creation, std::uint32_t attributes)
{
    scripted_platform &s = g_script;
    char16_t(*recorded)[80] = nullptr;
    // Paths are kept only for the first scripted_battery_limit opens, though interface_opens
    // counts them all; the flag fields keep only the last open's values.
    if (s.interface_opens < scripted_battery_limit) recorded = &s.interface_open_paths[s.interface_opens];
    ++s.interface_opens;
    s.interface_open_access = access;
    s.interface_open_share = share;
    s.interface_open_creation = creation;
    s.interface_open_attributes = attributes;
    for (int i = 0; i < s.battery_count; ++i) {
        // Compared up to the battery's NUL, which the caller's path
        // must have there too: a shorter one differs at or before its own.
        const scripted_battery &b = s.batteries[i];
        std::size_t units = path_units(b.path);
        // Example: with a battery path of 58 units, the caller's path must match those 58 units
        // and have its NUL at unit 58; a longer path fails the second test.
        if (std::memcmp(b.path, path, units * sizeof path[0]) != 0 || path[units] != 0) continue;
        if (recorded != nullptr) {
            std::memcpy(*recorded, b.path, units * sizeof path[0]);
            (*recorded)[units] = 0;
        }
        // A scripted open error fails the open and is left for platform_last_error to report.
        if (b.open_error != 0) {
            s.open_error = b.open_error;
            return platform_invalid_handle;
        }
        if (s.battery_open[i]) ++s.bad_closes;   // opened twice without a close
        s.battery_open[i] = true;
        ++s.open_handles;
        return scripted_battery_handle(i);
    }
    if (recorded != nullptr) copy_path(*recorded, path);
    s.open_error = 2;   // ERROR_FILE_NOT_FOUND
    return platform_invalid_handle;
}

// --- The power_supply class --------------------------------------------------------

bool platform_open_supply_list()
{
    scripted_platform &s = g_script;
    if (!s.has_supply_class) return false;
    ++s.supply_list_opens;
    s.supply_list_open = true;
    s.supply_at = 0;
    return true;
}

supply_answer platform_next_supply(supply_record *supply, std::uint32_t *error)
{
    scripted_platform &s = g_script;
    // Past the end of an open list, a nonzero supply_list_error turns the end into a failure with
    // that code; a closed list always just ends.
    if (!s.supply_list_open || s.supply_at >= s.supply_count) {
        if (s.supply_list_open && s.supply_list_error != 0) {
            *error = s.supply_list_error;
            return supply_answer::failed;
        }
        return supply_answer::none_left;
    }
    int i = s.supply_at++;
    // The name is cut to leave room for its NUL, and the uevent text is cut to
    // uevent_text_capacity bytes with no NUL added.
    std::size_t name_length = strnlen(s.supply_names[i], sizeof supply->name - 1);
    std::memcpy(supply->name, s.supply_names[i], name_length);
    supply->name[name_length] = '\0';
    supply->uevent.length = std::min(std::strlen(s.supply_texts[i]), uevent_text_capacity);
    std::memcpy(supply->uevent.bytes, s.supply_texts[i], supply->uevent.length);
    return supply_answer::listed;
}

bool platform_read_supply_type(const supply_record &, char *text, std::size_t capacity, std::size_t *length)
{
    scripted_platform &s = g_script;
    ++s.type_reads;
    // Answers for the supply next_supply returned last, whatever record is passed; before the
    // first supply, or with the list closed, it fails.
    const char *type = s.supply_at > 0 ? s.supply_types[s.supply_at - 1] : nullptr;
    if (!s.supply_list_open || type == nullptr) return false;
    *length = std::min(std::strlen(type), capacity);
    std::memcpy(text, type, *length);
    return true;
}

void platform_close_supply_list()
{
    g_script.supply_list_open = false;
}

// --- The system's announcements -------------------------------------------------------

struct platform_watch {
    int handle;
};

namespace {

platform_watch g_scripted_watch = {0x3c3c};

}  // namespace

platform_watch *platform_watch_open()
{
    scripted_platform &s = g_script;
    ++s.watch_opens;
    if (s.watch_open_fails) return nullptr;
    ++s.watches_open;
    s.wake_ms = -1;
    return &g_scripted_watch;
}

// Waits as a system would: until the next announcement, the wake-up, or the
// timeout, whichever comes first, moving the clock there; then takes in
// every announcement that has arrived by then.
watch_answer platform_watch_take(platform_watch *, int timeout_ms)
{
    scripted_platform &s = g_script;
    ++s.watch_takes;
    // Fails on exactly the take whose number, as counted by watch_takes, equals
    // watch_fails_at_take.
    if (s.watch_takes == s.watch_fails_at_take) return watch_answer::failed;
    std::int64_t until = timeout_ms >= 0 ? s.clock_ms + timeout_ms : -1;
    // Picks the earlier of two times, where a negative time means none at all.
    auto earlier = [](std::int64_t a, std::int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
    if (s.announcements_taken < s.announcement_count) {
        // An announcement that is already due is clamped to now, so the clock never goes back.
        until = earlier(until, std::max(s.clock_ms, s.announcements_ms[s.announcements_taken]));
    }
    if (s.wake_ms >= 0) until = earlier(until, std::max(s.clock_ms, s.wake_ms));
    if (until < 0) return watch_answer::failed;   // would wait for ever: the script has run out
    // Example: with the clock at 100, a timeout of 50, the next announcement at 120 and a wake-up
    // at 130, until is 120; the clock moves to 120, that announcement is taken, and announced is
    // returned.
    s.clock_ms = std::max(s.clock_ms, until);
    bool announced = false;
    // Takes every announcement due by the new time, so several arriving at once read as one
    // announced answer.
    while (s.announcements_taken < s.announcement_count && s.announcements_ms[s.announcements_taken] <= s.clock_ms) {
        ++s.announcements_taken;
        announced = true;
    }
    return announced ? watch_answer::announced : watch_answer::quiet;
}

void platform_watch_wake_at(platform_watch *, std::int64_t due_ms)
{
    g_script.wake_ms = due_ms;
}

std::intptr_t platform_watch_handle(const platform_watch *watch)
{
    return watch->handle;
}

void platform_watch_close(platform_watch *)
{
    // Nothing is released: only the count of open watches falls.
    --g_script.watches_open;
}

std::int64_t platform_clock_ms()
{
    // Time moves only through platform_watch_take, so the clock stands still between waits.
    return g_script.clock_ms;
}
