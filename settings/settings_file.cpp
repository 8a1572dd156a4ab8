/*
 * Reads a settings file's TOML into property values and writes values back as text. parse_settings
 * looks up each key with find_property, classes its value with given_of, and converts it by the
 * property's slot type in convert_value; it gathers every mistake before failing and returns the
 * values in file order. settings_text writes a fresh file. edited_settings_text rewrites an
 * existing file in place, replacing only the values that changed and inserting missing properties
 * near their band, in the file's own indent, spacing, quoting and line ends. format_number,
 * float_text and value_text supply the spellings that reports and files share.
 */
#include "settings/settings_file.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "settings/error.h"
#include "tolvane.h"

namespace tolvane::settings {

namespace {

// Gives, for example, "eq.toml:3:9", the form every message here starts with.
std::string where(const std::string &name, const toml::source_position &at) {
    return name + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// The default covers dates, times and date-times.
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

// The words joined in type-value order, separated by ", ".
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
    // A table, array, date or time becomes monostate, which every branch of convert_value refuses.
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
    // Starts at zero with empty given text; where records at unchanged.
    PropertyValue converted{property, 0.0f, 0, "", at};
    const std::string prefix = at.empty() ? "" : at + ": ";
    // A refusal names the property, what it takes and what the file gave, e.g. "Lerp" takes a
    // number, not text.
    auto refuse = [&](const std::string &expected) {
        throw Error(prefix + "\"" + property.name + "\" takes " + expected + ", not " + kind);
    };
    switch (property.subtype) {
    case SUBTYPE_FLOAT:
        if (const auto *number = std::get_if<double>(&value)) {
            converted.float_value = static_cast<float>(*number);
            // given keeps the double's text at nine significant digits, not the rounded float's,
            // so a report shows what the file said.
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
            // The word's index in filter_type_words is the type value.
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
    // Any registered subtype other than float, integer or boolean.
    default:
        throw Error(prefix + "\"" + property.name + "\" has a value type (" +
                        std::to_string(property.subtype) + ") that settings cannot set");
    }
    return converted;
}


namespace {

// The file's TOML, or Error saying where it is not; text that is not UTF-8
// (a Windows editor's UTF-16 or ANSI) is told how to save it.
toml::table parse_toml(std::string_view text, const std::string &name) {
    // A UTF-16 byte-order mark, in either byte order.
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
        throw Error(name + ":1:1: is UTF-16 text; save it as UTF-8");
    }
    try {
        return toml::parse(text, name);
    } catch (const toml::parse_error &error) {
        std::string message = where(name, error.source().begin) + ": " +
                              std::string(error.description());
        if (message.find("utf-8") != std::string::npos) {
            message += " (the file must be UTF-8 text: save it as UTF-8)";
        }
        throw Error(message);
    }
}

}  // namespace

Settings parse_settings(std::string_view text, const std::string &name,
                        const std::vector<Property> &properties) {
    const toml::table table = parse_toml(text, name);

    // The table is ordered by key; the provider receives the values in the
    // order the file gives them, and every mistake is reported, in that order.
    std::vector<std::pair<toml::source_position, PropertyValue>> found;
    std::vector<std::pair<toml::source_position, std::string>> mistakes;
    for (auto &&[key, value] : table) {
        // A name of its own: clang 14 cannot capture a structured binding.
        const std::string_view key_name = key.str();
        try {
            const Property &property =
                find_property(properties, key_name, where(name, key.source().begin) + ": ");
            const auto [given, kind] = given_of(value);
            found.emplace_back(key.source().begin,
                               convert_value(property, given, kind, where(name, value.source().begin)));
        } catch (const Error &error) {
            // One key's mistake does not stop the other keys from being checked.
            mistakes.emplace_back(key.source().begin, error.what());
        }
    }
    // Sorts by source position, so mistakes and values come out in the order the file states them.
    const auto in_file_order = [](const auto &a, const auto &b) { return a.first < b.first; };
    if (!mistakes.empty()) {
        std::sort(mistakes.begin(), mistakes.end(), in_file_order);
        std::string message;
        for (const auto &[position, text] : mistakes) {
            message += (message.empty() ? "" : "\n") + text;
        }
        // All mistakes go in one Error, one per line, and no values are returned.
        throw Error(message);
    }
    std::sort(found.begin(), found.end(), in_file_order);
    Settings settings{name, {}};
    for (auto &[position, value] : found) {
        settings.values.push_back(std::move(value));
    }
    return settings;
}

// Nine significant digits, enough for any float to read back as itself; 0.1 gives "0.1".
std::string format_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The shortest text that reads back as the same float, kept in TOML float form.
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
        // Tries fixed decimals first, taking the fewest that round-trip: 2500.0f becomes "2500.0"
        // at one decimal, and 0.1f becomes "0.1".
        for (int decimals = 1; decimals <= 12 && !found; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(value));
            found = std::strtof(text, nullptr) == value;
        }
    }
    // Otherwise, or for magnitudes outside 1e-4 to 1e9, takes the fewest significant digits that
    // round-trip: 1e-05f gives "1e-05".
    for (int digits = 1; digits <= 9 && !found; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        found = std::strtof(text, nullptr) == value;
    }
    std::string result = text;
    // Text with no point and no exponent would read back as a TOML integer; ".0" keeps it a float.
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
        // A type with a word is written quoted, as in "peaking"; a value outside the list is
        // written as its number.
        return value.int_value >= 0 && static_cast<size_t>(value.int_value) < words.size()
                   ? "\"" + words[static_cast<size_t>(value.int_value)] + "\""
                   : std::to_string(value.int_value);
    }
    }
}

