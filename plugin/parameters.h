// The plugin's parameters as a DAW shows them: the 31 settings properties,
// in the settings library's order, with the names, units, value text and
// scales a generic editor needs. Each plugin format's shell reads them here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/properties.h"

namespace tolvane::plugin {

inline constexpr int PARAMETERS = 31;

enum class Kind { continuous, enumeration, toggle };

struct Parameter {
    const settings::PropertyFacts *facts;  // range, default, unit, token
    std::string symbol;                    // stable: "lerp", "p0_freq_b1"
    std::string name;                      // "A · Band 2 · Frequency"
    std::string group;                     // "A · Band 2", or "" for Lerp
    Kind kind;
    bool logarithmic;                      // frequency
};

// All 31: index 0 is Lerp, then preset by preset, band by band, Freq, Q,
// Gain, Type, Enable, as the settings library lists them.
const Parameter &parameter(int index);
// The index of a symbol, or -1.
int parameter_index(std::string_view symbol);

// The shape names, by type value: "Low-pass" ... "Peaking".
const char *shape_name(int type);

// A value as the DAW shows it: "1.20 kHz", "+6.0 dB", "0.707", "Low shelf",
// "On". Writes at most `size` bytes, terminated; returns false for a bad index.
bool value_text(int index, double value, char *text, std::size_t size);
// Reads what value_text writes (and plain numbers, shape names in any case,
// on/off/true/false); false where the text is none of those.
bool value_from_text(int index, std::string_view text, double &value);

}  // namespace tolvane::plugin
