/*
 * Exposes the library's C entry points. The status and power calls each refill a static buffer
 * from a fresh gather and return a pointer into it, so a returned text is overwritten when the
 * same call runs again. The watch calls pass straight through to the watch functions.
 */
#include "ambrel.h"

#include <cstring>

#include "answer.h"
#include "gather.h"
#include "power_report.h"
#include "readings.h"
#include "status.h"
#include "watch.h"

char g_result_buf[answer_buffer_size] = "{}";
char g_last_error[answer_buffer_size] = "";
char g_power_buf[answer_buffer_size] = "{}";

const char json_absent[] = "{\"present\": false}";
const char json_present_unknown[] = "{\"present\": true, \"percent\": null, \"charging\": null}";
const char json_empty[] = "{}";

void store_answer(char *buffer, const char *text)
{
    // strnlen reads at most answer_buffer_size - 1 bytes of text, so a 20000-byte text is cut to
    // 16383 bytes and the NUL lands in the buffer's last byte.
    std::size_t length = strnlen(text, answer_buffer_size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

extern "C" {

AMBREL_API const char *ambrel_status(void)
{
    // Both buffers are emptied first, so no error or report from an earlier call is returned with
    // this one.
    g_last_error[0] = '\0';
    g_result_buf[0] = '\0';
    battery_readings readings;
    if (gather_battery_readings(&readings)) {
        write_status_report(readings);
    }
    return g_result_buf;
}

AMBREL_API const char *ambrel_power(void)
{
    g_power_buf[0] = '\0';
    // Some 20 KiB: on the caller's stack, since calls do not overlap and
    // nothing outlives one.
    machine_record machine;
    // The record is filled, then read into the picture, then written out; each step takes the
    // previous one's result.
    gather_machine(&machine);
    power_readings picture;
    read_machine(machine, &picture);
    write_power_report(picture);
    return g_power_buf;
}

AMBREL_API void ambrel_free_string(const char *text)
{
    (void)text;   // every text lives in static storage; there is nothing to free
}

AMBREL_API const char *ambrel_last_error(void)
{
    return g_last_error;
}

AMBREL_API ambrel_watch *ambrel_watch_open(void)
{
    return open_watch();
}

AMBREL_API int ambrel_watch_wait(ambrel_watch *watch, int timeout_ms)
{
    return wait_for_change(watch, timeout_ms);
}

AMBREL_API intptr_t ambrel_watch_handle(const ambrel_watch *watch)
{
    return watch_handle(watch);
}

AMBREL_API void ambrel_watch_close(ambrel_watch *watch)
{
    close_watch(watch);
}

}  // extern "C"
