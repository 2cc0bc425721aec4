// The platform operations the gathering asks for, and the records that
// pass through them. Each operating system implements these functions in its
// own source file (platform_linux.cpp, ...), picked by the build; the tests
// link a scripted implementation instead.
//
// Two families of operations: the Windows battery interface (kernel32,
// setupapi and the battery class driver), one for one, with records laid out
// field for field like the platform's own (platform_win32.cpp checks that
// with static_assert); and the kernel's power_supply class, one uevent text
// per supply (the last section). Each platform answers the other family as a
// system without it would. The operations only list and read: what an answer
// means is the logic's.
#ifndef AMBREL_PLATFORM_H
#define AMBREL_PLATFORM_H

#include <cstddef>
#include <cstdint>

// --- Records -----------------------------------------------------------------

// SYSTEM_POWER_STATUS
struct power_status_record {
    std::uint8_t ac_line_status;
    std::uint8_t battery_flag;
    std::uint8_t battery_life_percent;
    std::uint8_t system_status_flag;
    std::uint32_t battery_life_time;
    std::uint32_t battery_full_life_time;
};
static_assert(sizeof(power_status_record) == 12, "SYSTEM_POWER_STATUS is 12 bytes");

// BATTERY_QUERY_INFORMATION
struct battery_query_information_record {
    std::uint32_t battery_tag;
    std::uint32_t information_level;
    std::int32_t at_rate;
};
static_assert(sizeof(battery_query_information_record) == 12, "BATTERY_QUERY_INFORMATION is 12 bytes");

// BATTERY_WAIT_STATUS
struct battery_wait_status_record {
    std::uint32_t battery_tag;
    std::uint32_t timeout;
    std::uint32_t power_state;
    std::uint32_t low_capacity;
    std::uint32_t high_capacity;
};
static_assert(sizeof(battery_wait_status_record) == 20, "BATTERY_WAIT_STATUS is 20 bytes");

// BATTERY_INFORMATION
struct battery_information_record {
    std::uint32_t capabilities;
    std::uint8_t technology;
    std::uint8_t reserved[3];
    std::uint8_t chemistry[4];
    std::uint32_t designed_capacity;
    std::uint32_t full_charged_capacity;
    std::uint32_t default_alert1;
    std::uint32_t default_alert2;
    std::uint32_t critical_bias;
    std::uint32_t cycle_count;
};
static_assert(sizeof(battery_information_record) == 36, "BATTERY_INFORMATION is 36 bytes");

// BATTERY_STATUS
struct battery_status_record {
    std::uint32_t power_state;
    std::uint32_t capacity;
    std::uint32_t voltage;
    std::int32_t rate;
};
static_assert(sizeof(battery_status_record) == 16, "BATTERY_STATUS is 16 bytes");

// --- Constants with the platform's values ------------------------------------

// The battery device's path, as the UTF-16 text CreateFileW takes.
constexpr char16_t battery_device_path[] = u"\\\\.\\BATTERY";

constexpr std::uint32_t access_generic_read = 0x80000000u;   // GENERIC_READ
constexpr std::uint32_t share_read = 0x00000001u;            // FILE_SHARE_READ
constexpr std::uint32_t creation_open_existing = 3;          // OPEN_EXISTING
constexpr std::uint32_t attribute_normal = 0x00000080u;      // FILE_ATTRIBUTE_NORMAL

// CTL_CODE(FILE_DEVICE_BATTERY, 0x10/0x11/0x13, METHOD_BUFFERED, FILE_READ_ACCESS)
constexpr std::uint32_t ioctl_battery_query_tag = 0x00294040u;
constexpr std::uint32_t ioctl_battery_query_information = 0x00294044u;
constexpr std::uint32_t ioctl_battery_query_status = 0x0029404Cu;

constexpr std::uint32_t battery_information_level = 0;       // BatteryInformation

constexpr std::uint32_t error_file_not_found = 2;            // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t error_path_not_found = 3;            // ERROR_PATH_NOT_FOUND

constexpr std::uint8_t battery_flag_no_battery = 128;        // BATTERY_FLAG_NO_BATTERY
constexpr std::uint32_t battery_capacity_relative = 0x40000000u;  // BATTERY_CAPACITY_RELATIVE
constexpr std::uint32_t battery_power_on_line = 0x1;         // BATTERY_POWER_ON_LINE
constexpr std::uint32_t battery_discharging = 0x2;           // BATTERY_DISCHARGING
constexpr std::uint32_t battery_charging = 0x4;              // BATTERY_CHARGING
constexpr std::uint32_t battery_unknown_capacity = 0xFFFFFFFFu;
constexpr std::uint32_t battery_unknown_voltage = 0xFFFFFFFFu;
constexpr std::int32_t battery_unknown_rate = INT32_MIN;     // 0x80000000

// A device handle: the platform's handle value, or platform_invalid_handle.
using platform_handle = std::intptr_t;
constexpr platform_handle platform_invalid_handle = -1;      // INVALID_HANDLE_VALUE


// --- Operations (one per system call) ----------------------------------------

// GetSystemPowerStatus: fills *status; true on success.
bool platform_get_power_status(power_status_record *status);

// CreateFileW: opens the device at path; platform_invalid_handle on failure.
platform_handle platform_open_device(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t creation, std::uint32_t attributes);

// GetLastError, right after a failed open.
std::uint32_t platform_last_error();

// The system's message for an error code (FormatMessageA from the system's
// table; strerror on Linux): writes it into buffer (at most size bytes,
// terminated when any text is written) and returns its length, 0 when there
// is none.
std::uint32_t platform_format_message(std::uint32_t code, char *buffer, std::uint32_t size);

