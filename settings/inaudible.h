// What a setting leaves unheard: bands that hold values but are switched off,
// and a setting in which no band of a preset that runs is on, whose output is
// its input. Said by the render's summary and the studio, since such a setting
// otherwise renders without a word.
#pragma once

#include <string>
#include <vector>

#include "settings/settings_file.h"

namespace tolvane::settings {

// One line for each thing unheard, none for a setting that shapes the sound.
// `slots` is every property as a voice holds it.
std::vector<std::string> inaudible_notes(const std::vector<PropertyValue> &slots);

}  // namespace tolvane::settings
