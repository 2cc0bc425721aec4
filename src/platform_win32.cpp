// The platform operations over kernel32 and the battery class driver. The
// records pass through unchanged: ours are laid out like the SDK's, which is
// checked here at compile time.
#include "platform.h"

#include <windows.h>

#include <setupapi.h>
#include <batclass.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// --- Our records against the platform's ------------------------------------------

#define SAME_FIELD(ours, field, theirs, their_field)                                 \
    static_assert(offsetof(ours, field) == offsetof(theirs, their_field) &&           \
                      sizeof(ours::field) == sizeof(theirs::their_field),             \
                  #ours "." #field " matches " #theirs "." #their_field)

static_assert(sizeof(power_status_record) == sizeof(SYSTEM_POWER_STATUS), "SYSTEM_POWER_STATUS size");
SAME_FIELD(power_status_record, battery_flag, SYSTEM_POWER_STATUS, BatteryFlag);
SAME_FIELD(power_status_record, battery_life_percent, SYSTEM_POWER_STATUS, BatteryLifePercent);
SAME_FIELD(power_status_record, ac_line_status, SYSTEM_POWER_STATUS, ACLineStatus);
SAME_FIELD(power_status_record, battery_life_time, SYSTEM_POWER_STATUS, BatteryLifeTime);

static_assert(sizeof(battery_query_information_record) == sizeof(BATTERY_QUERY_INFORMATION), "query size");
SAME_FIELD(battery_query_information_record, battery_tag, BATTERY_QUERY_INFORMATION, BatteryTag);
SAME_FIELD(battery_query_information_record, information_level, BATTERY_QUERY_INFORMATION, InformationLevel);
SAME_FIELD(battery_query_information_record, at_rate, BATTERY_QUERY_INFORMATION, AtRate);

static_assert(sizeof(battery_wait_status_record) == sizeof(BATTERY_WAIT_STATUS), "wait status size");
SAME_FIELD(battery_wait_status_record, battery_tag, BATTERY_WAIT_STATUS, BatteryTag);
SAME_FIELD(battery_wait_status_record, timeout, BATTERY_WAIT_STATUS, Timeout);
SAME_FIELD(battery_wait_status_record, high_capacity, BATTERY_WAIT_STATUS, HighCapacity);

static_assert(sizeof(battery_information_record) == sizeof(BATTERY_INFORMATION), "information size");
SAME_FIELD(battery_information_record, capabilities, BATTERY_INFORMATION, Capabilities);
SAME_FIELD(battery_information_record, technology, BATTERY_INFORMATION, Technology);
SAME_FIELD(battery_information_record, chemistry, BATTERY_INFORMATION, Chemistry);
SAME_FIELD(battery_information_record, designed_capacity, BATTERY_INFORMATION, DesignedCapacity);
SAME_FIELD(battery_information_record, full_charged_capacity, BATTERY_INFORMATION, FullChargedCapacity);
SAME_FIELD(battery_information_record, cycle_count, BATTERY_INFORMATION, CycleCount);

static_assert(sizeof(battery_status_record) == sizeof(BATTERY_STATUS), "status size");
SAME_FIELD(battery_status_record, power_state, BATTERY_STATUS, PowerState);
SAME_FIELD(battery_status_record, capacity, BATTERY_STATUS, Capacity);
SAME_FIELD(battery_status_record, voltage, BATTERY_STATUS, Voltage);
SAME_FIELD(battery_status_record, rate, BATTERY_STATUS, Rate);

static_assert(ioctl_battery_query_tag == IOCTL_BATTERY_QUERY_TAG, "IOCTL_BATTERY_QUERY_TAG");
static_assert(ioctl_battery_query_information == IOCTL_BATTERY_QUERY_INFORMATION, "IOCTL_BATTERY_QUERY_INFORMATION");
static_assert(ioctl_battery_query_status == IOCTL_BATTERY_QUERY_STATUS, "IOCTL_BATTERY_QUERY_STATUS");
static_assert(access_generic_read == GENERIC_READ && share_read == FILE_SHARE_READ &&
                  creation_open_existing == OPEN_EXISTING && attribute_normal == FILE_ATTRIBUTE_NORMAL,
              "CreateFileW arguments");
static_assert(error_file_not_found == ERROR_FILE_NOT_FOUND && error_path_not_found == ERROR_PATH_NOT_FOUND,
              "error codes");
static_assert(battery_capacity_relative == BATTERY_CAPACITY_RELATIVE && battery_charging == BATTERY_CHARGING &&
                  battery_discharging == BATTERY_DISCHARGING && battery_power_on_line == BATTERY_POWER_ON_LINE,
              "battery flags");
static_assert(battery_information_level == BatteryInformation && battery_temperature_level == BatteryTemperature &&
                  battery_estimated_time_level == BatteryEstimatedTime &&
                  battery_device_name_level == BatteryDeviceName &&
                  battery_manufacture_name_level == BatteryManufactureName &&
                  battery_serial_number_level == BatterySerialNumber,
              "information levels");
static_assert(battery_unknown_time == BATTERY_UNKNOWN_TIME && battery_unknown_capacity == BATTERY_UNKNOWN_CAPACITY &&
                  battery_unknown_voltage == BATTERY_UNKNOWN_VOLTAGE,
              "unknown markers");
static_assert(ac_line_offline == AC_LINE_OFFLINE && ac_line_online == AC_LINE_ONLINE, "AC line states");
static_assert(sizeof(char16_t) == sizeof(WCHAR), "UTF-16 paths");

#undef SAME_FIELD

namespace {

// GUID_DEVCLASS_BATTERY: the interface class every battery device registers.
const GUID battery_interface_class = {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

bool interface_at(HDEVINFO devices, DWORD index, SP_DEVICE_INTERFACE_DATA *interface_data)
{
    *interface_data = SP_DEVICE_INTERFACE_DATA{};
    interface_data->cbSize = sizeof *interface_data;
    return SetupDiEnumDeviceInterfaces(devices, nullptr, &battery_interface_class, index, interface_data) != FALSE;
}

HDEVINFO present_battery_interfaces()
{
    return SetupDiGetClassDevsW(&battery_interface_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
}

// The device path of the interface at index, in a detail block on the
// stack with room for the longest path kept: listing the batteries allocates
// nothing. false when there is none, or its path does not fit.
bool interface_path_at(HDEVINFO devices, DWORD index, char16_t *path, std::uint32_t capacity, std::uint32_t *units,
                       bool *none_left)
{
    SP_DEVICE_INTERFACE_DATA interface_data;
    *none_left = !interface_at(devices, index, &interface_data);
    if (*none_left) {
        return false;
    }
    constexpr std::size_t path_offset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    union {
        SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
        unsigned char bytes[path_offset + interface_path_capacity * sizeof(WCHAR)];
    } block;
    block.detail.cbSize = sizeof block.detail;
    std::uint32_t room = capacity < interface_path_capacity ? capacity : interface_path_capacity;
    if (!SetupDiGetDeviceInterfaceDetailW(devices, &interface_data, &block.detail,
                                          static_cast<DWORD>(path_offset + room * sizeof(WCHAR)), nullptr, nullptr)) {
        return false;
    }
    std::size_t length = 0;
    while (length < room && block.detail.DevicePath[length] != 0) ++length;
    if (length == room) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);   // no room for its end
        return false;
    }
    std::memcpy(path, block.detail.DevicePath, (length + 1) * sizeof(WCHAR));
    *units = static_cast<std::uint32_t>(length);
    return true;
}

// Opens the first present battery interface with the same arguments. On
// failure the thread's last error is ERROR_FILE_NOT_FOUND when there is no
// interface, otherwise the error that stopped the open.
HANDLE open_first_battery_interface(DWORD access, DWORD share, DWORD creation, DWORD attributes)
{
    HDEVINFO devices = present_battery_interfaces();
    if (devices == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE device = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_NOT_FOUND;
    char16_t path[interface_path_capacity];
    std::uint32_t units;
    bool none_left;
    if (interface_path_at(devices, 0, path, interface_path_capacity, &units, &none_left)) {
        device = CreateFileW(reinterpret_cast<LPCWSTR>(path), access, share, nullptr, creation, attributes, nullptr);
        if (device == INVALID_HANDLE_VALUE) {
            error = GetLastError();
        }
    } else if (!none_left) {
        error = GetLastError();   // an interface whose path cannot be read
    }
    SetupDiDestroyDeviceInfoList(devices);
    if (device == INVALID_HANDLE_VALUE) {
        SetLastError(error);
    }
    return device;
}

}  // namespace

// --- Platform operations -------------------------------------------------------------

bool platform_get_power_status(power_status_record *status)
{
    SYSTEM_POWER_STATUS native;
    std::memcpy(&native, status, sizeof native);   // a failing call leaves the caller's bytes
    BOOL ok = GetSystemPowerStatus(&native);
    std::memcpy(status, &native, sizeof native);
    return ok != FALSE;
}

platform_handle platform_open_device(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                     std::uint32_t creation, std::uint32_t attributes)
{
    HANDLE device = CreateFileW(reinterpret_cast<LPCWSTR>(path), access, share, nullptr, creation, attributes,
                                nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // "\\.\BATTERY" is not a name Windows documents; batteries are
        // reached through their device interface.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            device = open_first_battery_interface(access, share, creation, attributes);
        } else {
            SetLastError(error);
        }
    }
    return device == INVALID_HANDLE_VALUE ? platform_invalid_handle : reinterpret_cast<platform_handle>(device);
}

std::uint32_t platform_last_error()
{
    return GetLastError();
}

std::uint32_t platform_format_message(std::uint32_t code, char *buffer, std::uint32_t size)
{
    // System messages may hold insertions such as %1; with no arguments to
    // give, they must be left as they stand.
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                          size, nullptr);
}

