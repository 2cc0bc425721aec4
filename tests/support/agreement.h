// Whether the two answers read the same battery the same way: the status
// answer's percent, charging and rate are those of the power picture's first
// battery (charging true while it charges, false while it discharges, null
// otherwise; a rate of 0 is null in the status answer).
#ifndef AMBREL_TESTS_AGREEMENT_H
#define AMBREL_TESTS_AGREEMENT_H

#include <string>

// Empty when they agree, or when the picture has no battery; else what differs.
std::string disagreement(const std::string &status, const std::string &power);

#endif
