#include "tools/studio/http.h"

#include <charconv>

namespace tolvane::tools::studio_http {

void reply(httplib::Response &res, int status, const json &body) {
    res.status = status;
    // With the charset named, the library leaves JSON uncompressed: its
    // brotli took 140 ms for a curve that is sent in 3 ms as it is.
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void refuse(httplib::Response &res, int status, const std::string &message) {
    reply(res, status, json{{"error", message}});
}

std::optional<long> whole_number(const std::string &text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tolvane::tools::studio_http
