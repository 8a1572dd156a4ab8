// A failure the user can act on: the message says what and where. The tool
// stops with it; a plugin refuses the setting and keeps the one it has.
#pragma once

#include <stdexcept>

namespace tolvane::settings {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace tolvane::settings
