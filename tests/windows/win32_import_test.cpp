// The real ambrel.dll with its imports from kernel32, setupapi and the C
// runtime replaced, in its import address table, by scripted fakes: checks
// the exact calls the Windows platform makes and the answers it gives for
// every reply the system can make.
#include <windows.h>

#include <setupapi.h>
#include <batclass.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chemistry_cases.h"
#include "json_member.h"

namespace {

using text_function = const char *(*)();

// Expected status() answer for typical_laptop(): health_pct 84.0 is 42000 of 50000 design,
// current_mwh 36540 is 87 % of the 42000 full charge, rate_mw and voltage_mv come straight from
// the status, and charging is false because PowerState is BATTERY_DISCHARGING.
const std::string typical_report =
    R"({"present":true,"percent":87,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
    R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
    R"("chemistry":"Nickel-Metal-Hydride"})";
// Answer when GetSystemPowerStatus reports BatteryFlag 128; no battery device is opened for it.
const std::string absent = R"({"present": false})";
// Answer when a battery is flagged present but neither the percent (255) nor the device can be
// read.
const std::string present_unknown = R"({"present": true, "percent": null, "charging": null})";
// Answer when the percent comes from GetSystemPowerStatus but nothing comes from the device;
// unlike typical_report it has no chemistry member at all.
const std::string percent_alone =
    R"({"present":true,"percent":87,"charging":null,"health_pct":null,"design_mwh":null,)"
    R"("full_mwh":null,"current_mwh":null,"cycles":null,"voltage_mv":null,"rate_mw":null})";

// GUID compared with the class the DLL passes to SetupDiGetClassDevsW and
// SetupDiEnumDeviceInterfaces; the enum fake answers nothing for any other class.
const GUID battery_class = {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
// Returned by fake_CreateFileW for \\.\BATTERY and recognised by value in fake_DeviceIoControl and
// fake_CloseHandle; no kernel object is behind it.
HANDLE const battery_handle = reinterpret_cast<HANDLE>(0x4242);
// Returned for g.interface_path when batteries is empty; recognised by value the same way as
// battery_handle.
HANDLE const interface_handle = reinterpret_cast<HANDLE>(0x4343);

// Handle for the i-th entry of g.batteries, e.g. index 1 gives 0x7001; fake_CloseHandle treats
// 0x7000 up to 0x7000 plus the list's size as its own.
HANDLE battery_interface_handle(std::size_t i)
{
    return reinterpret_cast<HANDLE>(0x7000 + i);
}
// The only list fake_SetupDiGetClassDevsW hands out; the enum, detail and destroy fakes check for
// it.
HDEVINFO const device_list = reinterpret_cast<HDEVINFO>(0x5151);

// --- The script: what the fakes answer, and what they were asked ---------------

struct create_call {
    // Arguments of one CreateFileW call, copied so a test can check them once the DLL has
    // returned.
    std::wstring path;
    DWORD access, share, creation, attributes;
    LPSECURITY_ATTRIBUTES security;
    HANDLE template_file;
};

// Arguments of one DeviceIoControl call, with the input copied because the DLL's buffer is gone by
// the time the test reads it.
struct io_call {
    HANDLE device;
    DWORD code;
    std::vector<unsigned char> in;
    // Only the size is kept: the output buffer belongs to the DLL.
    DWORD out_size;
    // Whether lpBytesReturned was non-null.
    bool has_returned_count;
    LPOVERLAPPED overlapped;
};

// One battery of the device class, for the power picture.
struct fake_level {
    // One information level's answer: ok FALSE fails the query; bytes is reported as returned
    // whatever was copied, and data is copied up to the caller's out_size.
    BOOL ok = FALSE;
    DWORD bytes = 0;
    std::vector<unsigned char> data;
};

// A battery found through the device class, matched to a CreateFileW call by exact path; a nonzero
// open_error fails that open with that error.
struct fake_battery {
    std::wstring path;
    DWORD open_error = 0;
    // Each *_ok FALSE makes that query return FALSE, so one query can fail while the others still
    // answer.
    BOOL tag_ok = TRUE;
    // Every BATTERY_QUERY_INFORMATION must carry this tag or battery_io refuses it.
    ULONG tag = 0;
    BOOL info_ok = TRUE;
    BATTERY_INFORMATION info{};
    BOOL status_ok = TRUE;
    BATTERY_STATUS status{};
    // battery_io indexes this array directly by the queried level, so only levels below 9 can be
    // answered.
    fake_level levels[9];   // by level; 0 is info above
};

// A registration for a power setting's notifications, as the DLL made it.
struct notify_subscription {
    // Read from the recipient pointer the DLL passes to PowerSettingRegisterNotification, so its
    // layout must match what the DLL builds.
    ULONG(CALLBACK *callback)(PVOID, ULONG, PVOID);
    PVOID context;
};

// One PowerSettingRegisterNotification call; its handle is its 1-based position in
// g.registrations.
struct notification_registration {
    GUID setting;
    DWORD flags;
    notify_subscription subscription;
    // Cleared by unregistering; the entry stays so later handles keep their positions.
    bool registered;
};

// Everything the fakes answer and everything they record, held in the one global g; typical_laptop
// replaces it whole.
struct script {
    // answers
    BOOL power_ok = TRUE;
    // With false the fake leaves the caller's SYSTEM_POWER_STATUS as it was.
    bool power_writes = true;
    // BatteryFlag 0 means a battery is present; 128 means none, as the no_battery_flag case shows.
    BYTE flag = 0, percent = 87;
    // 255 is the unknown AC line status; two_interfaces sets AC_LINE_OFFLINE and
    // power_opens_nothing_without_a_battery sets AC_LINE_ONLINE.
    BYTE ac_line = 255;
    DWORD life_time = BATTERY_UNKNOWN_TIME;
    std::vector<fake_battery> batteries;   // when not empty, the device class lists these
    int fail_calloc_at = 0;                // the Nth calloc fails; 0 for none
    DWORD battery_open_error = 0;          // 0: "\\.\BATTERY" opens
    // Makes SetupDiGetClassDevsW fail with ERROR_INVALID_PARAMETER and not count a list.
    bool class_list_fails = false;
    // Used only while batteries is empty: the enum then gives interface_path at index 0 and
    // nothing else.
    bool has_interface = false;
    std::wstring interface_path = L"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
    DWORD interface_open_error = 0;        // 0: the interface opens
    // Copied into FormatMessageA's buffer; nullptr makes the call fail with
    // ERROR_MR_MID_NOT_FOUND, which the DLL turns into "system error N".
    const char *message = "Access is denied.\r\n";
    bool format_fails_after_writing = false;   // writes the message, returns 0 all the same
    BOOL tag_ok = TRUE;
    // The tag the single-device queries must be given back; tag_zero shows that a tag of 0 leaves
    // only the percent.
    ULONG tag = 9;
    BOOL info_ok = TRUE;
    // Reported as returned by the information query while the whole struct is still copied, so a
    // smaller value scripts a short answer (35 in one case).
    DWORD info_bytes = sizeof(BATTERY_INFORMATION);
    BATTERY_INFORMATION info{};
    BOOL status_ok = TRUE;
    DWORD status_bytes = sizeof(BATTERY_STATUS);
    BATTERY_STATUS status{};

    // what was asked
    DWORD last_error = 0;
    int power_calls = 0;
    std::vector<create_call> creates;
    // TearDown compares these two after sorting, so each handle opened must be closed exactly
    // once.
    std::vector<HANDLE> opened, closed;
    int format_calls = 0;
    // format_language starts at 0xFFFF so the check that the DLL passed 0 cannot pass when nothing
    // wrote it.
    DWORD format_flags = 0, format_code = 0, format_language = 0xFFFF, format_size = 0;
    LPCVOID format_source = nullptr;
    va_list *format_arguments = nullptr;
    // True only when every one of the size bytes was zero as the call began.
    bool format_buffer_zeroed = false;
    std::vector<io_call> ios;
    // lists_made counts only lists handed out, while destroy_calls counts every destroy; TearDown
    // expects them equal.
    int class_list_calls = 0, lists_made = 0, enum_calls = 0, detail_calls = 0, destroy_calls = 0;
    GUID listed_class{};
    DWORD list_flags = 0;
    // Every malloc, calloc and realloc call, including a calloc made to fail.
    int allocations = 0;
    // Numbers calloc calls from 1 for fail_calloc_at.
    int callocs = 0;
    // Blocks the DLL holds now; empty at TearDown means everything it allocated was freed.
    std::vector<void *> live_blocks;

    // power setting notifications
    int fail_registration_at = 0;          // the Nth registration fails; 0 for none
    // Index 0 answers the power source setting, index 1 any other setting.
    DWORD initial_values[2] = {1, 87};     // what Windows calls back with on registering: on battery, 87 %
    // Appended in call order and never removed, so a handle minus 1 indexes this vector.
    std::vector<notification_registration> registrations;
    int unregistrations = 0;
};

// The fakes are plain functions written into the DLL's import table, so they reach the script only
// through this global.
script g;

// Resets the recorded calls as well as the answers, so TearDown sees only what happened since the
// last call to it; SetUp and several tests call it.
void typical_laptop()
{
    g = script{};
    g.info.Technology = 1;   // rechargeable
    // Exactly four bytes, with no terminator, as the field holds them.
    std::memcpy(g.info.Chemistry, "NiMH", 4);
    // With FullChargedCapacity below it these give typical_report's health_pct of 84.0; the status
    // fields give charging, voltage_mv and rate_mw.
    g.info.DesignedCapacity = 50000;
    g.info.FullChargedCapacity = 42000;
    g.info.CycleCount = 123;
    g.status.PowerState = BATTERY_DISCHARGING;
    g.status.Voltage = 12500;
    g.status.Rate = -8500;
}

// --- Fakes ---------------------------------------------------------------------------

BOOL WINAPI fake_GetSystemPowerStatus(LPSYSTEM_POWER_STATUS status)
{
    // Counted even when the call is scripted to fail.
    ++g.power_calls;
    // With power_writes false a failing call leaves the caller's fields as they were, as the
    // power_status_fails case scripts.
    if (g.power_writes) {
        status->ACLineStatus = g.ac_line;
        status->BatteryFlag = g.flag;
        status->BatteryLifePercent = g.percent;
        status->BatteryLifeTime = g.life_time;
    }
    return g.power_ok;
}

// The DLL's own last-error value lives in g, so errors set by the fakes and by the DLL itself stay
// in one place.
DWORD WINAPI fake_GetLastError() { return g.last_error; }
void WINAPI fake_SetLastError(DWORD error) { g.last_error = error; }

// Answers in this order: a scripted battery path, then \\.\BATTERY with battery_open_error, then
// interface_path with interface_open_error; any other path fails with ERROR_FILE_NOT_FOUND.
HANDLE WINAPI fake_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD creation, DWORD attributes, HANDLE template_file)
{
    // Recorded before any answer, so failed opens count in the creates checks too.
    g.creates.push_back({path, access, share, creation, attributes, security, template_file});
    for (std::size_t i = 0; i < g.batteries.size(); ++i) {
        // Exact comparison: a path differing in case or separators falls through to the checks
        // below.
        if (g.batteries[i].path != path) continue;
        if (g.batteries[i].open_error != 0) {
            g.last_error = g.batteries[i].open_error;
            return INVALID_HANDLE_VALUE;
        }
        // Also pushed onto opened, so TearDown requires a close for it.
        HANDLE handle = battery_interface_handle(i);
        g.opened.push_back(handle);
        return handle;
    }
    bool battery_path = std::wstring(path) == L"\\\\.\\BATTERY";
    DWORD error = battery_path ? g.battery_open_error : g.interface_open_error;
    // An interface path other than the scripted one is not found even when interface_open_error is
    // 0.
    if (!battery_path && std::wstring(path) != g.interface_path) {
        error = ERROR_FILE_NOT_FOUND;
    }
    // A failed open adds nothing to opened, so TearDown expects no close for it.
    if (error != 0) {
        g.last_error = error;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = battery_path ? battery_handle : interface_handle;
    g.opened.push_back(handle);
    return handle;
}

// Records every argument, checks the buffer arrived zeroed, then copies g.message in; the format
// fields keep only the last call's values.
DWORD WINAPI fake_FormatMessageA(DWORD flags, LPCVOID source, DWORD code, DWORD language, LPSTR buffer, DWORD size,
                                 va_list *arguments)
{
    ++g.format_calls;
    g.format_flags = flags;
    g.format_source = source;
    g.format_code = code;
    g.format_language = language;
    g.format_size = size;
    g.format_arguments = arguments;
    g.format_buffer_zeroed = true;
    // Scans all size bytes, e.g. all 128 when the DLL passes a 128-byte buffer.
    for (DWORD i = 0; i < size; ++i) {
        g.format_buffer_zeroed = g.format_buffer_zeroed && buffer[i] == 0;
    }
    // The failure case writes nothing, leaving the buffer as the DLL passed it.
    if (g.message == nullptr) {
        g.last_error = ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    // At most size - 1 characters are copied, e.g. 127 of a 128-byte buffer; the last byte keeps
    // the zero the DLL put there.
    std::strncpy(buffer, g.message, size - 1);
    // With format_fails_after_writing the text is in the buffer yet 0 is returned, which the DLL
    // answers with "system error 5" in that case.
    return g.format_fails_after_writing ? 0 : static_cast<DWORD>(std::strlen(buffer));
}

// Answers one scripted battery's queries: the tag, the information level from info, any other
// level from levels, and the status.
BOOL battery_io(const fake_battery &b, DWORD code, LPVOID in, LPVOID out, DWORD out_size, LPDWORD returned)
{
    switch (code) {
    case IOCTL_BATTERY_QUERY_TAG:
        // The tag is the first query, so failing it here ends the queries for that battery, as the
        // level case "tag" shows.
        if (!b.tag_ok) return FALSE;
        std::memcpy(out, &b.tag, sizeof b.tag);
        *returned = sizeof b.tag;
        return TRUE;
    case IOCTL_BATTERY_QUERY_INFORMATION: {
        BATTERY_QUERY_INFORMATION query;
        // The level and the tag come from the caller's input, which must hold a whole
        // BATTERY_QUERY_INFORMATION.
        std::memcpy(&query, in, sizeof query);
        // A query with any tag other than the one handed out fails.
        if (query.BatteryTag != b.tag) return FALSE;
        // BatteryInformation is served from info; the levels array is not consulted for it.
        if (query.InformationLevel == BatteryInformation) {
            if (!b.info_ok) return FALSE;
            std::memcpy(out, &b.info, sizeof b.info);
            *returned = sizeof b.info;
            return TRUE;
        }
        const fake_level &level = b.levels[query.InformationLevel];
        if (!level.ok) return FALSE;
        // Copies no more than the caller's buffer holds, e.g. 4 bytes of a 600-byte name into a
        // 4-byte buffer.
        std::memcpy(out, level.data.data(), std::min<std::size_t>(out_size, level.data.size()));
        *returned = level.bytes;
        return TRUE;
    }
    case IOCTL_BATTERY_QUERY_STATUS:
        if (!b.status_ok) return FALSE;
        std::memcpy(out, &b.status, sizeof b.status);
        *returned = sizeof b.status;
        return TRUE;
    default:
        return FALSE;
    }
}

// Records each call, then sends a scripted battery's handle to battery_io; every other handle gets
// the single-device answers below, which ignore the tag and the level asked for.
BOOL WINAPI fake_DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                 LPDWORD returned, LPOVERLAPPED overlapped)
{
    const auto *in_bytes = static_cast<const unsigned char *>(in);
    // The input is copied byte for byte so a test can decode the query structures afterwards.
    g.ios.push_back({device, code, std::vector<unsigned char>(in_bytes, in_bytes + in_size), out_size,
                     returned != nullptr, overlapped});
    *returned = 0;
    for (std::size_t i = 0; i < g.batteries.size(); ++i) {
        if (device == battery_interface_handle(i)) return battery_io(g.batteries[i], code, in, out, out_size, returned);
    }
    switch (code) {
    case IOCTL_BATTERY_QUERY_TAG:
        if (!g.tag_ok) return FALSE;
        std::memcpy(out, &g.tag, sizeof g.tag);
        *returned = sizeof g.tag;
        return TRUE;
    case IOCTL_BATTERY_QUERY_INFORMATION:
        if (!g.info_ok) return FALSE;
        std::memcpy(out, &g.info, sizeof g.info);
        *returned = g.info_bytes;
        return TRUE;
    case IOCTL_BATTERY_QUERY_STATUS:
        if (!g.status_ok) return FALSE;
        std::memcpy(out, &g.status, sizeof g.status);
        *returned = g.status_bytes;
        return TRUE;
    default:
        return FALSE;
    }
}

// Filled by replace_imports with the slot's previous value, so handles not made by the fakes still
// reach the real CloseHandle.
BOOL(WINAPI *real_CloseHandle)(HANDLE);

// The fakes' device handles are recorded; a real handle (a watch's event)
// is closed for real.
BOOL WINAPI fake_CloseHandle(HANDLE handle)
{
    // The scripted range depends on g.batteries' current size, so a handle from a larger list made
    // earlier in the test is recognised only if it is in opened.
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    bool fake = handle == battery_handle || handle == interface_handle ||
                (value >= 0x7000 && value < 0x7000 + g.batteries.size());
    // Neither a fake handle nor one handed out by the fakes: a real handle such as a watch's
    // event, closed for real and not recorded.
    if (!fake && std::find(g.opened.begin(), g.opened.end(), handle) == g.opened.end()) {
        return real_CloseHandle(handle);
    }
    // Recorded for TearDown's comparison with opened, and never really closed.
    g.closed.push_back(handle);
    return TRUE;
}

// The class and flags of the last call are kept for the tests; a failing call is counted in
// class_list_calls but not in lists_made.
HDEVINFO WINAPI fake_SetupDiGetClassDevsW(const GUID *class_guid, PCWSTR, HWND, DWORD flags)
{
    ++g.class_list_calls;
    g.listed_class = *class_guid;
    g.list_flags = flags;
    if (g.class_list_fails) {
        g.last_error = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    ++g.lists_made;
    return device_list;
}

// Two modes: with scripted batteries it gives each index below their count, otherwise only index 0
// when has_interface; beyond that it fails with ERROR_NO_MORE_ITEMS, which ends the DLL's
// enumeration.
BOOL WINAPI fake_SetupDiEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID *class_guid, DWORD index,
                                             PSP_DEVICE_INTERFACE_DATA data)
{
    ++g.enum_calls;
    if (!g.batteries.empty()) {
        // A wrong list, class or cbSize is answered like the end of the list.
        if (list != device_list || !IsEqualGUID(*class_guid, battery_class) ||
            data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || index >= g.batteries.size()) {
            g.last_error = ERROR_NO_MORE_ITEMS;
            return FALSE;
        }
        data->Flags = SPINT_ACTIVE;
        // Stored 1-based so the detail fake can subtract one: index 1 stores 2 and selects
        // batteries[1].
        data->Reserved = index + 1;   // which interface the detail call is asked for
        return TRUE;
    }
    if (list != device_list || !IsEqualGUID(*class_guid, battery_class) ||
        data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || index != 0 || !g.has_interface) {
        g.last_error = ERROR_NO_MORE_ITEMS;
        return FALSE;
    }
    data->Flags = SPINT_ACTIVE;
    return TRUE;
}

// Computes the size needed for the path and reports it before any check, so a first call with no
// buffer learns the size and a second call gets the path.
BOOL WINAPI fake_SetupDiGetDeviceInterfaceDetailW(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA interface_data,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                                  PDWORD required, PSP_DEVINFO_DATA)
{
    ++g.detail_calls;
    // Uses the Reserved value the enum stored to pick the battery; with no batteries it always
    // gives interface_path.
    const std::wstring &path = g.batteries.empty() ? g.interface_path : g.batteries[interface_data->Reserved - 1].path;
    DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    if (required != nullptr) *required = needed;
    if (list != device_list) return FALSE;
    // A missing or small buffer fails with ERROR_INSUFFICIENT_BUFFER but has *required already
    // filled.
    if (detail == nullptr || size < needed) {
        g.last_error = ERROR_INSUFFICIENT_BUFFER;
        return FALSE;
    }
    // cbSize must be the fixed struct size, not the size of the whole buffer.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        g.last_error = ERROR_INVALID_USER_BUFFER;
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return TRUE;
}

// Counted for any list, and for TearDown only the count matters.
BOOL WINAPI fake_SetupDiDestroyDeviceInfoList(HDEVINFO list)
{
    ++g.destroy_calls;
    return list == device_list;
}

// Compared with the settings the DLL registers, in the order it registers them; also picks which
// initial value the register fake calls back with.
const GUID acdc_power_source = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
const GUID battery_percentage = {0xa7ad8041, 0xb45a, 0x4cae, {0x87, 0xa3, 0xee, 0xcb, 0xb4, 0x68, 0xa9, 0xe1}};

// Calls a registration's callback as Windows does, with a setting's value.
void notify(const notification_registration &r, DWORD value)
{
    alignas(POWERBROADCAST_SETTING) unsigned char block[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
    auto *setting = reinterpret_cast<POWERBROADCAST_SETTING *>(block);
    setting->PowerSetting = r.setting;
    setting->DataLength = sizeof value;
    std::memcpy(setting->Data, &value, sizeof value);
    // The DLL's callback runs before notify returns.
    r.subscription.callback(r.subscription.context, PBT_POWERSETTINGCHANGE, setting);
}

// Fails the Nth call when scripted, otherwise records the registration, hands back its 1-based
// position as the handle and calls back at once with the setting's current value.
DWORD WINAPI fake_PowerSettingRegisterNotification(LPCGUID setting, DWORD flags, HANDLE recipient,
                                                   HPOWERNOTIFY *registration)
{
    // With fail_registration_at 2 the first call (size 0, so 1) succeeds and the second (size 1,
    // so 2) fails without recording anything.
    if (static_cast<int>(g.registrations.size()) + 1 == g.fail_registration_at) {
        return ERROR_ACCESS_DENIED;
    }
    // The recipient is copied, so the DLL's struct may change afterwards without changing where
    // notify calls.
    notification_registration r{*setting, flags, *static_cast<notify_subscription *>(recipient), true};
    g.registrations.push_back(r);
    *registration = reinterpret_cast<HPOWERNOTIFY>(g.registrations.size());
    // Windows calls back at once with where the setting stands.
    notify(r, IsEqualGUID(*setting, acdc_power_source) ? g.initial_values[0] : g.initial_values[1]);
    // The initial callback has already run by the time the DLL sees this return.
    return ERROR_SUCCESS;
}

// Counts every call and marks the registration ended; a handle that is not one from the register
// fake makes at() throw.
DWORD WINAPI fake_PowerSettingUnregisterNotification(HPOWERNOTIFY registration)
{
    ++g.unregistrations;
    g.registrations.at(reinterpret_cast<std::size_t>(registration) - 1).registered = false;
    return ERROR_SUCCESS;
}

// The C runtime: real blocks, counted.
void *(*real_malloc)(std::size_t);
// Filled by replace_imports with the real C runtime functions the DLL imports, so the counted
// fakes still allocate real memory.
void *(*real_calloc)(std::size_t, std::size_t);
void *(*real_realloc)(void *, std::size_t);
void (*real_free)(void *);

// Drops the first entry equal to block; a pointer never tracked, null included, is ignored.
void forget(void *block)
{
    for (auto it = g.live_blocks.begin(); it != g.live_blocks.end(); ++it) {
        if (*it == block) {
            g.live_blocks.erase(it);
            return;
        }
    }
}

// Only non-null blocks are tracked, so a failed malloc leaves nothing to free.
void *fake_malloc(std::size_t size)
{
    ++g.allocations;
    void *block = real_malloc(size);
    if (block) g.live_blocks.push_back(block);
    return block;
}

// The check comes before the real call, so the Nth calloc returns null without allocating; with
// fail_calloc_at 0 no count ever matches, since the count starts at 1.
void *fake_calloc(std::size_t count, std::size_t size)
{
    ++g.allocations;
    if (++g.callocs == g.fail_calloc_at) return nullptr;
    void *block = real_calloc(count, size);
    if (block) g.live_blocks.push_back(block);
    return block;
}

// On success the old block is forgotten and the new one tracked; on failure realloc leaves the old
// block valid and it stays tracked.
void *fake_realloc(void *block, std::size_t size)
{
    ++g.allocations;
    void *moved = real_realloc(block, size);
    if (moved) {
        forget(block);
        g.live_blocks.push_back(moved);
    }
    return moved;
}

// The block is forgotten before the real free, so live_blocks never holds a freed address.
void fake_free(void *block)
{
    forget(block);
    real_free(block);
}

// --- Loading the DLL and replacing its imports ---------------------------------------

struct replacement {
    // The import's exact name, compared byte for byte with the names in the DLL's import table.
    const char *name;
    void *fake;
    // Receives the slot's previous address when non-null; nullptr for fakes that never call the
    // real function.
    void **original;
};

using watch_open_function = void *(*)();
using watch_wait_function = int (*)(void *, int);
using watch_handle_function = std::intptr_t (*)(const void *);
using watch_close_function = void (*)(void *);

// Loaded once for the whole process, so the replaced imports and the fakes are shared by every
// test.
HMODULE g_dll;
watch_open_function g_watch_open;
watch_wait_function g_watch_wait;
watch_handle_function g_watch_handle;
watch_close_function g_watch_close;
text_function g_status;
text_function g_last_error;
text_function g_power;
// Names of each table slot that was replaced, checked by the first test; a name matched in two
// slots appears twice.
std::vector<std::string> g_replaced;

// Walks each import descriptor of the loaded module, pairing the name table with the address table
// slot by slot, and writes a fake's address into every slot whose import name matches.
void replace_imports(HMODULE module, const std::vector<replacement> &replacements)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptor list ends with an entry whose Name is 0.
    for (auto *import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(
            base + (import->OriginalFirstThunk ? import->OriginalFirstThunk : import->FirstThunk));
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + import->FirstThunk);
        // Each thunk list ends with a zero entry; the name and address lists advance together so
        // the same index names and holds each import.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imports by ordinal carry no name and are left as they are.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            for (const replacement &r : replacements) {
                // Every replacement is tried for every name, so one name imported from two DLLs is
                // replaced in both.
                if (std::strcmp(reinterpret_cast<const char *>(by_name->Name), r.name) != 0) continue;
                DWORD protection;
                // The address table may be read-only once loaded; the slot is made writable only
                // for the write, then the old protection is put back.
                VirtualProtect(&slots->u1.Function, sizeof(void *), PAGE_READWRITE, &protection);
                // Read before the overwrite, so it holds the real function; if several slots
                // match, the last one read is kept.
                if (r.original) *r.original = reinterpret_cast<void *>(slots->u1.Function);
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.fake);
                VirtualProtect(&slots->u1.Function, sizeof(void *), protection, &protection);
                g_replaced.push_back(r.name);
            }
        }
    }
}

