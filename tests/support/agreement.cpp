/*
 * Checks a status answer against a power picture member by member through json_member, collecting
 * each member that differs as "name: status value against power value; ".
 */
#include "agreement.h"

#include "json_member.h"

std::string disagreement(const std::string &status, const std::string &power)
{
    if (json_member(power, "/batteries/0") == "<missing>") {
        return "";
    }
    std::string state = json_member(power, "/batteries/0/state");
    // Any other state, a missing one included, stands for null.
    std::string charging = state == R"("charging")" ? "true" : state == R"("discharging")" ? "false" : "null";
    std::string rate = json_member(power, "/batteries/0/rate_mw");
    // Only the exact text "0" becomes null, matching the status answer's rule.
    if (rate == "0") rate = "null";
    std::string differs;
    auto compare = [&](const char *what, const std::string &in_status, const std::string &in_power) {
        if (in_status != in_power) differs += std::string(what) + ": " + in_status + " against " + in_power + "; ";
    };
    compare("percent", json_member(status, "/percent"), json_member(power, "/batteries/0/percent"));
    compare("charging", json_member(status, "/charging"), charging);
    compare("rate_mw", json_member(status, "/rate_mw"), rate);
    return differs;
}
