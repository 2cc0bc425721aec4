/*
 * ambrel: the state of the machine's battery as one JSON text per call.
 *
 * What a caller may rely on:
 *
 * - Every function that answers with a text returns a pointer into the
 *   library's own static storage, never NULL. Never free it, with free() or
 *   otherwise. Passing it to ambrel_free_string() is allowed and does nothing.
 * - The address each of them returns is the same on every call for as long
 *   as the library stays loaded. The texts of ambrel_status() and
 *   ambrel_last_error() stay valid and unchanged until the next call of
 *   ambrel_status() begins; the text of ambrel_power() until the next call of
 *   ambrel_power() begins. Each call overwrites its own buffer in place and
 *   leaves the other function's alone. Copy a text if you want to keep it.
 * - Every text is NUL-terminated, at most 16383 bytes long, and is JSON
 *   (ambrel_status, ambrel_power) or a plain message (ambrel_last_error).
 * - Threads: the library takes no locks. Calls of ambrel_status() and
 *   ambrel_power() must not overlap each other (either with either), nor any
 *   read of a returned text. Serialise them all with one lock of your own,
 *   and copy the text inside it.
 * - Every call asks the platform afresh; nothing is cached.
 * - The answers allocate nothing. A watch (below) is the one thing the
 *   library allocates, when it is opened, and frees when it is closed.
 * - Failures of the answers never show as NULL or as an error code: every
 *   outcome is told in the JSON text. Take a battery's figures as the
 *   platform's best estimate, not as absolute truth.
 */
#ifndef AMBREL_H
#define AMBREL_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(AMBREL_BUILDING_LIBRARY)
#    define AMBREL_API __declspec(dllexport)
#  else
#    define AMBREL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define AMBREL_API __attribute__((visibility("default")))
#else
#  define AMBREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Asks the platform afresh for the battery's state and returns it as one
 * JSON object, for example
 *   {"present":true,"percent":87,"charging":false,"health_pct":84.0,...}
 * or one of the fixed answers
 *   {"present": false}                                    no battery
 *   {"present": true, "percent": null, "charging": null}  battery, nothing known
 * Two more are documented for want of memory, {"present":false,"percent":null}
 * and {}; the call allocates nothing, so neither comes. docs/answers.md
 * documents every member.
 */
AMBREL_API const char *ambrel_status(void);

/*
 * Asks the platform afresh for the whole power picture and returns it as one
 * compact JSON object: whether the machine is on mains, the state, charge,
 * energy, rate and time left over all batteries, and one object per system
 * battery (at most 16) with its readings and identity, for example
 *   {"ac_online":false,"state":"discharging","percent":87,...,"batteries":[{"id":"BAT0",...}]}
 * Every member is always present, in a fixed order; a value the platform does
 * not give is null. A battery whose device cannot be opened has its system
 * message in "error". The answer is {} only when it would not fit its 16 KiB
 * buffer (no real machine comes near). It never touches the texts of
 * ambrel_status() or ambrel_last_error(). docs/answers.md documents every
 * member.
 */
AMBREL_API const char *ambrel_power(void);

/*
 * Does nothing. It exists so that hosts that release every text they are
 * given have something safe to call; any pointer, NULL included, may be passed:
 * the texts of all three other functions among them.
 */
AMBREL_API void ambrel_free_string(const char *text);

/*
 * The system's message for the battery device error of the latest
 * ambrel_status() call, when that call answered
 * {"present": true, "percent": null, "charging": null} because the device
 * could not be opened; an empty text after every other call and before the
 * first one.
 */
AMBREL_API const char *ambrel_last_error(void);

/*
 * Watching for power changes: the system's own announcements (Linux: the
 * kernel's power_supply device events; Windows: the power source and battery
 * percentage notifications), so that a host asks ambrel_power() the moment
 * the charger is plugged in or pulled out instead of asking on a timer:
 *
 *   ambrel_watch *watch = ambrel_watch_open();       // NULL: poll on a timer instead
 *   for (;;) {
 *       show(ambrel_power());
 *       ambrel_watch_wait(watch, 30000);             // a change, or 30 s, whichever comes first
 *   }
 *
 * A watch is used by one thread at a time; a process may hold several, each
 * its own. No thread is started on Linux; on Windows the system calls back
 * on threads of its own. The watch functions touch none of the answers'
 * texts, so they need no lock shared with the other calls.
 */
typedef struct ambrel_watch ambrel_watch;

/*
 * Starts listening for the system's announcements of power changes. NULL
 * when they cannot be heard (a sandbox that refuses the socket, a system
 * without them, no memory): the host then asks on its own timer.
 */
AMBREL_API ambrel_watch *ambrel_watch_open(void);

/*
 * Blocks until a power change is announced and its burst of announcements
 * has settled (quiet for some 30 ms, or 100 ms after it began), then returns
 * 1; returns 0 when timeout_ms passes first (0: do not block, take in what is
 * pending; a negative timeout: no limit); -1 on a failure the watch cannot
 * recover from (close it and poll), or for a NULL watch. Announcements of
 * anything else are taken in and ignored; announcements lost to an overrun
 * count as a change, since one may have been among them.
 */
AMBREL_API int ambrel_watch_wait(ambrel_watch *watch, int timeout_ms);

/*
 * What an event loop (GLib, libuv, asyncio, WaitForMultipleObjects) waits on:
 * on Linux a file descriptor that polls readable, on Windows a waitable
 * HANDLE that is signalled, while something is pending. When it fires, call
 * ambrel_watch_wait(watch, 0): it returns 1 once a change's burst has
 * settled, and 0 while it is settling, in which case the handle fires again
 * when it has. -1 for a NULL watch. The handle belongs to the watch: do not
 * close it.
 */
AMBREL_API intptr_t ambrel_watch_handle(const ambrel_watch *watch);

/* Stops listening and frees the watch. NULL is allowed and does nothing. */
AMBREL_API void ambrel_watch_close(ambrel_watch *watch);

#ifdef __cplusplus
}
#endif

#endif /* AMBREL_H */
