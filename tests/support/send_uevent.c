/* send_uevent SUBSYSTEM NAME COUNT [MICROSECONDS]: sends COUNT kernel-style
 * change events of a device NAME of SUBSYSTEM on the kernel's uevent group,
 * MICROSECONDS apart (none: as fast as they go). Exits 1 when one cannot be
 * sent. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "kernel_event.h"

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: send_uevent SUBSYSTEM NAME COUNT [MICROSECONDS]\n");
        return 2;
    }
    long count = atol(argv[3]);
    long gap_us = argc > 4 ? atol(argv[4]) : 0;
    int fd = open_kernel_event_socket();
    if (fd < 0) {
        perror("send_uevent: socket");
        return 1;
    }
    for (long i = 0; i < count; ++i) {
        if (send_kernel_event(fd, argv[1], argv[2], (unsigned)i) != 0) {
            perror("send_uevent: sendto");
            return 1;
        }
        if (gap_us > 0) {
            struct timespec gap = {gap_us / 1000000, gap_us % 1000000 * 1000};
            nanosleep(&gap, NULL);
        }
    }
    return 0;
}
