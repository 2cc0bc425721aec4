/* post_power_change: has the scripted powrprof.dll (windows/scripted_powrprof.c)
 * announce a power change, as Windows does when the charge moves, by setting
 * the event it waits on. Exits 1 when no such event appears within 5 s. */
#include <windows.h>

#include <stdio.h>

int main(void)
{
    for (int tries = 0; tries < 500; ++tries) {
        HANDLE change = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"ambrel-test-power-change");
        if (change != NULL) {
            BOOL set = SetEvent(change);
            CloseHandle(change);
            if (!set) {
                printf("post_power_change: cannot set the event: error %lu\n", GetLastError());
                return 1;
            }
            return 0;
        }
        Sleep(10);
    }
    printf("post_power_change: nobody listens\n");
    return 1;
}
