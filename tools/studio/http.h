// How the studio's server answers: JSON bodies, refusals with a message, and
// the whole numbers its queries carry.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tolvane::tools::studio_http {

using json = nlohmann::json;

void reply(httplib::Response &res, int status, const json &body);
// {"error": message}
void refuse(httplib::Response &res, int status, const std::string &message);
// A whole decimal number in [low, high], or nothing.
std::optional<long> whole_number(const std::string &text, long low, long high);

}  // namespace tolvane::tools::studio_http
