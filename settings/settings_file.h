// Settings files: TOML whose keys are the sample property names, read into
// the values the properties' slots hold, and written back as text that reads
// as the very same slots.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/properties.h"

namespace tolvane::settings {

// One property's value, converted to what its slot holds: a key of a settings
// file, or what a slot holds now. (A setting is all 31 of them.)
struct PropertyValue {
    Property property;
    float float_value = 0.0f;  // SUBTYPE_FLOAT
    int32_t int_value = 0;     // SUBTYPE_INTEGER and SUBTYPE_BOOLEAN
    std::string given;         // the value as the file states it, for reports
    std::string where;         // "file:line:column" of the value
};

// A value as a settings file or the studio gives it: a fraction, an integer, a
// word or a switch; monostate for any other kind.
using GivenValue = std::variant<std::monostate, double, int64_t, std::string, bool>;

// Converts a value to what the property's slot holds, or throws Error saying
// what the property takes and that `kind` (the value's kind in words, "text",
// "an integer", ...) is not it; messages start with `at` when given.
PropertyValue convert_value(const Property &property, const GivenValue &value,
                            const std::string &kind, const std::string &at);

struct Settings {
    std::string name;                   // the file, as messages name it (UTF-8)
    std::vector<PropertyValue> values;  // in the order of the file
};

// Reads the text of a settings file; `name` is the file named in messages. A
// syntax error, an unknown key or a value of the wrong type throws Error
// naming the file, line and column.
Settings parse_settings(std::string_view text, const std::string &name,
                        const std::vector<Property> &properties);

// A number as messages give it, to nine significant digits ("0.00999999978").
std::string format_number(double value);
// The shortest decimal that reads back as the same float, with a point
// ("2500.0", "0.7071"); "nan", "inf", "-inf" for those.
std::string float_text(float value);
// A value as a settings file states it: a float as float_text, a type as
// its word (an integer out of range as the integer), a switch as true/false.
std::string value_text(const PropertyValue &value);
// A settings file that sets `values` in their order, exactly: what reads back
// as the very same slots. `comment` heads it.
std::string settings_text(const std::vector<PropertyValue> &values, const std::string &comment);

// A settings file's text after an edit, changed only where the setting
// changed. `text` is the file as it was read; `read` every property as
// reading it left the slots, `now` every property as the slots hold it now.
// A value the file states that now differs is rewritten where it stands, in
// the spelling the file used (an integer stays one where it can); a property
// the file does not state that now differs is added on a line of its own
// after the last line that sets its band (or its preset, or anything), in the
// file's style (indent, spacing, quotes, line ends). Everything else stays as
// it was, byte for byte: comments, order, blank lines, a BOM, untouched
// values. Throws Error where `text` is not a settings file.
std::string edited_settings_text(std::string_view text, const std::string &name,
                                 const std::vector<PropertyValue> &read,
                                 const std::vector<PropertyValue> &now);

}  // namespace tolvane::settings