bool platform_device_io_control(platform_handle device, std::uint32_t control_code, const void *in,
                                std::uint32_t in_size, void *out, std::uint32_t out_size,
                                std::uint32_t *returned)
{
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(reinterpret_cast<HANDLE>(device), control_code, const_cast<void *>(in), in_size, out,
                              out_size, &bytes, nullptr);
    *returned = bytes;
    return ok != FALSE;
}

void platform_close_device(platform_handle device)
{
    CloseHandle(reinterpret_cast<HANDLE>(device));
}

// --- Every battery of the battery device class -----------------------------------------

platform_device_list platform_open_battery_list()
{
    return reinterpret_cast<platform_device_list>(present_battery_interfaces());
}

interface_answer platform_battery_interface(platform_device_list list, std::uint32_t index, char16_t *path,
                                            std::uint32_t capacity, std::uint32_t *path_units)
{
    bool none_left;
    if (interface_path_at(reinterpret_cast<HDEVINFO>(list), index, path, capacity, path_units, &none_left)) {
        return interface_listed;
    }
    return none_left ? interface_none_left : interface_unreadable;
}

void platform_close_battery_list(platform_device_list list)
{
    SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(list));
}

platform_handle platform_open_interface(const char16_t *path, std::uint32_t access, std::uint32_t share,
                                        std::uint32_t creation, std::uint32_t attributes)
{
    HANDLE device = CreateFileW(reinterpret_cast<LPCWSTR>(path), access, share, nullptr, creation, attributes,
                                nullptr);
    return device == INVALID_HANDLE_VALUE ? platform_invalid_handle : reinterpret_cast<platform_handle>(device);
}

