// A setting applied to a voice through the property entry, so that clamping
// and refusals are the engine's own: the same call for the tool's stand-in
// host, the studio and a plugin that links the engine directly.
#pragma once

#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tolvane.h"

namespace tolvane::settings {

// A voice's property entry and its sample state.
struct Slots {
    FLTSMP_sample_property_fn *property;
    void *state;
};

// Sets one value by the property's type; returns it as the entry stored it.
PropertyValue apply_value(const Slots &slots, const PropertyValue &value);
// What a property holds now.
PropertyValue stored_value(const Slots &slots, const Property &property);

// Sets every value in order. Returns one line for each value the entry did
// not store as given (clamped, or refused and kept).
std::vector<std::string> apply_settings(const Slots &slots, const Settings &settings);

}  // namespace tolvane::settings
