#include "watch.h"

#include <algorithm>
#include <cstdlib>

#include "platform.h"

namespace {

// Plugging a charger in gives several announcements within milliseconds
// (the adapter, then each battery): a burst is one change, told once it has
// been quiet for settle_ms, or longest_settle_ms after it began if it never
// quiets, so that a faulty driver's flood still gives a change at most ten
// times a second.
constexpr std::int64_t settle_ms = 30;
constexpr std::int64_t longest_settle_ms = 100;

}  // namespace

struct ambrel_watch {
    platform_watch *platform;
    std::int64_t burst_began_ms;   // -1: no burst under way
    std::int64_t burst_last_ms;
};

namespace {

std::int64_t settles_at(const ambrel_watch &w)
{
    return std::min(w.burst_last_ms + settle_ms, w.burst_began_ms + longest_settle_ms);
}

}  // namespace

ambrel_watch *open_watch()
{
    // A watch's memory, this record and the platform's, is all the library
    // ever allocates: an answer never does.
    auto *w = static_cast<ambrel_watch *>(std::malloc(sizeof(ambrel_watch)));
    if (w == nullptr) {
        return nullptr;
    }
    w->platform = platform_watch_open();
    if (w->platform == nullptr) {
        std::free(w);
        return nullptr;
    }
    w->burst_began_ms = -1;
    w->burst_last_ms = -1;
    return w;
}

int wait_for_change(ambrel_watch *w, int timeout_ms)
{
    if (w == nullptr) {
        return -1;
    }
    std::int64_t now = platform_clock_ms();
    const bool limited = timeout_ms >= 0;
    const std::int64_t deadline = now + (limited ? timeout_ms : 0);
    for (;;) {
        // Until the burst settles or the caller's time is up, whichever is
        // first; with neither, as long as it takes.
        std::int64_t until = w->burst_began_ms >= 0 ? settles_at(*w) : -1;
        if (limited && (until < 0 || deadline < until)) {
            until = deadline;
        }
        int wait_ms = until < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(until - now, 0));
        watch_answer answer = platform_watch_take(w->platform, wait_ms);
        if (answer == watch_answer::failed) {
            return -1;
        }
        now = platform_clock_ms();
        if (answer == watch_answer::announced) {
            if (w->burst_began_ms < 0) {
                w->burst_began_ms = now;
            }
            w->burst_last_ms = now;
            platform_watch_wake_at(w->platform, settles_at(*w));   // a host's event loop wakes then
        }
        if (w->burst_began_ms >= 0 && now >= settles_at(*w)) {
            w->burst_began_ms = -1;
            platform_watch_wake_at(w->platform, -1);
            return 1;
        }
        if (limited && now >= deadline) {
            return 0;
        }
    }
}

std::intptr_t watch_handle(const ambrel_watch *w)
{
    return w != nullptr ? platform_watch_handle(w->platform) : -1;
}

void close_watch(ambrel_watch *w)
{
    if (w != nullptr) {
        platform_watch_close(w->platform);
        std::free(w);
    }
}