// --- The power_supply class: not on Windows ------------------------------------------------

bool platform_open_supply_list()
{
    return false;
}

supply_answer platform_next_supply(supply_record *, std::uint32_t *)
{
    return supply_answer::none_left;
}

bool platform_read_supply_type(const supply_record &, char *, std::size_t, std::size_t *)
{
    return false;
}

void platform_close_supply_list() {}

// --- Power setting notifications -------------------------------------------------------

// powrprof's notifications to a callback, as Windows documents them
// (powersetting.h, powrprof.h); mingw-w64's headers do not declare them.
extern "C" {
typedef ULONG CALLBACK device_notify_callback(PVOID context, ULONG type, PVOID setting);
struct device_notify_subscribe_parameters {
    device_notify_callback *callback;
    PVOID context;
};
DWORD WINAPI PowerSettingRegisterNotification(LPCGUID setting, DWORD flags, HANDLE recipient,
                                              PHPOWERNOTIFY registration);
DWORD WINAPI PowerSettingUnregisterNotification(HPOWERNOTIFY registration);
}
constexpr DWORD device_notify_callback_flag = 2;   // DEVICE_NOTIFY_CALLBACK

namespace {

// GUID_ACDC_POWER_SOURCE and GUID_BATTERY_PERCENTAGE_REMAINING: the power
// source and the charge, which Windows announces whenever they change.
const GUID announced_settings[] = {
    {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}},
    {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}},
};
constexpr int setting_count = sizeof announced_settings / sizeof announced_settings[0];

}  // namespace

