// ambrel-status's operating system on Windows.
#include "host.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>

namespace {

// A manual-reset event created by start_watching and set by note_stop. Once set it stays set, so
// every later wait_until returns stopped at once.
HANDLE g_stop_event;

// The first call asks for the length with -1, which counts the terminating NUL; the second fills a
// buffer of that size, and the NUL is then cut off. Example: "ab" gives 3, then L"ab". When the
// conversion fails, the one-character buffer leaves an empty string.
std::wstring wide(const std::string &text)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(length > 0 ? static_cast<std::size_t>(length) : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], length);
    result.resize(result.size() - 1);
    return result;
}

// Mirrors wide, from UTF-16 to UTF-8, with the same length handling and the same empty result on
// failure.
std::string utf8(const wchar_t *text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], length, nullptr, nullptr);
    result.resize(result.size() - 1);
    return result;
}

// Falls back to "system error" and the code's number when the system has no message for it. System
// messages end with a line break, which the loop below removes.
std::string system_error(const std::string &what, DWORD code)
{
    char message[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  message, sizeof message, nullptr);
    std::string text = length > 0 ? std::string(message, length) : "system error " + std::to_string(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return what + ": " + text;
}

// Runs on a thread the system starts for the event. It stays here until the
// watch's own thread ends the process with its status: a close event ends the
// process as soon as a handler returns, and under Wine a handler thread that
// ends while the process exits can get the whole process killed.
BOOL WINAPI note_stop(DWORD)
{
    // Setting the event wakes the WaitForMultipleObjects in wait_until.
    SetEvent(g_stop_event);
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char **argv)
{
    int count = 0;
    // Splits the process's own UTF-16 command line, because the narrow argv is in the ANSI code
    // page and not UTF-8. The narrow argv is used only when that split fails.
    LPWSTR *arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(utf8(arguments[i]));
    }
    // The array from CommandLineToArgvW is a single allocation that the caller frees with
    // LocalFree.
    LocalFree(arguments);
    return result;
}

// Nothing needed here: Windows has no SIGPIPE, and a write to a closed pipe fails like any other
// write error.
void prepare_process() {}

void *load_library(const std::string &file, std::string *error)
{
    // File names come in as UTF-8, so the wide entry point is used and names outside the ANSI code
    // page load too.
    HMODULE module = LoadLibraryW(wide(file).c_str());
    if (module == nullptr) {
        *error = system_error("error", GetLastError());
    }
    return reinterpret_cast<void *>(module);
}

any_function find_function(void *library, const char *name)
{
    // GetProcAddress returns FARPROC; it is cast to the same generic function pointer as on Linux.
    return reinterpret_cast<any_function>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void *library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

output_result write_standard_output(const std::string &text, std::string *error)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0) {
        return output_result::written;
    }
    // Both of these errno values are taken to mean that the reader of the pipe has gone.
    if (errno == EPIPE || errno == EINVAL) {
        return output_result::closed;
    }
    *error = "cannot write to standard output";
    return output_result::failed;
}

bool replace_file(const std::string &path, const std::string &text, std::string *error)
{
    // Windows takes '/' for '\\' in paths, but not every call does (ReplaceFileW under Wine).
    std::wstring target = wide(path);
    // Every '/' becomes '\\' before the folder is split off, so that rfind below finds the last
    // separator of either kind.
    for (wchar_t &c : target) {
        if (c == L'/') c = L'\\';
    }
    // Examples: "C:\\m\\x.prom" gives folder "C:\\m" and name "x.prom"; "x.prom" gives folder ".".
    std::size_t slash = target.rfind(L'\\');
    std::wstring folder = slash == std::wstring::npos ? L"." : target.substr(0, slash);
    std::wstring name = slash == std::wstring::npos ? target : target.substr(slash + 1);
    if (name.empty()) {
        *error = "cannot write " + path + ": it names a folder";
        return false;
    }
    // The process id and a counter that rises on each call keep temporary names apart, for example
    // ".x.prom.1234.1.tmp". CREATE_NEW refuses a name that already exists instead of overwriting
    // it.
    static unsigned counter;
    std::wstring temporary = folder + L"\\." + name + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                             std::to_wstring(++counter) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = system_error("cannot write " + path + ": cannot create a file in " + utf8(folder.c_str()),
                              GetLastError());
        return false;
    }
    DWORD written = 0;
    // FlushFileBuffers plays the part fsync plays on Linux: the data are on disk before the file
    // is swapped in.
    bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
              written == text.size() && FlushFileBuffers(file);
    // The error code is taken before CloseHandle, which could overwrite it.
    DWORD code = GetLastError();
    CloseHandle(file);
    if (!ok) {
        *error = system_error("cannot write " + utf8(temporary.c_str()), code);
    }
    // ReplaceFileW keeps the existing file's attributes and access rights.
    if (ok && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        // ReplaceFileW needs the target to exist, so an existing target goes through it and a new
        // path goes through MoveFileExW.
        ok = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                          nullptr) != FALSE;
    } else if (ok) {
        // MOVEFILE_WRITE_THROUGH does not return until the move has been flushed to disk.
        ok = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    } else {
        // The write failed and *error is already set; only the temporary file is left to remove.
        DeleteFileW(temporary.c_str());
        return false;
    }
    if (!ok) {
        *error = system_error("cannot replace " + path, GetLastError());
        // A failed swap leaves the target as it was; the temporary file is deleted.
        DeleteFileW(temporary.c_str());
    }
    return ok;
}

// --- Watching -----------------------------------------------------------------

void start_watching(bool)
{
    // A closed output is noticed at the next write: a pipe's far end cannot
    // be waited on here.
    g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The system calls note_stop on a thread of its own, while the main thread is waiting in
    // wait_until.
    SetConsoleCtrlHandler(note_stop, TRUE);
}

std::int64_t monotonic_ms()
{
    // Milliseconds since the system started. This 64-bit count does not wrap around.
    return static_cast<std::int64_t>(GetTickCount64());
}

wait_result wait_until(std::int64_t deadline_ms, std::intptr_t watch_handle)
{
    for (;;) {
        std::int64_t left = deadline_ms - monotonic_ms();
        // A deadline already past gives a timeout of 0, so the wait only checks whether the
        // handles are signalled.
        auto timeout = static_cast<DWORD>(left > 0 ? left : 0);
        // One wait for Ctrl+C, the library's watch and the interval.
        HANDLE waited[2] = {g_stop_event, reinterpret_cast<HANDLE>(watch_handle)};
        // Only the stop event is waited on when there is no watch, so -1 is never passed as a
        // handle. When both are signalled, the lower index wins, so a stop beats the watch.
        DWORD woken = WaitForMultipleObjects(watch_handle != -1 ? 2 : 1, waited, FALSE, timeout);
        if (woken == WAIT_OBJECT_0) {
            return wait_result::stopped;
        }
        if (woken == WAIT_OBJECT_0 + 1) {
            return wait_result::watch_ready;
        }
        // Any other result, a timeout included, ends the wait only once the clock has reached the
        // deadline; otherwise the wait starts again with the time still left.
        if (left <= 0 || monotonic_ms() >= deadline_ms) {
            return wait_result::deadline;
        }
    }
}