// Converts a function pointer to void * for the replacement table.
template <typename F>
void *as_pointer(F function)
{
    return reinterpret_cast<void *>(function);
}

// Loads the DLL, looks up its exports and replaces its imports, once per process; the ASSERTs
// return from here on failure, and g_dll stays null only when LoadLibraryW itself failed.
void load_dll_once()
{
    if (g_dll != nullptr) return;
    g_dll = LoadLibraryW(L"ambrel.dll");
    ASSERT_NE(g_dll, nullptr) << "ambrel.dll not found beside the test";
    // GetProcAddress returns FARPROC; going through void (*)() converts it to another function
    // pointer type.
    g_status = reinterpret_cast<text_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_status")));
    g_last_error =
        reinterpret_cast<text_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_last_error")));
    g_power = reinterpret_cast<text_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_power")));
    ASSERT_NE(g_status, nullptr);
    ASSERT_NE(g_last_error, nullptr);
    ASSERT_NE(g_power, nullptr);
    g_watch_open = reinterpret_cast<watch_open_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_watch_open")));
    g_watch_wait = reinterpret_cast<watch_wait_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_watch_wait")));
    g_watch_handle =
        reinterpret_cast<watch_handle_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_watch_handle")));
    g_watch_close = reinterpret_cast<watch_close_function>(reinterpret_cast<void (*)()>(GetProcAddress(g_dll, "ambrel_watch_close")));
    ASSERT_TRUE(g_watch_open && g_watch_wait && g_watch_handle && g_watch_close);
    // Only CloseHandle and the C runtime functions keep their real addresses, the ones the fakes
    // pass calls on to.
    replace_imports(g_dll, {
        {"GetSystemPowerStatus", as_pointer(fake_GetSystemPowerStatus), nullptr},
        {"CreateFileW", as_pointer(fake_CreateFileW), nullptr},
        {"GetLastError", as_pointer(fake_GetLastError), nullptr},
        {"SetLastError", as_pointer(fake_SetLastError), nullptr},
        {"FormatMessageA", as_pointer(fake_FormatMessageA), nullptr},
        {"DeviceIoControl", as_pointer(fake_DeviceIoControl), nullptr},
        {"CloseHandle", as_pointer(fake_CloseHandle), reinterpret_cast<void **>(&real_CloseHandle)},
        {"SetupDiGetClassDevsW", as_pointer(fake_SetupDiGetClassDevsW), nullptr},
        {"SetupDiEnumDeviceInterfaces", as_pointer(fake_SetupDiEnumDeviceInterfaces), nullptr},
        {"SetupDiGetDeviceInterfaceDetailW", as_pointer(fake_SetupDiGetDeviceInterfaceDetailW), nullptr},
        {"SetupDiDestroyDeviceInfoList", as_pointer(fake_SetupDiDestroyDeviceInfoList), nullptr},
        {"PowerSettingRegisterNotification", as_pointer(fake_PowerSettingRegisterNotification), nullptr},
        {"PowerSettingUnregisterNotification", as_pointer(fake_PowerSettingUnregisterNotification), nullptr},
        {"malloc", as_pointer(fake_malloc), reinterpret_cast<void **>(&real_malloc)},
        {"calloc", as_pointer(fake_calloc), reinterpret_cast<void **>(&real_calloc)},
        {"realloc", as_pointer(fake_realloc), reinterpret_cast<void **>(&real_realloc)},
        {"free", as_pointer(fake_free), reinterpret_cast<void **>(&real_free)},
    });
}