// A first line "# comment", then one "name = value" line per value in the order given; a name with
// a space is quoted, as in "0 Freq 1" = 1000.0, while Lerp stays bare.
std::string settings_text(const std::vector<PropertyValue> &values, const std::string &comment) {
    std::string text = "# " + comment + "\n";
    for (const PropertyValue &setting : values) {
        const std::string &name = setting.property.name;
        const bool bare = name.find(' ') == std::string::npos;
        text += (bare ? name : "\"" + name + "\"") + " = " + value_text(setting) + "\n";
    }
    return text;
}

namespace {

// Floats compare bit for bit, so a NaN matches an identical NaN, 0.0 differs from -0.0, and any
// changed bit pattern counts as a change.
bool same_slot(const PropertyValue &a, const PropertyValue &b) {
    return a.property.subtype == SUBTYPE_FLOAT
               ? std::memcmp(&a.float_value, &b.float_value, sizeof(float)) == 0
               : a.int_value == b.int_value;
}

// Where a key of the file stands, as byte offsets into the text.
struct Placed {
    std::string name;
    // The key's start, the value's span, and the key's line through the end of the value's line,
    // all as byte offsets.
    size_t key_begin, value_begin, value_end, line_begin, line_end;  // line_end: after its line end
};

// Byte offsets of each line's start; toml++ counts lines from 1 and columns
// in characters after a BOM, and everything before a value on its line (a
// property's key) is ASCII.
std::vector<size_t> line_starts(std::string_view text) {
    std::vector<size_t> starts{text.starts_with("\xEF\xBB\xBF") ? size_t{3} : size_t{0}};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

// The slot's value as the file would state it, in the spelling `old` used.
std::string spelled_like(const PropertyValue &value, std::string_view old) {
    // True for integer spellings such as 1000, -3 or 2_000, so that a whole float goes back as
    // 1000 rather than 1000.0.
    const bool integer_given = !old.empty() && old.find_first_not_of("+-0123456789_") == std::string_view::npos;
    if (value.property.subtype == SUBTYPE_FLOAT && integer_given &&
        std::isfinite(value.float_value) && std::fabs(value.float_value) < 1e9f &&
        std::nearbyint(value.float_value) == value.float_value) {
        return std::to_string(static_cast<long long>(value.float_value));
    }
    // A Type given as a number stays a number instead of becoming a word.
    if (value.property.subtype == SUBTYPE_INTEGER && integer_given) {
        return std::to_string(value.int_value);
    }
    std::string text = value_text(value);
    // A literal string in single quotes stays in single quotes, as in 'lowpass'.
    if (!old.empty() && old.front() == '\'' && text.front() == '"') {
        text.front() = text.back() = '\'';
    }
    return text;
}

}  // namespace

std::string edited_settings_text(std::string_view text, const std::string &name,
                                 const std::vector<PropertyValue> &read,
                                 const std::vector<PropertyValue> &now) {
    const toml::table table = parse_toml(text, name);
    const std::vector<size_t> starts = line_starts(text);
    const auto offset = [&](const toml::source_position &at) {
        // Line start plus column minus one, counting columns as bytes, which holds because
        // everything before a value on its line is ASCII.
        return starts.at(at.line - 1) + (at.column - 1);
    };
    std::vector<Placed> placed;
    for (auto &&[key, value] : table) {
        Placed p;
        p.name = std::string(key.str());
        p.key_begin = offset(key.source().begin);
        p.value_begin = offset(value.source().begin);
        p.value_end = offset(value.source().end);
        p.line_begin = starts.at(key.source().begin.line - 1);
        // line_end runs past the newline after the value, or to the end of a last line that has
        // none, so an inserted line starts a line of its own.
        const size_t newline = text.find('\n', p.value_end);
        p.line_end = newline == std::string_view::npos ? text.size() : newline + 1;
        placed.push_back(std::move(p));
    }
    // The table iterates by key, so placed is put back into file order.
    std::sort(placed.begin(), placed.end(),
              [](const Placed &a, const Placed &b) { return a.key_begin < b.key_begin; });

    // The file's style, from its first property, or plain where it has none.
    const std::string eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string indent, between = " = ";
    char quote = '"';
    if (!placed.empty()) {
        const Placed &first = placed.front();
        // The whitespace before the first key becomes the indent of every inserted line.
        indent = std::string(text.substr(first.line_begin, first.key_begin - first.line_begin));
        if (text[first.key_begin] == '\'') {
            quote = '\'';
        }
        // between is everything from the end of the first key's text to its value, so "Lerp  =
        // 0.5" gives "  =  ".
        const size_t key_end = text.find_first_of("=", first.key_begin);
        const size_t key_text_end = text.find_last_not_of(" \t", key_end - 1) + 1;
        between = std::string(text.substr(key_text_end, first.value_begin - key_text_end));
    }

    // Edits as (offset, bytes replaced, new text), applied from the end.
    struct Edit {
        size_t at, length;
        std::string with;
    };
    std::vector<Edit> edits;
    // read and now are paired by index, so both must list the same properties in the same order;
    // only up to the shorter length is compared.
    for (size_t i = 0; i < now.size() && i < read.size(); ++i) {
        // An unchanged slot makes no edit, so its bytes in the file stay as they are.
        if (same_slot(now[i], read[i])) {
            continue;
        }
        const std::string &property = now[i].property.name;
        const auto here = std::find_if(placed.begin(), placed.end(),
                                       [&](const Placed &p) { return p.name == property; });
        if (here != placed.end()) {
            // Only the value's bytes are replaced; the key and anything after the value on its
            // line, such as a comment, stay.
            const std::string_view old = text.substr(here->value_begin, here->value_end - here->value_begin);
            edits.push_back({here->value_begin, old.size(), spelled_like(now[i], old)});
            continue;
        }
        // After the last line of its band, else of its preset, else of all.
        const PropertyFacts *facts = property_facts(property);
        const Placed *after = nullptr;
        // Level 0 matches the same preset and band, level 1 the same preset, and level 2 any key;
        // the last match in file order wins. Adding "0 Q 1" to a file holding "0 Freq 1" and then
        // "0 Gain 1" puts it after "0 Gain 1"; Lerp, whose preset is -1, lands after the file's
        // last key.
        for (int level = 0; level < 3 && after == nullptr; ++level) {
            for (const Placed &p : placed) {
                const PropertyFacts *other = property_facts(p.name);
                const bool near = level == 2 || (facts != nullptr && other != nullptr &&
                                                 other->preset == facts->preset &&
                                                 (level == 1 || other->band == facts->band));
                if (near) {
                    after = &p;
                }
            }
        }
        const bool bare = property.find(' ') == std::string::npos;
        std::string line = indent + (bare ? property : quote + property + quote) + between +
                           spelled_like(now[i], "") + eol;
        // When the file has no key at all, the line is appended at the end.
        size_t at = after != nullptr ? after->line_end : text.size();
        // Appending to text that lacks a final newline first ends its last line.
        if (at == text.size() && !text.empty() && text.back() != '\n') {
            line = eol + line;
        }
        edits.push_back({at, 0, line});
    }
    // Stable, so that inside one offset the order of now survives the sort.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit &a, const Edit &b) { return a.at > b.at; });
    // Applied from the end of the text, so earlier offsets stay right; lines
    // added at one offset go in property order.
    std::string result(text);
    size_t i = 0;
    while (i < edits.size()) {
        size_t j = i;
        std::string inserted;
        // Inserts at one offset are joined first, because inserting them one by one at the same
        // offset would leave them in reverse order.
        while (j < edits.size() && edits[j].at == edits[i].at && edits[j].length == 0) {
            inserted += edits[j].with;
            ++j;
        }
        if (j > i) {
            result.insert(edits[i].at, inserted);
            i = j;
        } else {
            result.replace(edits[i].at, edits[i].length, edits[i].with);
            ++i;
        }
    }
    return result;
}

}  // namespace tolvane::settings
