/* watch_latency AMBREL_STATUS UEVENT_FILE COUNT: how long `ambrel-status
 * --all --watch 60` takes to print a change after the kernel's event
 * announces it. COUNT times: the battery's charge in UEVENT_FILE (a fixture
 * over /sys/class/power_supply) is changed, a power_supply event is sent on
 * the kernel's uevent group, and the time until the new line arrives on the
 * watcher's standard output is taken. Prints the median and the worst in ms.
 * Needs root in a network namespace of its own (see tests/support/kernel_event.h). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "kernel_event.h"

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

/* Reads one line from fd; 0 when one came. */
static int read_line(int fd)
{
    char c;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) return -1;
        if (c == '\n') return 0;
    }
}

/* Writes the uevent text with its CAPACITY line set to percent. */
static int set_capacity(const char *path, const char *text, int percent)
{
    const char *at = strstr(text, "POWER_SUPPLY_CAPACITY=");
    if (at == NULL) return -1;
    const char *rest = strchr(at, '\n');
    FILE *file = fopen(path, "w");
    if (file == NULL) return -1;
    fprintf(file, "%.*sPOWER_SUPPLY_CAPACITY=%d%s", (int)(at - text), text, percent, rest ? rest : "\n");
    return fclose(file);
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: watch_latency AMBREL_STATUS UEVENT_FILE COUNT\n");
        return 2;
    }
    int count = atoi(argv[3]);
    static char text[8192];
    FILE *file = fopen(argv[2], "r");
    if (file == NULL || count < 1) return 2;
    text[fread(text, 1, sizeof text - 1, file)] = '\0';
    fclose(file);
    int events = open_kernel_event_socket();
    int out[2];
    if (events < 0 || pipe(out) != 0) return 1;
    pid_t watcher = fork();
    if (watcher == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(argv[1], argv[1], "--all", "--watch", "60", (char *)NULL);
        _exit(127);
    }
    close(out[1]);
    if (read_line(out[0]) != 0) return 1;
    usleep(200000);   /* past the least gap between asks */
    double *latency = calloc((size_t)count, sizeof *latency);
    for (int i = 0; i < count; ++i) {
        if (set_capacity(argv[2], text, 40 + i % 2) != 0) return 1;
        double start = now_ms();
        if (send_kernel_event(events, "power_supply", "BAT0", (unsigned)i) != 0) return 1;
        if (read_line(out[0]) != 0) return 1;
        latency[i] = now_ms() - start;
        usleep(200000);   /* each change its own burst */
    }
    kill(watcher, SIGTERM);
    waitpid(watcher, NULL, 0);
    qsort(latency, (size_t)count, sizeof *latency, by_value);
    double median = count % 2 ? latency[count / 2] : (latency[count / 2 - 1] + latency[count / 2]) / 2;
    printf("median_ms %.1f\nworst_ms %.1f\n", median, latency[count - 1]);
    return 0;
}
