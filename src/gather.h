// The gathering: asks the platform afresh and fills the record of the
// machine with what the system gave. Where the system has the kernel's
// power_supply class, every supply is listed and its uevent read once; else
// the batteries are asked through the battery device class, as Windows
// documents.
#ifndef AMBREL_GATHER_H
#define AMBREL_GATHER_H

#include "machine.h"

// For the power picture: the power source, the system's own summary, and
// every system battery (the first max_listed_batteries in name order on
// Linux; in the order the system lists them on Windows).
void gather_machine(machine_record *machine);

// For the status answer. With the power_supply class, as gather_machine.
// Through the battery device class: the system's summary, then the one
// battery behind "\\.\BATTERY" (or else the first battery interface), asked
// only for its tag, information and status; a device that cannot be opened
// leaves its error code, and its message where no percentage is known (the
// one case the answer tells it).
void gather_status_machine(machine_record *machine);

// Every value not given, no text: what a battery is before its system speaks.
void clear_battery_facts(battery_facts *battery);

// The system's message for an error code, in message (system_message_capacity
// bytes): "system error N" when the system has none.
void device_error_message(std::uint32_t code, char *message);

#endif
