// ambrel-status's operating system on Linux.
#include "host.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Written by note_stop inside the signal handler and read by wait_until at the top of each round;
// nonzero means a stop arrived. It is volatile sig_atomic_t so that the handler's store is seen by
// the loop.
volatile sig_atomic_t g_stop_signal;
sigset_t g_wait_mask;        // the mask while waiting: the stop signals let through
// Set once by start_watching; it decides whether wait_until puts standard output into the poll set
// at all.
bool g_watch_output;

// Records the signal and nothing more. Everything else happens in wait_until, outside the handler.
void note_stop(int signal_number)
{
    g_stop_signal = signal_number;
}

// Reads errno, so it has to be called straight after the failing call, before anything else can
// change errno.
std::string system_error(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// write can take less than it was given, so the loop goes on until every byte is out. A write cut
// short by a signal (EINTR) is retried, and a return of 0 or any other error ends the loop with
// false.
bool write_all(int fd, const std::string &text)
{
    const char *at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    // The arguments are copied byte for byte; they are taken to be UTF-8 already.
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_process()
{
    // With SIGPIPE ignored, a write to a pipe whose reader has gone fails with EPIPE instead of
    // killing the process, and write_standard_output turns that into closed.
    signal(SIGPIPE, SIG_IGN);
}

void *load_library(const std::string &file, std::string *error)
{
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved symbol fails here
    // rather than at its first call. RTLD_LOCAL keeps its symbols out of the global namespace.
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        *error = dlerror();
    }
    return library;
}

any_function find_function(void *library, const char *name)
{
    // dlsym returns an object pointer, which is cast to a generic function pointer; callers cast
    // it to the real signature.
    return reinterpret_cast<any_function>(dlsym(library, name));
}

void unload_library(void *library)
{
    dlclose(library);
}

output_result write_standard_output(const std::string &text, std::string *error)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
        return output_result::written;
    }
    // errno still holds the failing call's value here. EPIPE is possible only because
    // prepare_process ignores SIGPIPE.
    if (errno == EPIPE) {
        return output_result::closed;
    }
    *error = system_error("cannot write to standard output");
    return output_result::failed;
}

bool replace_file(const std::string &path, const std::string &text, std::string *error)
{
    // Examples: "/run/x.prom" gives folder "/run" and name "x.prom"; "/x" gives folder "/"; "x"
    // gives folder "."; "dir/" gives an empty name, which is refused.
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        *error = "cannot write " + path + ": it names a folder";
        return false;
    }
    struct stat existing;
    // stat follows symbolic links. A path that does not exist leaves exists false, and the file is
    // created afresh.
    bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        *error = "cannot write " + path + ": it is not a regular file";
        return false;
    }

    // Hidden and without the .prom ending, so that no collector reads it half written.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    // mkostemp replaces the XXXXXX with unique characters and creates the file exclusively.
    // O_CLOEXEC keeps the descriptor out of any child process. Being in the same folder keeps the
    // later rename on one file system.
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) {
        *error = system_error("cannot write " + path + ": cannot create a file in " + folder);
        return false;
    }
    // The umask can only be read by setting it, so it is set to 0 and put straight back.
    mode_t mask = umask(0);
    umask(mask);
    // An existing file keeps all its permission bits, setuid, setgid and sticky included. A new
    // one gets what open would give it, 0666 less the umask: with umask 022 that is 0644.
    mode_t mode = exists ? existing.st_mode & 07777 : 0666 & ~mask;
    bool ok = fchmod(fd, mode) == 0;
    // Only root may give a file to another owner; if fchown fails, the replacement goes ahead
    // anyway.
    if (exists && geteuid() == 0 && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        // The owner is kept where it can be; the permissions are what count.
    }
    // fsync comes before the rename, so the name never points at a file whose data are not yet on
    // disk.
    ok = ok && write_all(fd, text) && fsync(fd) == 0;
    if (!ok) {
        *error = system_error("cannot write " + temporary);
    }
    // close can report a write error that was held back. It is recorded only when nothing failed
    // earlier, so *error keeps the first cause.
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = system_error("cannot write " + temporary);
    }
    // rename swaps the new file in over path in one step, as the header promises.
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        *error = system_error("cannot replace " + path);
    }
    if (!ok) {
        // Every failure after mkostemp ends here, so no temporary file is left behind.
        unlink(temporary.c_str());
    }
    return ok;
}

// --- Watching -----------------------------------------------------------------

void start_watching(bool watch_output)
{
    // wait_until reads this on every round; it has to be set before the first wait.
    g_watch_output = watch_output;
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: the wait must end
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Held back while the library is asked and an answer written, so that a
    // stop never cuts one; let through only while waiting.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The mask in force before this call is saved in g_wait_mask while both stop signals are
    // blocked from now on.
    sigprocmask(SIG_BLOCK, &stops, &g_wait_mask);
    // Both stop signals are taken out of the saved copy, so that ppoll lets them through even if
    // they were blocked before.
    sigdelset(&g_wait_mask, SIGINT);
    sigdelset(&g_wait_mask, SIGTERM);
}

std::int64_t monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Example: 12 s and 345678901 ns give 12345 ms; the part below a millisecond is dropped.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

wait_result wait_until(std::int64_t deadline_ms, std::intptr_t watch_handle)
{
    for (;;) {
        // A signal taken during ppoll makes it fail with EINTR; the loop comes back round to this
        // check.
        if (g_stop_signal != 0) {
            return wait_result::stopped;
        }
        // The time left is worked out again on each round, so that an interrupted ppoll never
        // stretches the wait. Example: with 2500 ms left the timeout is 2 s and 500000000 ns.
        std::int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            return wait_result::deadline;
        }
        timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        // No events asked of the output: poll still reports a reader that went away.
        pollfd waited[2] = {{g_watch_output ? STDOUT_FILENO : -1, 0, 0}, {static_cast<int>(watch_handle), POLLIN, 0}};
        // poll skips an entry whose descriptor is negative, so a watch_handle of -1, or standard
        // output when it is not watched, drops out of the wait. ppoll puts g_wait_mask in place
        // only for the wait, so a stop that arrived while the signals were blocked is taken inside
        // ppoll and cannot slip in between the check and the wait.
        int ready = ppoll(waited, 2, &timeout, &g_wait_mask);
        // A closed output wins over a ready watch when both happen in the same wake-up.
        if (ready > 0 && (waited[0].revents & (POLLERR | POLLHUP)) != 0) {
            return wait_result::output_closed;
        }
        // Any event on the watch handle counts as ready, error events included.
        if (ready > 0 && waited[1].revents != 0) {
            return wait_result::watch_ready;
        }
    }
}
