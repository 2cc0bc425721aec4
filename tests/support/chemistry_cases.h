// Chemistry codes as batteries answer them in BATTERY_INFORMATION, and the
// name each must give: the table both the scripted platform's tests and the
// real DLL's under Wine go through.
#ifndef AMBREL_TESTS_CHEMISTRY_CASES_H
#define AMBREL_TESTS_CHEMISTRY_CASES_H

struct chemistry_case {
    char code[5];        // the four bytes, NUL-padded; the fifth is never passed
    const char *name;    // nullptr: not known
};

inline const chemistry_case chemistry_cases[] = {
    {"PbAc", "Lead-Acid"},
    {"LION", "Lithium-Ion"},
    {"Li-I", "Lithium-Ion"},
    {"LIon", "Lithium-Ion"},
    {"LiP", "Lithium-Polymer"},
    {"LIP", "Lithium-Polymer"},
    {"LiPo", "Lithium-Polymer"},
    {"NiCd", "Nickel-Cadmium"},
    {"NiMH", "Nickel-Metal-Hydride"},
    {"NiZn", "Nickel-Zinc"},
    {"RAM", "Other"},
    {"nimh", "Nickel-Metal-Hydride"},
    {"lI-i", "Lithium-Ion"},
    {"LiP ", "Lithium-Polymer"},
    {"RAM ", "Other"},
    {"Li\0N", nullptr},
    {" LiP", nullptr},
    {"", nullptr},
    {"    ", nullptr},
    {"Li", nullptr},
    {"LiFe", nullptr},
    {"\xff\xff\xff\xff", nullptr},
};

#endif
