// The 31 sample properties a setting is made of: "Lerp" and five parameters
// of each of six bands, with what a settings file, the studio or a plugin's
// host needs to know of each: its token and slot type, and its range, default
// and unit as the engine holds them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::settings {

// A sample property as a provider registers it.
struct Property {
    std::string name;
    int32_t token;
    uint32_t subtype;  // SUBTYPE_FLOAT, SUBTYPE_INTEGER or SUBTYPE_BOOLEAN
};

// Which of the properties it is.
enum class Word { lerp, freq, q, gain, type, enable };

// Everything known of one property. Types and switches have their integer
// range and default here too.
struct PropertyFacts {
    const char *name;  // "Lerp", "P Word B": "0 Freq 1"
    int32_t token;
    uint32_t subtype;
    Word word;
    int preset, band;  // -1 for Lerp
    float minimum, maximum, default_value;
    const char *unit;  // "Hz", "dB", or "" for none
};

// All 31, in the order the provider registers them: Lerp, then preset by
// preset, band by band, Freq, Q, Gain, Type, Enable.
std::span<const PropertyFacts> property_table();
// The table as Property records, in the same order.
std::vector<Property> properties();
// The facts of a property, or null for a name that is none.
const PropertyFacts *property_facts(std::string_view name);

// The filter type words of settings files, by type value.
const std::vector<std::string> &filter_type_words();

// The property of that name, or Error saying which names there are; the
// message starts with `at` ("file:line:column: ") when given.
const Property &find_property(const std::vector<Property> &properties, std::string_view name,
                              const std::string &at = "");

}  // namespace tolvane::settings
