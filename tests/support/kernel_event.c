/*
 * Opens a netlink uevent socket and sends one kernel-style change event on it: a header line
 * followed by KEY=VALUE fields, each ending in a NUL byte.
 */
#include "kernel_event.h"

#include <linux/netlink.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int open_kernel_event_socket(void)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) return -1;
    /* A zero port lets the kernel assign one. */
    struct sockaddr_nl self = {.nl_family = AF_NETLINK};
    if (bind(fd, (struct sockaddr *)&self, sizeof self) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int send_kernel_event(int fd, const char *subsystem, const char *name, unsigned sequence)
{
    char path[256];
    snprintf(path, sizeof path, "/devices/LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/%s/%s", subsystem, name);
    char message[1024];
    /* The %c arguments of 0 embed the NUL separators, and snprintf counts them in length, so
       sendto sends them too. */
    int length = snprintf(message, sizeof message, "change@%s%cACTION=change%cDEVPATH=%s%cSUBSYSTEM=%s%cSEQNUM=%u%c",
                          path, 0, 0, path, 0, subsystem, 0, sequence, 0);
    if (length < 0 || (size_t)length >= sizeof message) return -1;
    struct sockaddr_nl group = {.nl_family = AF_NETLINK, .nl_groups = 1};   /* the kernel's group */
    return sendto(fd, message, (size_t)length, 0, (struct sockaddr *)&group, sizeof group) == length ? 0 : -1;
}