// Copies the DLL's text into a std::string straight away, since the DLL keeps the buffer and a
// later call can rewrite it.
std::string status()
{
    return g_status();
}

// --- Tests ------------------------------------------------------------------------------

TEST(dll, last_error_is_empty_before_any_call_and_every_import_is_replaced)
{
    // Reads the last error before any status call in this test.
    load_dll_once();
    EXPECT_STREQ(g_last_error(), "");
    for (const char *name : {"GetSystemPowerStatus", "CreateFileW", "GetLastError", "FormatMessageA",
                             "DeviceIoControl", "CloseHandle", "SetupDiGetClassDevsW", "SetupDiEnumDeviceInterfaces",
                             "SetupDiGetDeviceInterfaceDetailW", "SetupDiDestroyDeviceInfoList",
                             "PowerSettingRegisterNotification", "PowerSettingUnregisterNotification", "malloc", "free"}) {
        // Each name listed must have been found in ambrel.dll's import table by replace_imports.
        EXPECT_NE(std::find(g_replaced.begin(), g_replaced.end(), name), g_replaced.end())
            << name << " is not imported by ambrel.dll";
    }
}

// SetUp loads the DLL and resets the script; TearDown checks that handles, C runtime blocks and
// device lists all came out balanced.
class win32_platform : public ::testing::Test {
protected:
    void SetUp() override
    {
        load_dll_once();
        typical_laptop();
    }
    void TearDown() override
    {
        // Every handle opened is closed exactly once, and nothing else is closed.
        std::vector<HANDLE> opened = g.opened, closed = g.closed;
        // Sorting makes the comparison ignore order while keeping duplicates, so a double close
        // fails it.
        std::sort(opened.begin(), opened.end());
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(opened, closed);
        EXPECT_TRUE(g.live_blocks.empty()) << g.live_blocks.size() << " C runtime blocks left allocated";
        // Compared whatever the test did, including tests that never list devices.
        EXPECT_EQ(g.lists_made, g.destroy_calls) << "a device list was left open, or one never made destroyed";
    }
};