// Windows calls back on threads of its own; a callback only notes a change
// and signals ready, which is also the host's handle. A threadpool timer
// signals it when a burst settles.
struct platform_watch {
    HANDLE ready;                          // manual-reset event
    PTP_TIMER timer;
    CRITICAL_SECTION lock;                 // over values and heard
    LONG announced;                        // a change since the last take
    DWORD values[setting_count];           // each setting's value as last announced
    bool heard[setting_count];
    device_notify_subscribe_parameters subscription;
    HPOWERNOTIFY registrations[setting_count];
};

namespace {

ULONG CALLBACK note_setting(PVOID context, ULONG type, PVOID data)
{
    auto *w = static_cast<platform_watch *>(context);
    const auto *setting = static_cast<const POWERBROADCAST_SETTING *>(data);
    if (type != PBT_POWERSETTINGCHANGE || setting == nullptr || setting->DataLength < sizeof(DWORD)) {
        return ERROR_SUCCESS;
    }
    DWORD value;
    std::memcpy(&value, setting->Data, sizeof value);
    bool changed = false;
    EnterCriticalSection(&w->lock);
    for (int i = 0; i < setting_count; ++i) {
        if (IsEqualGUID(setting->PowerSetting, announced_settings[i])) {
            // Windows announces each setting's value on registering: the
            // first is where it stands, not a change.
            changed = w->heard[i] && value != w->values[i];
            w->heard[i] = true;
            w->values[i] = value;
        }
    }
    LeaveCriticalSection(&w->lock);
    if (changed) {
        InterlockedExchange(&w->announced, 1);
        SetEvent(w->ready);
    }
    return ERROR_SUCCESS;
}

void CALLBACK wake(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER)
{
    SetEvent(static_cast<platform_watch *>(context)->ready);
}

}  // namespace

platform_watch *platform_watch_open()
{
    auto *w = static_cast<platform_watch *>(std::calloc(1, sizeof(platform_watch)));
    if (w == nullptr) {
        return nullptr;
    }
    InitializeCriticalSection(&w->lock);
    w->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    w->timer = CreateThreadpoolTimer(wake, w, nullptr);
    w->subscription = {note_setting, w};
    bool ok = w->ready != nullptr && w->timer != nullptr;
    for (int i = 0; ok && i < setting_count; ++i) {
        ok = PowerSettingRegisterNotification(&announced_settings[i], device_notify_callback_flag, &w->subscription,
                                              &w->registrations[i]) == ERROR_SUCCESS;
    }
    if (!ok) {
        platform_watch_close(w);
        return nullptr;
    }
    return w;
}

watch_answer platform_watch_take(platform_watch *w, int timeout_ms)
{
    DWORD waited = WaitForSingleObject(w->ready, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    if (waited == WAIT_FAILED) {
        return watch_answer::failed;
    }
    // Reset first: a change noted from here on signals ready again.
    ResetEvent(w->ready);
    return InterlockedExchange(&w->announced, 0) != 0 ? watch_answer::announced : watch_answer::quiet;
}

void platform_watch_wake_at(platform_watch *w, std::int64_t due_ms)
{
    if (due_ms < 0) {
        SetThreadpoolTimer(w->timer, nullptr, 0, 0);
        return;
    }
    std::int64_t after_ms = due_ms - platform_clock_ms();
    // A due time below zero is relative, in units of 100 ns.
    LONGLONG relative = -10000 * (after_ms > 0 ? after_ms : 0) - 1;
    FILETIME due;
    due.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(relative) & 0xFFFFFFFFu);
    due.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(relative) >> 32);
    SetThreadpoolTimer(w->timer, &due, 0, 0);
}

std::intptr_t platform_watch_handle(const platform_watch *w)
{
    return reinterpret_cast<std::intptr_t>(w->ready);
}

void platform_watch_close(platform_watch *w)
{
    if (w == nullptr) {
        return;
    }
    // No callback comes once unregistered, and none is left running.
    for (HPOWERNOTIFY registration : w->registrations) {
        if (registration != nullptr) PowerSettingUnregisterNotification(registration);
    }
    if (w->timer != nullptr) {
        SetThreadpoolTimer(w->timer, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(w->timer, TRUE);
        CloseThreadpoolTimer(w->timer);
    }
    if (w->ready != nullptr) CloseHandle(w->ready);
    DeleteCriticalSection(&w->lock);
    std::free(w);
}

std::int64_t platform_clock_ms()
{
    return static_cast<std::int64_t>(GetTickCount64());
}

// Loading and unloading do nothing of ambrel's own.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
