/* watch_wait latency COUNT | idle SECONDS: the library's watch alone.
 * latency: COUNT times, a power_supply event is sent on the kernel's uevent
 * group, and the time until ambrel_watch_wait returns 1 is taken (each event
 * 200 ms after the last, so that each is a burst of its own); prints the
 * median and the worst in ms. idle: waits SECONDS in waits of 30 s, as a host
 * whose interval is 30 s would, with nothing announced; under strace -c the
 * epoll_wait calls are its wake-ups. Needs root in a network namespace of its
 * own for latency (see tests/support/kernel_event.h). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ambrel.h"
#include "kernel_event.h"

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: watch_wait latency COUNT | idle SECONDS\n");
        return 2;
    }
    long n = atol(argv[2]);
    ambrel_watch *watch = ambrel_watch_open();
    if (watch == NULL) {
        fprintf(stderr, "watch_wait: the watch does not open\n");
        return 1;
    }
    if (strcmp(argv[1], "idle") == 0) {
        for (double end = now_ms() + (double)n * 1000; now_ms() < end;) {
            if (ambrel_watch_wait(watch, 30000) < 0) return 1;
        }
        ambrel_watch_close(watch);
        return 0;
    }
    int sender = open_kernel_event_socket();
    double *taken = calloc((size_t)n, sizeof *taken);
    if (sender < 0 || taken == NULL) {
        perror("watch_wait");
        return 1;
    }
    for (long i = 0; i < n; ++i) {
        double start = now_ms();
        if (send_kernel_event(sender, "power_supply", "BAT0", (unsigned)i) != 0 || ambrel_watch_wait(watch, 2000) != 1) {
            fprintf(stderr, "watch_wait: event %ld not told\n", i);
            return 1;
        }
        taken[i] = now_ms() - start;
        struct timespec gap = {0, 200 * 1000000};
        nanosleep(&gap, NULL);
    }
    qsort(taken, (size_t)n, sizeof *taken, by_value);
    printf("median_ms %.2f\nworst_ms %.2f\n", taken[n / 2], taken[n - 1]);
    ambrel_watch_close(watch);
    free(taken);
    return 0;
}
