// A settings file as a game bakes it into its data: the properties, in the
// order the tool sets them, with their exact slot contents, for hosts that
// will not parse TOML.
#pragma once

#include <string>

#include "tools/settings.h"

namespace tolvane::tools {

// A C header holding `settings` as a table of name, token, subtype and the
// slot's 32 bits (a float's bits for float properties), each value in words
// beside it. The table is named after the file.
std::string c_table(const Settings &settings);

// The same as the example host's arguments, one "NAME=VALUE" per line, each
// value written so that it reads back as the very same slot.
std::string host_arguments(const Settings &settings);

}  // namespace tolvane::tools
