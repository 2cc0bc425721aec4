/* post_power_change: announces a power status change to ambrel-status's
 * watching window, as Windows does when the charger is plugged in or pulled
 * out (WM_POWERBROADCAST with PBT_APMPOWERSTATUSCHANGE), after finding the
 * window by its class name. Exits 1 when no such window appears within 5 s. */
#include <windows.h>

#include <stdio.h>

int main(void)
{
    for (int tries = 0; tries < 500; ++tries) {
        HWND window = FindWindowExW(HWND_MESSAGE, NULL, L"ambrel-status power events", NULL);
        if (window != NULL) {
            if (!PostMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0)) {
                printf("post_power_change: cannot post: error %lu\n", GetLastError());
                return 1;
            }
            return 0;
        }
        Sleep(10);
    }
    printf("post_power_change: no watching window\n");
    return 1;
}