// Checks the \\.\BATTERY open's arguments and the three queries that follow it: the tag, then the
// information level, then the status, all on the same handle.
TEST_F(win32_platform, battery_device_path_with_the_documented_arguments)
{
    EXPECT_EQ(status(), typical_report);
    EXPECT_STREQ(g_last_error(), "");
    EXPECT_EQ(g.power_calls, 1);
    ASSERT_EQ(g.creates.size(), 1u);
    const create_call &open = g.creates[0];
    EXPECT_EQ(open.path, L"\\\\.\\BATTERY");
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ));
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
    EXPECT_EQ(open.security, nullptr);
    EXPECT_EQ(open.creation, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(open.template_file, nullptr);
    EXPECT_EQ(g.class_list_calls, 0);

    // \\.\BATTERY opened, so the device class is never listed and every query goes to
    // battery_handle.
    ASSERT_EQ(g.ios.size(), 3u);
    for (const io_call &call : g.ios) {
        EXPECT_EQ(call.device, battery_handle);
        EXPECT_EQ(call.overlapped, nullptr);
        EXPECT_TRUE(call.has_returned_count);
    }
    EXPECT_EQ(g.ios[0].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_TAG));
    ASSERT_EQ(g.ios[0].in.size(), 4u);
    // The QUERY_TAG input is a 4-byte wait time, expected to be 0.
    ULONG wait;
    std::memcpy(&wait, g.ios[0].in.data(), 4);
    EXPECT_EQ(wait, 0u);
    EXPECT_EQ(g.ios[0].out_size, 4u);

    EXPECT_EQ(g.ios[1].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_INFORMATION));
    ASSERT_EQ(g.ios[1].in.size(), sizeof(BATTERY_QUERY_INFORMATION));
    BATTERY_QUERY_INFORMATION query;
    std::memcpy(&query, g.ios[1].in.data(), sizeof query);
    // The tag the fake answered (9 in typical_laptop) is passed back in the query.
    EXPECT_EQ(query.BatteryTag, 9u);
    EXPECT_EQ(query.InformationLevel, BatteryInformation);
    EXPECT_EQ(query.AtRate, 0);
    EXPECT_EQ(g.ios[1].out_size, sizeof(BATTERY_INFORMATION));

    EXPECT_EQ(g.ios[2].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_STATUS));
    // The status query's input is a BATTERY_WAIT_STATUS whose only nonzero field is the tag.
    ASSERT_EQ(g.ios[2].in.size(), sizeof(BATTERY_WAIT_STATUS));
    BATTERY_WAIT_STATUS wait_status;
    std::memcpy(&wait_status, g.ios[2].in.data(), sizeof wait_status);
    EXPECT_EQ(wait_status.BatteryTag, 9u);
    EXPECT_EQ(wait_status.Timeout, 0u);
    EXPECT_EQ(wait_status.PowerState, 0u);
    EXPECT_EQ(wait_status.LowCapacity, 0u);
    EXPECT_EQ(wait_status.HighCapacity, 0u);
    EXPECT_EQ(g.ios[2].out_size, sizeof(BATTERY_STATUS));
}

