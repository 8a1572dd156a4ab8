#include "settings/settings_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "settings/error.h"
#include "tolvane.h"

namespace tolvane::settings {

namespace {

std::string where(const std::string &name, const toml::source_position &at) {
    return name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string describe(toml::node_type type) {
    switch (type) {
    case toml::node_type::string:
        return "text";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a fraction";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

std::string type_word_list() {
    std::string list;
    for (const std::string &word : filter_type_words()) {
        list += (list.empty() ? "" : ", ") + word;
    }
    return list;
}

// What a TOML value is, in the words of messages, and as the value the
// conversion below takes.
std::pair<GivenValue, std::string> given_of(const toml::node &value) {
    if (const auto *number = value.as_floating_point()) {
        return {number->get(), describe(value.type())};
    }
    if (const auto *number = value.as_integer()) {
        return {number->get(), describe(value.type())};
    }
    if (const auto *word = value.as_string()) {
        return {word->get(), describe(value.type())};
    }
    if (const auto *flag = value.as_boolean()) {
        return {flag->get(), describe(value.type())};
    }
    return {std::monostate{}, describe(value.type())};
}

}  // namespace

PropertyValue convert_value(const Property &property, const GivenValue &value,
                            const std::string &kind, const std::string &at) {
    PropertyValue converted{property, 0.0f, 0, "", at};
    const std::string prefix = at.empty() ? "" : at + ": ";
    auto refuse = [&](const std::string &expected) {
        throw Error(prefix + "\"" + property.name + "\" takes " + expected + ", not " + kind);
    };
    switch (property.subtype) {
    case SUBTYPE_FLOAT:
        if (const auto *number = std::get_if<double>(&value)) {
            converted.float_value = static_cast<float>(*number);
            converted.given = format_number(*number);
        } else if (const auto *integer = std::get_if<int64_t>(&value)) {
            // The nearest double is what the user meant, even beyond 2^53.
            const double number = static_cast<double>(*integer);
            converted.float_value = static_cast<float>(number);
            converted.given = format_number(number);
        } else {
            refuse("a number");
        }
        break;
    case SUBTYPE_INTEGER:
        if (const auto *word = std::get_if<std::string>(&value)) {
            const auto &words = filter_type_words();
            const auto found = std::find(words.begin(), words.end(), *word);
            if (found == words.end()) {
                throw Error(prefix + "\"" + property.name + "\": unknown filter type \"" +
                                *word + "\"; the types are " + type_word_list() + ", or 0 to 4");
            }
            converted.int_value = static_cast<int32_t>(found - words.begin());
            converted.given = *word;
        } else if (const auto *number = std::get_if<int64_t>(&value)) {
            // The provider clamps; a number beyond 32 bits reaches it at the
            // nearest 32-bit value and is reported as it was given.
            converted.int_value = static_cast<int32_t>(
                std::clamp<int64_t>(*number, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max()));
            converted.given = std::to_string(*number);
        } else {
            refuse("a filter type (" + type_word_list() + ") or an integer");
        }
        break;
    case SUBTYPE_BOOLEAN:
        if (const auto *flag = std::get_if<bool>(&value)) {
            converted.int_value = *flag ? 1 : 0;
            converted.given = *flag ? "true" : "false";
        } else {
            refuse("true or false");
        }
        break;
    default:
        throw Error(prefix + "\"" + property.name + "\" has a value type (" +
                        std::to_string(property.subtype) + ") that settings cannot set");
    }
    return converted;
}


Settings parse_settings(std::string_view text, const std::string &name,
                        const std::vector<Property> &properties) {
    toml::table table;
    try {
        table = toml::parse(text, name);
    } catch (const toml::parse_error &error) {
        throw Error(where(name, error.source().begin) + ": " +
                        std::string(error.description()));
    }

    // The table is ordered by key; the provider receives the values in the
    // order the file gives them.
    std::vector<std::pair<toml::source_position, PropertyValue>> found;
    for (auto &&[key, value] : table) {
        // A name of its own: clang 14 cannot capture a structured binding.
        const std::string_view key_name = key.str();
        const Property &property =
            find_property(properties, key_name, where(name, key.source().begin) + ": ");
        const auto [given, kind] = given_of(value);
        found.emplace_back(key.source().begin,
                           convert_value(property, given, kind, where(name, value.source().begin)));
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    Settings settings{name, {}};
    for (auto &[position, value] : found) {
        settings.values.push_back(std::move(value));
    }
    return settings;
}

std::string format_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string float_text(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char text[64];
    // Plain decimals where they read well (2500.0, not 2.5e+03).
    const double magnitude = std::fabs(static_cast<double>(value));
    bool found = false;
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e9)) {
        for (int decimals = 1; decimals <= 12 && !found; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
            found = std::strtof(text, nullptr) == value;
        }
    }
    for (int digits = 1; digits <= 9 && !found; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        found = std::strtof(text, nullptr) == value;
    }
    std::string result = text;
    if (result.find_first_of(".e") == std::string::npos) {
        result += ".0";
    }
    return result;
}

std::string value_text(const PropertyValue &value) {
    switch (value.property.subtype) {
    case SUBTYPE_FLOAT:
        return float_text(value.float_value);
    case SUBTYPE_BOOLEAN:
        return value.int_value != 0 ? "true" : "false";
    default: {
        const auto &words = filter_type_words();
        return value.int_value >= 0 && static_cast<size_t>(value.int_value) < words.size()
                   ? "\"" + words[static_cast<size_t>(value.int_value)] + "\""
                   : std::to_string(value.int_value);
    }
    }
}

std::string settings_text(const std::vector<PropertyValue> &values, const std::string &comment) {
    std::string text = "# " + comment + "\n";
    for (const PropertyValue &setting : values) {
        const std::string &name = setting.property.name;
        const bool bare = name.find(' ') == std::string::npos;
        text += (bare ? name : "\"" + name + "\"") + " = " + value_text(setting) + "\n";
    }
    return text;
}

}  // namespace tolvane::settings
