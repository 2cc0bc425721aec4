// Pictures built by hand for the tests of the rules over all batteries and
// of the writer.
#ifndef AMBREL_TESTS_PICTURE_H
#define AMBREL_TESTS_PICTURE_H

#include "gather.h"
#include "readings.h"

// A battery with nothing known, whose system said nothing (given cleared).
inline void clear_entry(battery_entry *battery, battery_facts *given)
{
    clear_battery_facts(given);
    *battery = battery_entry{};
    battery->given = given;
}

#endif