// Both calls return the same buffer, so after the second call the first pointer reads the second
// answer (absent, since flag 128 was set between them).
TEST_F(win32_platform, pointers_are_stable_across_calls)
{
    const char *first = g_status();
    const char *first_error = g_last_error();
    g.flag = 128;
    const char *second = g_status();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first_error, g_last_error());
    EXPECT_EQ(std::string(first), absent);
    // Only the first call opened the device; the second, with no battery flagged, opened nothing.
    EXPECT_EQ(g.creates.size(), 1u) << "no battery: the device is not opened";
}

// Each row: how the system answers, and what the DLL must then say.
struct reply_case {
    // Shown by PrintTo and used as the test's name suffix.
    const char *name;
    // Runs after SetUp's typical_laptop, so each row changes only the fields it sets.
    void (*arrange)();
    std::string answer;
    const char *last_error;
    int creates;          // CreateFileW calls
    int class_lists;      // SetupDiGetClassDevsW calls
    int ios;              // DeviceIoControl calls
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const reply_case &c, std::ostream *os) { *os << c.name; }

// Each row of the suite below runs with the win32_platform SetUp and TearDown.
class system_reply : public win32_platform, public ::testing::WithParamInterface<reply_case> {};

// Checks the answer and the last error, how many of each call were made, and the arguments each
// call had.
TEST_P(system_reply, gives_the_documented_answer)
{
    const reply_case &c = GetParam();
    c.arrange();
    EXPECT_EQ(status(), c.answer);
    EXPECT_STREQ(g_last_error(), c.last_error);
    EXPECT_EQ(static_cast<int>(g.creates.size()), c.creates);
    EXPECT_EQ(g.class_list_calls, c.class_lists);
    EXPECT_EQ(static_cast<int>(g.ios.size()), c.ios);
    for (const create_call &open : g.creates) {
        EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ));
        EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
        EXPECT_EQ(open.creation, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(open.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(open.security, nullptr);
        EXPECT_EQ(open.template_file, nullptr);
    }
    // The class and flags are checked only when the row expects a device list.
    if (c.class_lists > 0) {
        EXPECT_TRUE(IsEqualGUID(g.listed_class, battery_class));
        EXPECT_EQ(g.list_flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    }
    // Checked only when the DLL formatted a message; the DLL must pass a zeroed 128-byte buffer
    // with no arguments and the default language.
    if (g.format_calls > 0) {
        EXPECT_EQ(g.format_flags, static_cast<DWORD>(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS));
        EXPECT_EQ(g.format_source, nullptr);
        EXPECT_EQ(g.format_language, 0u);
        EXPECT_EQ(g.format_size, 128u);
        EXPECT_EQ(g.format_arguments, nullptr);
        EXPECT_TRUE(g.format_buffer_zeroed);
    }
}

// One row for each kind of system reply; the three counts are CreateFileW, SetupDiGetClassDevsW
// and DeviceIoControl calls.
INSTANTIATE_TEST_SUITE_P(
    win32_platform, system_reply,
    ::testing::Values(
        reply_case{"no_battery_flag", [] { g.flag = 128; }, absent, "", 0, 0, 0},
        reply_case{"battery_path_then_interface",
                   [] {
                       // \\.\BATTERY is not found, so the DLL lists the device class and opens the
                       // interface: 2 opens, 1 list, 3 queries, and the full report.
                       g.battery_open_error = ERROR_FILE_NOT_FOUND;
                       g.has_interface = true;
                   },
                   typical_report, "", 2, 1, 3},
        reply_case{"path_not_found_then_interface",
                   [] {
                       // ERROR_PATH_NOT_FOUND leads to the device class just as
                       // ERROR_FILE_NOT_FOUND does.
                       g.battery_open_error = ERROR_PATH_NOT_FOUND;
                       g.has_interface = true;
                   },
                   typical_report, "", 2, 1, 3},
        reply_case{"no_interface_is_no_battery",
                   [] { g.battery_open_error = ERROR_FILE_NOT_FOUND; }, absent, "", 1, 1, 0},
        reply_case{"device_list_fails_is_no_battery",
                   [] {
                       // With no list the DLL reports no battery even though GetSystemPowerStatus
                       // flagged one present.
                       g.battery_open_error = ERROR_FILE_NOT_FOUND;
                       g.class_list_fails = true;
                   },
                   absent, "", 1, 1, 0},
        reply_case{"interface_open_denied_without_percent",
                   [] {
                       // Percent 255 and a denied interface give present_unknown with the system
                       // message as last error.
                       g.percent = 255;
                       g.battery_open_error = ERROR_FILE_NOT_FOUND;
                       g.has_interface = true;
                       g.interface_open_error = ERROR_ACCESS_DENIED;
                   },
                   present_unknown, "Access is denied.\r\n", 2, 1, 0},
        reply_case{"interface_open_denied_with_percent",
                   [] {
                       // The same denial with the percent known gives percent_alone and an empty
                       // last error.
                       g.battery_open_error = ERROR_FILE_NOT_FOUND;
                       g.has_interface = true;
                       g.interface_open_error = ERROR_ACCESS_DENIED;
                   },
                   percent_alone, "", 2, 1, 0},
        reply_case{"battery_path_denied_is_not_retried",
                   [] {
                       // ERROR_ACCESS_DENIED on \\.\BATTERY does not send the DLL to the device
                       // class: 1 open, 0 lists.
                       g.percent = 255;
                       g.battery_open_error = ERROR_ACCESS_DENIED;
                   },
                   present_unknown, "Access is denied.\r\n", 1, 0, 0},
        reply_case{"message_call_gives_no_text",
                   [] {
                       // FormatMessageA fails, so the error is given as its number; 32 is
                       // ERROR_SHARING_VIOLATION.
                       g.percent = 255;
                       g.battery_open_error = ERROR_SHARING_VIOLATION;
                       g.message = nullptr;
                   },
                   present_unknown, "system error 32", 1, 0, 0},
        reply_case{"message_call_fails_after_writing",
                   [] {
                       // A message written but 0 returned is ignored; 5 is ERROR_ACCESS_DENIED.
                       g.percent = 255;
                       g.battery_open_error = ERROR_ACCESS_DENIED;
                       g.format_fails_after_writing = true;
                   },
                   present_unknown, "system error 5", 1, 0, 0},
        reply_case{"power_status_fails",
                   [] {
                       // percent and current_mwh become null while the device's own values still
                       // come through.
                       g.power_ok = FALSE;
                       g.power_writes = false;
                   },
                   R"({"present":true,"percent":null,"charging":false,"health_pct":84.0,"design_mwh":50000,)"
                   R"("full_mwh":42000,"current_mwh":null,"cycles":123,"voltage_mv":12500,"rate_mw":-8500,)"
                   R"("chemistry":"Nickel-Metal-Hydride"})",
                   "", 1, 0, 3},
        reply_case{"tag_query_fails", [] { g.tag_ok = FALSE; }, percent_alone, "", 1, 0, 1},
        reply_case{"tag_zero", [] { g.tag = 0; }, percent_alone, "", 1, 0, 1},
        reply_case{"short_information_and_failed_status",
                   [] {
                       // A short information answer and a failed status together leave only the
                       // percent.
                       g.info_bytes = 35;
                       g.status_ok = FALSE;
                   },
                   percent_alone, "", 1, 0, 3},
        reply_case{"relative_capacity_battery",
                   [] { g.info.Capabilities = BATTERY_CAPACITY_RELATIVE | BATTERY_SYSTEM_BATTERY; },
                   R"({"present":true,"percent":87,"charging":false,"health_pct":null,"design_mwh":null,)"
                   R"("full_mwh":null,"current_mwh":null,"cycles":123,"voltage_mv":12500,"rate_mw":null,)"
                   R"("chemistry":"Nickel-Metal-Hydride"})",
                   "", 1, 0, 3},
        reply_case{"unknown_rate",
                   [] {
                       // BATTERY_UNKNOWN_RATE makes rate_mw null; the charging flag makes charging
                       // true.
                       g.status.Rate = static_cast<LONG>(BATTERY_UNKNOWN_RATE);
                       g.status.PowerState = BATTERY_CHARGING | BATTERY_POWER_ON_LINE;
                   },
                   R"({"present":true,"percent":87,"charging":true,"health_pct":84.0,"design_mwh":50000,)"
                   R"("full_mwh":42000,"current_mwh":36540,"cycles":123,"voltage_mv":12500,"rate_mw":null,)"
                   R"("chemistry":"Nickel-Metal-Hydride"})",
                   "", 1, 0, 3}),
    [](const ::testing::TestParamInfo<reply_case> &p) { return std::string(p.param.name); });

// With \\.\BATTERY not found, the second open uses the path from the interface detail, and every
// query goes to the handle that open returned.
TEST_F(win32_platform, the_interface_is_opened_by_its_device_path)
{
    g.battery_open_error = ERROR_FILE_NOT_FOUND;
    g.has_interface = true;
    EXPECT_EQ(status(), typical_report);
    ASSERT_EQ(g.creates.size(), 2u);
    EXPECT_EQ(g.creates[1].path, g.interface_path);
    for (const io_call &call : g.ios) {
        EXPECT_EQ(call.device, interface_handle);
    }
    EXPECT_EQ(g.destroy_calls, 1);
    EXPECT_EQ(g.allocations, 0) << "the interface detail is read on the stack";
}

// --- The power picture: every interface of the battery device class ----------------------

const wchar_t first_path[] = L"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
// The two paths differ only in the instance number, so each scripted battery can be told apart by
// exact comparison.
const wchar_t second_path[] = L"\\\\?\\acpi#pnp0c0a#2#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";

// Scripts a 4-byte answer for one level, in the machine's byte order, reported as 4 bytes
// returned.
void level_word(fake_battery &b, ULONG level, ULONG value)
{
    b.levels[level].ok = TRUE;
    b.levels[level].bytes = sizeof value;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    b.levels[level].data.assign(bytes, bytes + sizeof value);
}

// A UTF-16 text, with its NUL or (terminated false) without one.
void level_text(fake_battery &b, ULONG level, const std::wstring &text, bool terminated = true)
{
    // Bytes in UTF-16 with the NUL when terminated, e.g. "SMP" gives 8 bytes terminated and 6
    // without.
    std::size_t bytes = (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t);
    const auto *data = reinterpret_cast<const unsigned char *>(text.c_str());
    b.levels[level].ok = TRUE;
    b.levels[level].bytes = static_cast<DWORD>(bytes);
    b.levels[level].data.assign(data, data + bytes);
}

// Two interfaces: the first a battery discharging, the second denied.
void two_interfaces()
{
    // Starts from typical_laptop, so the single-device fields stay scripted while the device class
    // lists the two batteries below.
    typical_laptop();
    g.ac_line = AC_LINE_OFFLINE;
    // The summary's percent (94) comes from GetSystemPowerStatus; the first battery's own percent
    // is worked out from its capacities.
    g.percent = 94;
    fake_battery first;
    first.path = first_path;
    first.tag = 11;
    first.info.Technology = 1;
    std::memcpy(first.info.Chemistry, "LION", 4);
    first.info.DesignedCapacity = 24000;
    first.info.FullChargedCapacity = 22000;
    first.info.CycleCount = 120;
    first.status.PowerState = BATTERY_DISCHARGING;
    // 18000 of the 22000 full charge, the source of first_battery's percent of 82.
    first.status.Capacity = 18000;
    first.status.Voltage = 12100;
    first.status.Rate = -6000;
    // The temperature word, which appears as 28.0 in first_battery.
    level_word(first, BatteryTemperature, 3012);
    level_word(first, BatteryEstimatedTime, 9900);
    level_text(first, BatteryDeviceName, L"5B10W13930");
    level_text(first, BatteryManufactureName, L"SMP");
    level_text(first, BatterySerialNumber, L"1234");
    fake_battery second;
    second.path = second_path;
    // The second open fails with access denied, so that battery is reported with only its id and
    // the error message.
    second.open_error = ERROR_ACCESS_DENIED;
    g.batteries = {first, second};
}

// First battery's expected entry: percent 82 is 18000 of 22000 (81.8) rounded, health_pct is 22000
// / 24000 × 100, and the id is the device path with its backslashes escaped.
const std::string first_battery =
    R"({"id":"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}","state":"discharging","percent":82,)"
    R"("energy_mwh":18000,"full_mwh":22000,"design_mwh":24000,"health_pct":91.66666666666667,"rate_mw":-6000,)"
    R"("voltage_mv":12100,"cycles":120,"temperature_c":28.0,"time_to_empty_s":9900,"time_to_full_s":null,)"
    R"("charge_limit_pct":null,"chemistry":"Lithium-Ion","manufacturer":"SMP","model":"5B10W13930",)"
    R"("serial":"1234","error":null})";

