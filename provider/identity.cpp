// The build identity (version and commit) in the provider's own file, where
// `tolvane info` and `strings` find it on every build, the ELF ones included,
// which have no version resource. No entry returns it: the tables a host
// sees stay as they are.
#include "build_identity.h"

[[gnu::used]] static const char identity[] = "tolvane build identity: " TOLVANE_BUILD_IDENTITY;