// DeviceIoControl without overlap: true on success, *returned the bytes written.
bool platform_device_io_control(platform_handle device, std::uint32_t control_code, const void *in,
                                std::uint32_t in_size, void *out, std::uint32_t out_size,
                                std::uint32_t *returned);

// CloseHandle.
void platform_close_device(platform_handle device);

// --- Every battery of the battery device class ---------------------------------

// IOCTL_BATTERY_QUERY_INFORMATION levels beyond BatteryInformation.
constexpr std::uint32_t battery_temperature_level = 2;       // BatteryTemperature: ULONG, tenths of a kelvin
constexpr std::uint32_t battery_estimated_time_level = 3;    // BatteryEstimatedTime: ULONG seconds
constexpr std::uint32_t battery_device_name_level = 4;       // BatteryDeviceName: UTF-16 text
constexpr std::uint32_t battery_manufacture_name_level = 6;  // BatteryManufactureName: UTF-16 text
constexpr std::uint32_t battery_serial_number_level = 8;     // BatterySerialNumber: UTF-16 text
constexpr std::uint32_t battery_unknown_time = 0xFFFFFFFFu;  // BATTERY_UNKNOWN_TIME

constexpr std::uint8_t ac_line_offline = 0;                  // SYSTEM_POWER_STATUS.ACLineStatus
constexpr std::uint8_t ac_line_online = 1;

// A device information list: the platform's handle value, or
// platform_invalid_device_list.
using platform_device_list = std::intptr_t;
constexpr platform_device_list platform_invalid_device_list = -1;   // INVALID_HANDLE_VALUE

// SetupDiGetClassDevsW: the present interfaces of the battery device class.
platform_device_list platform_open_battery_list();

enum interface_answer {
    interface_listed,       // path holds the interface's device path
    interface_none_left,    // no interface at this index or after it
    interface_unreadable,   // the interface has no path that fits (passed over)
};

// The room a battery interface's device path is given: device paths are far
// shorter (a device instance id is at most 200 characters).
constexpr std::uint32_t interface_path_capacity = 512;

// SetupDiEnumDeviceInterfaces and SetupDiGetDeviceInterfaceDetailW: the
// device path of the interface at index, in path (capacity units, at most
// interface_path_capacity, always terminated when listed), and in *units its
// length before the NUL. It allocates nothing.
interface_answer platform_battery_interface(platform_device_list list, std::uint32_t index, char16_t *path,
                                            std::uint32_t capacity, std::uint32_t *units);

// SetupDiDestroyDeviceInfoList.
void platform_close_battery_list(platform_device_list list);

// CreateFileW on a battery interface's path, nothing else (the status call's
// open falls back from "\\.\BATTERY" to an interface; this one does not).
platform_handle platform_open_interface(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t creation, std::uint32_t attributes);

// --- The kernel's power_supply class -------------------------------------------

constexpr std::size_t supply_name_capacity = 256;    // NAME_MAX and its NUL
constexpr std::size_t supply_type_capacity = 32;     // the longest type the kernel writes is 10 bytes

// A supply's uevent text as read, in a buffer with room after it: the parse
// finds line ends sixteen bytes at a time, and writes a newline and NULs
// after the text so that it may.
constexpr std::size_t uevent_text_capacity = 4096;   // sysfs attribute files hold at most one page
constexpr std::size_t uevent_text_padding = 32;
struct uevent_text {
    char bytes[uevent_text_capacity + uevent_text_padding];   // not terminated; a line cut at the end is dropped
    std::size_t length;                                       // at most uevent_text_capacity
};

// One power supply: its folder name and its uevent text.
struct supply_record {
    char name[supply_name_capacity];   // NUL-terminated
    uevent_text uevent;
};

// Starts listing the power supplies. false on a system without the
// power_supply class, whose batteries are reached through the battery device
// class instead.
bool platform_open_supply_list();

enum class supply_answer {
    listed,      // *supply holds the next supply, its uevent read once
    none_left,
    failed,      // the folder could not be listed: *error holds the system's code
};

// The next supply in listing order (no order promised). A supply whose
// uevent cannot be read is passed over; a folder that does not exist lists
// nothing.
supply_answer platform_next_supply(supply_record *supply, std::uint32_t *error);

// The type attribute file of the supply platform_next_supply gave last, read
// once into text (capacity bytes, not terminated); false when it cannot be read.
bool platform_read_supply_type(const supply_record &supply, char *text, std::size_t capacity, std::size_t *length);

void platform_close_supply_list();

// --- The system's announcements of power changes --------------------------------

// What a platform listens with (Linux: the kernel's device events; Windows:
// power setting notifications), in memory of its own.
struct platform_watch;

// Starts listening; nullptr when the announcements cannot be heard (a
// sandbox that refuses the socket) or there is no memory.
platform_watch *platform_watch_open();

enum class watch_answer {
    announced,   // a power change was announced, or announcements were lost (one may have been)
    quiet,       // none by the time the wait ended
    failed,      // the listening broke and cannot go on
};

// Waits up to timeout_ms (0: not at all; -1: no limit) until something is
// pending, and takes in all that is: announcements of anything but power
// changes are ignored, and so is the wake-up platform_watch_wake_at set.
watch_answer platform_watch_take(platform_watch *watch, int timeout_ms);

// Makes the handle ready, and a take return, at due_ms on platform_clock_ms
// (-1: never), so that a host waiting on the handle wakes when a burst of
// announcements has settled.
void platform_watch_wake_at(platform_watch *watch, std::int64_t due_ms);

// What a host's event loop waits on: a file descriptor that polls readable,
// or a waitable HANDLE that is signalled, while something is pending.
std::intptr_t platform_watch_handle(const platform_watch *watch);

void platform_watch_close(platform_watch *watch);

// Milliseconds on a clock that only moves forward.
std::int64_t platform_clock_ms();

#endif