// Copies the DLL's text straight away, as status() does.
std::string power()
{
    return g_power();
}

// The chemistry follows the Chemistry code alone, in both calls: Technology
// 0 or 1 (primary or rechargeable) changes nothing.
TEST_F(win32_platform, chemistry_follows_the_chemistry_code_whatever_the_technology)
{
    // For every chemistry code and both technologies: status() leaves out a chemistry it does not
    // know, while power() gives it as null.
    for (const chemistry_case &c : chemistry_cases) {
        for (UCHAR technology : {UCHAR{0}, UCHAR{1}}) {
            SCOPED_TRACE(std::string(c.code, 4) + ", technology " + std::to_string(technology));
            // Resets the script and the records, so only the last pass's handles and blocks are
            // checked at TearDown.
            typical_laptop();
            std::memcpy(g.info.Chemistry, c.code, 4);
            g.info.Technology = technology;
            EXPECT_EQ(json_member(status(), "/chemistry"), c.name ? std::string("\"") + c.name + "\"" : "<missing>");

            two_interfaces();
            std::memcpy(g.batteries[0].info.Chemistry, c.code, 4);
            g.batteries[0].info.Technology = technology;
            EXPECT_EQ(json_member(power(), "/batteries/0/chemistry"), c.name ? std::string("\"") + c.name + "\"" : "null");
        }
    }
}

