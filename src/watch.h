// Watching for power changes: the system's announcements, taken in through
// the platform, with a burst of them told as one change.
#ifndef AMBREL_WATCH_H
#define AMBREL_WATCH_H

#include <cstdint>

#include "ambrel.h"

ambrel_watch *open_watch();
int wait_for_change(ambrel_watch *watch, int timeout_ms);
std::intptr_t watch_handle(const ambrel_watch *watch);
void close_watch(ambrel_watch *watch);

#endif
