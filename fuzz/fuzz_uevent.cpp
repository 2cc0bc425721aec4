// Arbitrary uevent texts: parsed directly, and as a battery's uevent file
// (beside a type file) read through the whole status call and the whole power
// picture, each answer compared with the oracle writer's, and the two answers
// with each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "agreement.h"
#include "ambrel.h"
#include "answer.h"
#include "answer_check.h"
#include "gather.h"
#include "platform_linux.h"
#include "readings.h"
#include "status.h"
#include "uevent.h"
#include "yyjson_oracle.h"

namespace {

std::string make_tree()
{
    char pattern[] = "/tmp/ambrel-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::string root = pattern;
    mkdir((root + "/BAT0").c_str(), 0755);
    // Read where a uevent lacks its TYPE line, as from a kernel before 5.8.
    int fd = open((root + "/BAT0/type").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "Battery\n", 8) != 8) std::abort();
    close(fd);
    // Off mains, so that the rules for a battery off mains are asked too.
    mkdir((root + "/AC").c_str(), 0755);
    fd = open((root + "/AC/uevent").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char mains[] = "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n";
    if (fd < 0 || write(fd, mains, sizeof mains - 1) != static_cast<ssize_t>(sizeof mains - 1)) std::abort();
    close(fd);
    linux_platform_set_root(root.c_str());
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string root = make_tree();

    // The text in the buffer the platform fills, the room after it poisoned
    // for AddressSanitizer but for the padding the parse may read and write:
    // any read beyond is caught.
    static uevent_text text;
    text.length = std::min(size, uevent_text_capacity);
    std::memcpy(text.bytes, data, text.length);
    char *room_end = text.bytes + text.length + uevent_text_padding;
    std::size_t beyond = static_cast<std::size_t>(text.bytes + sizeof text.bytes - room_end);
    ASAN_POISON_MEMORY_REGION(room_end, beyond);
    uevent_fields fields;
    parse_uevent(text, &fields);
    for (int k = 0; k < uevent_key_count; ++k) {
        std::int64_t number;
        integer_field(fields, k, &number);   // every value, read as asked
    }
    if (is_system_battery(fields)) {
        static battery_facts given;
        static battery_entry battery;
        clear_battery_facts(&given);
        facts_from_uevent(fields, &given);
        read_battery(given, reading{}, &battery);
        if (battery.percent.known && (battery.percent.value < 0 || battery.percent.value > 100)) std::abort();
    }
    ASAN_UNPOISON_MEMORY_REGION(room_end, beyond);

    std::string path = root + "/BAT0/uevent";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    // Through both calls, each answer checked for its form and against the
    // oracle's text for the readings it was written from.
    const char *status = ambrel_status();
    check_answer(status, ambrel_last_error(), false);
    static battery_readings readings;
    g_result_buf[0] = '\0';
    std::string expected = gather_battery_readings(&readings) ? yyjson_status_text(readings) : std::string(g_result_buf);
    if (expected != ambrel_status()) std::abort();

    check_power_answer(ambrel_power());
    static machine_record machine;
    static power_readings picture;
    gather_machine(&machine);
    read_machine(machine, &picture);
    if (yyjson_power_text(picture) != ambrel_power()) std::abort();

    // Both answers read the battery alike.
    if (!disagreement(ambrel_status(), ambrel_power()).empty()) std::abort();
    return 0;
}