// Checks the whole power() answer and each call behind it: one power status, one device list, two
// opens, one message for the denied one, and the queries on the first.
TEST_F(win32_platform, power_asks_every_interface_and_reports_the_one_it_cannot_open)
{
    two_interfaces();
    EXPECT_EQ(power(),
              R"({"ac_online":false,"state":"discharging","percent":94,"energy_mwh":null,"full_mwh":null,)"
              R"("rate_mw":null,"time_to_empty_s":null,"time_to_full_s":null,"batteries":[)" +
                  first_battery +
                  R"(,{"id":"\\\\?\\acpi#pnp0c0a#2#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}","state":"unknown",)"
                  R"("percent":null,"energy_mwh":null,"full_mwh":null,"design_mwh":null,"health_pct":null,)"
                  R"("rate_mw":null,"voltage_mv":null,"cycles":null,"temperature_c":null,"time_to_empty_s":null,)"
                  R"("time_to_full_s":null,"charge_limit_pct":null,"chemistry":null,"manufacturer":null,"model":null,)"
                  R"("serial":null,"error":"Access is denied.\r\n"}]})");
    EXPECT_STREQ(g_last_error(), "") << "the status call's message is not touched";
    EXPECT_EQ(g.power_calls, 1);
    EXPECT_EQ(g.class_list_calls, 1);
    EXPECT_TRUE(IsEqualGUID(g.listed_class, battery_class));
    EXPECT_EQ(g.list_flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    ASSERT_EQ(g.creates.size(), 2u);
    EXPECT_EQ(g.creates[0].path, first_path);
    EXPECT_EQ(g.creates[1].path, second_path);
    for (const create_call &open : g.creates) {
        EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_READ));
        EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ));
        EXPECT_EQ(open.security, nullptr);
        EXPECT_EQ(open.creation, static_cast<DWORD>(OPEN_EXISTING));
        EXPECT_EQ(open.attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
        EXPECT_EQ(open.template_file, nullptr);
    }
    // Only the second battery's denied open is formatted, with the usual flags and a zeroed
    // 128-byte buffer.
    EXPECT_EQ(g.format_calls, 1);
    EXPECT_EQ(g.format_code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(g.format_flags, static_cast<DWORD>(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS));
    EXPECT_EQ(g.format_size, 128u);
    EXPECT_TRUE(g.format_buffer_zeroed);

    // The tag, the information, the status, then five levels, each with the tag.
    const ULONG levels[] = {BatteryTemperature, BatteryEstimatedTime, BatteryDeviceName, BatteryManufactureName,
                            BatterySerialNumber};
    // Tag, information and status, then five levels, all on the first battery; the second is never
    // opened, so nothing is asked of it.
    ASSERT_EQ(g.ios.size(), 8u);
    EXPECT_EQ(g.ios[0].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_TAG));
    EXPECT_EQ(g.ios[2].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_STATUS));
    for (std::size_t i = 0; i < g.ios.size(); ++i) {
        EXPECT_EQ(g.ios[i].device, battery_interface_handle(0));
        EXPECT_EQ(g.ios[i].overlapped, nullptr);
        // Indexes 1 and 3 to 7 are information queries; index 3 onwards asks levels[i - 3] in
        // order.
        if (i == 1 || i >= 3) {
            ASSERT_EQ(g.ios[i].code, static_cast<DWORD>(IOCTL_BATTERY_QUERY_INFORMATION));
            BATTERY_QUERY_INFORMATION query;
            std::memcpy(&query, g.ios[i].in.data(), sizeof query);
            EXPECT_EQ(query.BatteryTag, 11u);
            EXPECT_EQ(query.InformationLevel, i == 1 ? BatteryInformation : static_cast<BATTERY_QUERY_INFORMATION_LEVEL>(levels[i - 3]));
            EXPECT_EQ(query.AtRate, 0);
        }
    }
}

// One level scripted to fail, and the members under /batteries/0 that must then read as given.
struct level_case {
    const char *name;
    void (*arrange)(fake_battery &);
    std::vector<std::pair<const char *, std::string>> members;   // under /batteries/0
};

void PrintTo(const level_case &c, std::ostream *os) { *os << c.name; }

// Each row runs with the win32_platform SetUp and TearDown.
class power_level : public win32_platform, public ::testing::WithParamInterface<level_case> {};

// Keeps only the first battery and lets the row change its scripted answers before calling
// power().
TEST_P(power_level, failing_alone_changes_only_its_members)
{
    two_interfaces();
    g.batteries.resize(1);
    // Changes the copy held in g, which is what the fakes answer from.
    GetParam().arrange(g.batteries[0]);
    std::string answer = power();
    for (const auto &m : GetParam().members) {
        EXPECT_EQ(json_member(answer, (std::string("/batteries/0/") + m.first).c_str()), m.second) << m.first;
    }
}

