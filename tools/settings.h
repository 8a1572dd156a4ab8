// Settings files for the tool: the settings library's format, with the
// properties taken from what the loaded provider registered, files read from
// disk, and values set on the stand-in host's voices.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "settings/apply.h"
#include "settings/properties.h"
#include "settings/settings_file.h"

namespace tolvane::tools {

using settings::convert_value;
using settings::edited_settings_text;
using settings::filter_type_words;
using settings::find_property;
using settings::float_text;
using settings::GivenValue;
using settings::parse_settings;
using settings::Property;
using settings::PropertyValue;
using settings::Settings;
using settings::settings_text;
using settings::value_text;

// The provider's sample properties, in registration order.
std::vector<Property> sample_properties(const host::Provider &provider);

// A whole text file, or ToolError saying "PATH: no such WHAT" or why it cannot
// be read.
std::string read_text_file(const std::filesystem::path &path, const std::string &what);
// The same, or nothing when there is no such file.
std::optional<std::string> read_text_file_if_present(const std::filesystem::path &path,
                                                     const std::string &what);

// Reads a settings file. A syntax error, an unknown key or a value of the
// wrong type throws ToolError naming the file, line and column.
Settings load_settings(const std::filesystem::path &path, const std::vector<Property> &properties);

// The settings library's apply, on a voice of the stand-in host.
settings::Slots slots(host::Voice &voice);
PropertyValue apply_value(host::Voice &voice, const PropertyValue &value);
PropertyValue stored_value(host::Voice &voice, const Property &property);
std::vector<std::string> apply_settings(host::Voice &voice, const Settings &settings);

}  // namespace tolvane::tools
