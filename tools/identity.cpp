// The only file of the tools that includes build_identity.h: a new commit
// recompiles it alone.
#include "tools/info/info.h"

#include "build_identity.h"

namespace tolvane::tools {

const char *build_identity() { return TOLVANE_BUILD_IDENTITY; }

}  // namespace tolvane::tools