// A failed tag empties the entry without an error message; a failed information query costs the
// capacities, chemistry and cycles; when the estimated-time level fails or is unknown,
// time_to_empty_s falls back to 18000 mWh / 6000 mW, that is 3 hours or 10800 s.
INSTANTIATE_TEST_SUITE_P(
    win32_platform, power_level,
    ::testing::Values(
        level_case{"nothing_fails", [](fake_battery &) {},
                   {{"state", R"("discharging")"}, {"temperature_c", "28.0"}, {"model", R"("5B10W13930")"}}},
        level_case{"tag", [](fake_battery &b) { b.tag_ok = FALSE; },
                   {{"state", R"("unknown")"}, {"percent", "null"}, {"model", "null"}, {"error", "null"}}},
        level_case{"information", [](fake_battery &b) { b.info_ok = FALSE; },
                   {{"full_mwh", "null"}, {"chemistry", "null"}, {"cycles", "null"}, {"energy_mwh", "18000"},
                    {"temperature_c", "28.0"}}},
        level_case{"status", [](fake_battery &b) { b.status_ok = FALSE; },
                   {{"state", R"("unknown")"}, {"energy_mwh", "null"}, {"rate_mw", "null"}, {"full_mwh", "22000"},
                    {"serial", R"("1234")"}}},
        level_case{"temperature", [](fake_battery &b) { b.levels[BatteryTemperature].ok = FALSE; },
                   {{"temperature_c", "null"}, {"time_to_empty_s", "9900"}}},
        level_case{"estimated_time", [](fake_battery &b) { b.levels[BatteryEstimatedTime].ok = FALSE; },
                   {{"time_to_empty_s", "10800"}, {"temperature_c", "28.0"}}},
        level_case{"estimated_time_unknown",
                   [](fake_battery &b) { level_word(b, BatteryEstimatedTime, BATTERY_UNKNOWN_TIME); },
                   {{"time_to_empty_s", "10800"}}},
        level_case{"device_name", [](fake_battery &b) { b.levels[BatteryDeviceName].ok = FALSE; },
                   {{"model", "null"}, {"manufacturer", R"("SMP")"}}},
        level_case{"manufacture_name", [](fake_battery &b) { b.levels[BatteryManufactureName].ok = FALSE; },
                   {{"manufacturer", "null"}, {"serial", R"("1234")"}}},
        level_case{"serial_number", [](fake_battery &b) { b.levels[BatterySerialNumber].ok = FALSE; },
                   {{"serial", "null"}, {"model", R"("5B10W13930")"}}},
        level_case{"texts_without_terminator",
                   [](fake_battery &b) {
                       // Leading and trailing spaces and a missing NUL still give the trimmed
                       // model.
                       level_text(b, BatteryDeviceName, L" 5B10W13930 ", false);
                       // 300 characters without a NUL come through as at most 63.
                       level_text(b, BatteryManufactureName, std::wstring(300, L'S'), false);
                   },
                   {{"model", R"("5B10W13930")"}, {"manufacturer", "\"" + std::string(63, 'S') + "\""}}}),
    [](const ::testing::TestParamInfo<level_case> &p) { return std::string(p.param.name); });

// Counts allocations over a whole power() call, then fails the first calloc to show the same
// answer still comes back.
TEST_F(win32_platform, power_allocates_nothing)
{
    two_interfaces();
    std::string whole = power();
    EXPECT_EQ(g.allocations, 0);
    g.fail_calloc_at = 1;
    EXPECT_EQ(power(), whole) << "no allocation to fail";
}

// BatteryFlag 128 stops power() before the device list: no list, no opens, an empty batteries
// array.
TEST_F(win32_platform, power_opens_nothing_without_a_battery)
{
    two_interfaces();
    g.flag = 128;
    g.ac_line = AC_LINE_ONLINE;
    EXPECT_EQ(power(),
              R"({"ac_online":true,"state":null,"percent":null,"energy_mwh":null,"full_mwh":null,"rate_mw":null,)"
              R"("time_to_empty_s":null,"time_to_full_s":null,"batteries":[]})");
    EXPECT_EQ(g.class_list_calls, 0);
    EXPECT_TRUE(g.creates.empty());
}

// --- Watching: power setting notifications to a callback -----------------------------------

std::int64_t elapsed_ms(ULONGLONG since)
{
    // Milliseconds since a GetTickCount64 reading.
    return static_cast<std::int64_t>(GetTickCount64() - since);
}

// Opening a watch registers the power source setting, then the battery percentage, each with flags
// 2; closing it unregisters both.
TEST_F(win32_platform, a_watch_registers_for_the_power_source_and_the_charge)
{
    void *watch = g_watch_open();
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(g.registrations.size(), 2u);
    EXPECT_TRUE(IsEqualGUID(g.registrations[0].setting, acdc_power_source));
    EXPECT_TRUE(IsEqualGUID(g.registrations[1].setting, battery_percentage));
    for (const notification_registration &r : g.registrations) EXPECT_EQ(r.flags, 2u) << "DEVICE_NOTIFY_CALLBACK";
    // The values the fake calls back with on registering are not reported as a change.
    EXPECT_EQ(g_watch_wait(watch, 100), 0) << "the values Windows gives on registering are no change";
    g_watch_close(watch);
    EXPECT_EQ(g.unregistrations, 2);
}

// One change, a burst of ten and a repeated value, each checked through the watch's handle and
// wait.
TEST_F(win32_platform, a_change_is_told_once_its_burst_has_settled)
{
    void *watch = g_watch_open();
    ASSERT_NE(watch, nullptr);
    // A waitable handle, returned as an integer by the DLL.
    HANDLE handle = reinterpret_cast<HANDLE>(g_watch_handle(watch));
    EXPECT_EQ(WaitForSingleObject(handle, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Runs the DLL's callback right here on the test's thread, as if the power source had changed
    // to 0.
    notify(g.registrations[0], 0);   // the charger plugged in
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0) << "the handle is signalled at once";
    ULONGLONG start = GetTickCount64();
    // Returns 1 once the change has settled, in under a second.
    EXPECT_EQ(g_watch_wait(watch, 1000), 1);
    EXPECT_LT(elapsed_ms(start), 1000);
    EXPECT_EQ(g_watch_wait(watch, 100), 0);

    // Ten values, 86 down to 77, one after another.
    for (DWORD percent = 86; percent > 76; --percent) notify(g.registrations[1], percent);   // a burst of ten
    EXPECT_EQ(g_watch_wait(watch, 1000), 1);
    // The burst is reported once; a second wait finds nothing more.
    EXPECT_EQ(g_watch_wait(watch, 200), 0) << "a burst is one change";

    // 77 is the last value the burst gave, so it is no change.
    notify(g.registrations[1], 77);   // the same value again is no change
    EXPECT_EQ(g_watch_wait(watch, 100), 0);
    g_watch_close(watch);
}

// The handle is signalled when a change arrives and again when it has settled; a wait in between
// takes the change in but reports nothing yet.
TEST_F(win32_platform, an_event_loop_is_woken_when_the_burst_has_settled)
{
    void *watch = g_watch_open();
    HANDLE handle = reinterpret_cast<HANDLE>(g_watch_handle(watch));
    notify(g.registrations[0], 0);
    ASSERT_EQ(WaitForSingleObject(handle, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(g_watch_wait(watch, 0), 0) << "taken in, the burst still settling";
    ASSERT_EQ(WaitForSingleObject(handle, 1000), WAIT_OBJECT_0) << "signalled again when it has settled";
    EXPECT_EQ(g_watch_wait(watch, 0), 1);
    // After the settled change is taken, the handle is no longer signalled.
    EXPECT_EQ(WaitForSingleObject(handle, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    g_watch_close(watch);
}

// Refusing the first or the second registration makes opening fail; registrations already made are
// unregistered.
TEST_F(win32_platform, a_refused_registration_gives_no_watch_and_leaves_nothing)
{
    for (int refused : {1, 2}) {
        // The fixture resets the script only once for this test, so each pass clears the
        // registration records itself.
        g.registrations.clear();
        g.unregistrations = 0;
        g.fail_registration_at = refused;
        EXPECT_EQ(g_watch_open(), nullptr) << "registration " << refused << " refused";
        // Refusing registration 1 leaves nothing to unregister; refusing 2 leaves the first to
        // unregister.
        EXPECT_EQ(g.unregistrations, refused - 1) << "what was registered is unregistered";
    }
}

}  // namespace
