// The two host entries the engine defines, declared from the public function
// types: a definition that strays from the contract does not compile. The
// provider shell declares the rest (provider/entries.h).
#pragma once

#include "tolvane.h"

extern "C" {
FLTSMP_sample_process_fn FLTSMP_sample_process;
FLTSMP_sample_property_fn FLTSMP_sample_property;
}
