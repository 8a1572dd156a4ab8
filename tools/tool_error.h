// A failure the user can act on: the message says what and where, and the
// program stops with it. The settings library's failures are the same kind.
#pragma once

#include "settings/error.h"

namespace tolvane::tools {

using ToolError = settings::Error;

}  // namespace tolvane::tools
