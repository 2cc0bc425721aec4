// Both answers written through a yyjson document, as the library wrote them
// before it wrote its texts itself: the oracle for the library's writer.
#ifndef AMBREL_TESTS_YYJSON_ORACLE_H
#define AMBREL_TESTS_YYJSON_ORACLE_H

#include <string>

#include "readings.h"
#include "status.h"

// The picture's text, or "{}" when it would not fit the answer buffer (or
// memory failed).
std::string yyjson_power_text(const power_readings &picture);

// The status answer for readings, the fixed answer included.
std::string yyjson_status_text(const battery_readings &readings);

#endif
