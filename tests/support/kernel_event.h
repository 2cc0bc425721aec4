/* Device events written the way the kernel writes them, sent on the
 * kernel's own uevent group: what a power supply's change looks like to a
 * program that listens. Sending there needs CAP_NET_ADMIN, so the tests and
 * benchmarks do it as root in a network namespace of their own, where no
 * other program hears it. */
#ifndef AMBREL_TESTS_KERNEL_EVENT_H
#define AMBREL_TESTS_KERNEL_EVENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* A socket to send with, or -1. */
int open_kernel_event_socket(void);

/* Sends "change@/devices/.../SUBSYSTEM/NAME" with its ACTION, DEVPATH,
 * SUBSYSTEM and SEQNUM fields; 0 when sent, -1 otherwise. */
int send_kernel_event(int fd, const char *subsystem, const char *name, unsigned sequence);

#ifdef __cplusplus
}
#endif

#endif
