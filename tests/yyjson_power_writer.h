// The power picture written through a yyjson document, as the library wrote
// it before it wrote the text itself: the oracle for the library's writer.
#ifndef AMBREL_TESTS_YYJSON_POWER_WRITER_H
#define AMBREL_TESTS_YYJSON_POWER_WRITER_H

#include <string>

#include "power.h"

// The picture's text, or "{}" when it would not fit the answer buffer (or
// memory failed).
std::string yyjson_power_text(const power_readings &picture);

#endif
