#include "tools/settings.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "eq/eq_band.h"
#include "host/utf8_path.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

namespace {

std::string where(const fs::path &path, const toml::source_position &at) {
    return path_text(path) + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string format_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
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
        throw ToolError(prefix + "\"" + property.name + "\" takes " + expected + ", not " + kind);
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
                throw ToolError(prefix + "\"" + property.name + "\": unknown filter type \"" +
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
        throw ToolError(prefix + "\"" + property.name + "\" has a value type (" +
                        std::to_string(property.subtype) + ") that settings cannot set");
    }
    return converted;
}


const std::vector<std::string> &filter_type_words() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w(EQ_TYPE_MAX + 1);
        w[EQ_LOWPASS] = "lowpass";
        w[EQ_HIGHPASS] = "highpass";
        w[EQ_LOWSHELF] = "lowshelf";
        w[EQ_HIGHSHELF] = "highshelf";
        w[EQ_PEAKING] = "peaking";
        return w;
    }();
    return words;
}

std::vector<Property> sample_properties(const host::Provider &provider) {
    std::vector<Property> properties;
    for (const InterfaceEntry &entry : provider.entries(INTERFACE_SAMPLE)) {
        if (entry.kind == ENTRY_PROPERTY) {
            properties.push_back({entry.name, static_cast<int32_t>(entry.value), entry.subtype});
        }
    }
    return properties;
}

const Property &find_property(const std::vector<Property> &properties, std::string_view name,
                              const std::string &at) {
    const auto property = std::find_if(properties.begin(), properties.end(),
                                       [&](const Property &p) { return p.name == name; });
    if (property == properties.end()) {
        throw ToolError(at + "unknown property \"" + std::string(name) +
                        "\"; the properties are \"Lerp\" and \"P Word B\" with preset P 0 "
                        "or 1, Word one of Freq, Q, Gain, Type, Enable, and band B 0 to 2");
    }
    return *property;
}

std::optional<std::string> read_text_file_if_present(const fs::path &path,
                                                     const std::string &what) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        throw ToolError(path_text(path) + ": cannot read the " + what + ": " + std::strerror(errno));
    }
    return text;
}

std::string read_text_file(const fs::path &path, const std::string &what) {
    std::optional<std::string> text = read_text_file_if_present(path, what);
    if (!text) {
        throw ToolError(path_text(path) + ": no such " + what);
    }
    return std::move(*text);
}

Settings load_settings(const fs::path &path, const std::vector<Property> &properties) {
    return parse_settings(read_text_file(path, "settings file"), path, properties);
}

Settings parse_settings(std::string_view text, const fs::path &path,
                        const std::vector<Property> &properties) {
    toml::table table;
    try {
        table = toml::parse(text, path_text(path));
    } catch (const toml::parse_error &error) {
        throw ToolError(where(path, error.source().begin) + ": " +
                        std::string(error.description()));
    }

    // The table is ordered by key; the provider receives the values in the
    // order the file gives them.
    std::vector<std::pair<toml::source_position, PropertyValue>> found;
    for (auto &&[key, value] : table) {
        // A name of its own: clang 14 cannot capture a structured binding.
        const std::string_view name = key.str();
        const Property &property =
            find_property(properties, name, where(path, key.source().begin) + ": ");
        const auto [given, kind] = given_of(value);
        found.emplace_back(key.source().begin,
                           convert_value(property, given, kind, where(path, value.source().begin)));
    }
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    Settings settings{path, {}};
    for (auto &[position, value] : found) {
        settings.values.push_back(std::move(value));
    }
    return settings;
}

PropertyValue apply_value(host::Voice &voice, const PropertyValue &value) {
    PropertyValue after{value.property, 0.0f, 0, "", ""};
    if (value.property.subtype == SUBTYPE_FLOAT) {
        after.float_value = voice.set_float(value.property.token, value.float_value);
    } else {
        after.int_value = voice.set_int(value.property.token, value.int_value);
    }
    return after;
}

PropertyValue stored_value(host::Voice &voice, const Property &property) {
    PropertyValue now{property, 0.0f, 0, "", ""};
    if (property.subtype == SUBTYPE_FLOAT) {
        now.float_value = voice.get_float(property.token);
    } else {
        now.int_value = voice.get_int(property.token);
    }
    return now;
}

std::vector<std::string> apply_settings(host::Voice &voice, const Settings &settings) {
    std::vector<std::string> reports;
    for (const PropertyValue &value : settings.values) {
        const PropertyValue after = apply_value(voice, value);
        std::string stored;
        if (value.property.subtype == SUBTYPE_FLOAT) {
            // A value the provider refuses (not a number) is kept, so it never
            // compares equal: that is reported too.
            if (after.float_value != value.float_value) {
                stored = format_number(after.float_value);
            }
        } else if (after.int_value != value.int_value) {
            stored = std::to_string(after.int_value);
        }
        if (!stored.empty()) {
            reports.push_back(value.where + ": \"" + value.property.name + "\" = " +
                              value.given + " was stored by the provider as " + stored);
        }
    }
    return reports;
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

}  // namespace tolvane::tools
