/* powrprof.dll as the Wine tests script it: Wine's own registers power
 * setting notifications but never announces a change, so a test loads this
 * one instead (WINEDLLOVERRIDES=powrprof=n). Like Windows, it calls back at
 * once with each setting's value on registering; then each time a test sets
 * the named event "ambrel-test-power-change" (support/post_power_change.c),
 * it announces the battery's charge one percent lower. */
#include <windows.h>

typedef ULONG(CALLBACK *notify_callback)(PVOID context, ULONG type, PVOID setting);

struct subscription {
    notify_callback callback;
    PVOID context;
};

struct registration {
    GUID setting;
    struct subscription to;
    volatile LONG live;
};

static const GUID acdc_power_source = {0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
static struct registration registrations[16];
static volatile LONG registration_count;
static volatile LONG charge = 87;
static HANDLE announcer;

static void notify(const struct registration *r, DWORD value)
{
    union {
        POWERBROADCAST_SETTING setting;
        unsigned char bytes[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)];
    } block;
    block.setting.PowerSetting = r->setting;
    block.setting.DataLength = sizeof value;
    CopyMemory(block.setting.Data, &value, sizeof value);
    r->to.callback(r->to.context, PBT_POWERSETTINGCHANGE, &block.setting);
}

static DWORD WINAPI announce_changes(LPVOID unused)
{
    HANDLE change = CreateEventW(NULL, FALSE, FALSE, L"ambrel-test-power-change");
    (void)unused;
    while (change != NULL && WaitForSingleObject(change, INFINITE) == WAIT_OBJECT_0) {
        DWORD value = (DWORD)InterlockedDecrement(&charge);
        for (LONG i = 0; i < registration_count; ++i) {
            if (registrations[i].live && !IsEqualGUID(&registrations[i].setting, &acdc_power_source)) {
                notify(&registrations[i], value);
            }
        }
    }
    return 0;
}

__declspec(dllexport) DWORD WINAPI PowerSettingRegisterNotification(LPCGUID setting, DWORD flags, HANDLE recipient,
                                                                    HANDLE *handle)
{
    if (flags != 2 /* DEVICE_NOTIFY_CALLBACK */ || registration_count == 16) return ERROR_INVALID_PARAMETER;
    LONG i = registration_count;
    registrations[i].setting = *setting;
    registrations[i].to = *(const struct subscription *)recipient;
    registrations[i].live = 1;
    InterlockedIncrement(&registration_count);
    *handle = (HANDLE)(INT_PTR)(i + 1);
    notify(&registrations[i], IsEqualGUID(setting, &acdc_power_source) ? 1 /* on battery */ : (DWORD)charge);
    if (announcer == NULL) announcer = CreateThread(NULL, 0, announce_changes, NULL, 0, NULL);
    return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI PowerSettingUnregisterNotification(HANDLE handle)
{
    INT_PTR i = (INT_PTR)handle - 1;
    if (i < 0 || i >= registration_count) return ERROR_INVALID_PARAMETER;
    InterlockedExchange(&registrations[i].live, 0);
    return ERROR_SUCCESS;
}
