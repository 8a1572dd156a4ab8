/*
 * Builds the 31 plugin parameters once from the settings property table, giving each a stable
 * symbol, display name, group, kind and logarithmic flag. parameter() and parameter_index() read
 * that lazily built array. value_text and value_from_text convert between numbers and the text a
 * DAW shows, choosing the format by the property's word. shape_name maps filter type values to the
 * SHAPES labels that both conversions use.
 */
#include "plugin/parameters.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tolvane::plugin {

namespace {

using settings::Word;

// Indexed by filter type value 0 to 4. value_from_text also accepts settings::filter_type_words at
// the same index, so the two lists must stay in the same order.
constexpr const char *SHAPES[] = {"Low-pass", "High-pass", "Low shelf", "High shelf", "Peaking"};

// Lerp leaves the switch and reaches the trailing return, which also covers any value outside the
// enum.
const char *word_symbol(Word word) {
    switch (word) {
    case Word::freq: return "freq";
    case Word::q: return "q";
    case Word::gain: return "gain";
    case Word::type: return "type";
    case Word::enable: return "enable";
    case Word::lerp: break;
    }
    return "lerp";
}

const char *word_label(Word word) {
    switch (word) {
    case Word::freq: return "Frequency";
    case Word::q: return "Q";
    case Word::gain: return "Gain";
    case Word::type: return "Shape";
    case Word::enable: return "On";
    case Word::lerp: break;
    }
    return "Lerp";
}

// Entry i takes property i of the table, so parameter order and port indices follow
// property_table. The table must hold at least PARAMETERS entries.
std::array<Parameter, PARAMETERS> make_parameters() {
    std::array<Parameter, PARAMETERS> list{};
    const auto table = settings::property_table();
    for (int i = 0; i < PARAMETERS; ++i) {
        const settings::PropertyFacts &facts = table[static_cast<size_t>(i)];
        Parameter &p = list[static_cast<size_t>(i)];
        p.facts = &facts;
        if (facts.word == Word::lerp) {
            p.symbol = "lerp";
            p.name = "Lerp";
        } else {
            // Symbols follow the settings key ("0 Freq 1" is p0_freq_b1);
            // names count presets A, B and bands from 1, as people do.
            p.symbol = std::string("p").append(std::to_string(facts.preset)).append("_");
            p.symbol.append(word_symbol(facts.word)).append("_b").append(std::to_string(facts.band));
            // Preset 0, band 1 gives the group "A · Band 2", the name "A · Band 2 · Frequency" and
            // the symbol "p0_freq_b1".
            p.group = std::string(1, static_cast<char>('A' + facts.preset)) + " · Band " +
                      std::to_string(facts.band + 1);
            p.name = p.group + " · " + word_label(facts.word);
        }
        p.kind = facts.word == Word::type     ? Kind::enumeration
                 : facts.word == Word::enable ? Kind::toggle
                                              : Kind::continuous;
        p.logarithmic = facts.word == Word::freq;
    }
    return list;
}

const std::array<Parameter, PARAMETERS> &parameters() {
    // The function-local static is built on the first call to any lookup and shared by all later
    // ones.
    static const std::array<Parameter, PARAMETERS> list = make_parameters();
    return list;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The cast to unsigned char keeps std::isspace defined for bytes above 127.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A number at the start of `text`; the rest, trimmed, in `rest`.
bool leading_number(std::string_view text, double &value, std::string &rest) {
    // The copy is needed because strtod requires a terminated string, which a string_view does not
    // guarantee. For "1.2 khz", value becomes 1.2 and rest becomes "khz".
    const std::string copy(text);
    char *end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) {
        return false;
    }
    rest = lower(trim(std::string_view(end)));
    return true;
}

}  // namespace

// There is no bounds check here, so the index must be 0 to 30.
const Parameter &parameter(int index) { return parameters()[static_cast<size_t>(index)]; }

int parameter_index(std::string_view symbol) {
    for (int i = 0; i < PARAMETERS; ++i) {
        if (parameters()[static_cast<size_t>(i)].symbol == symbol) {
            return i;
        }
    }
    return -1;
}

const char *shape_name(int type) {
    return type >= 0 && type < static_cast<int>(std::size(SHAPES)) ? SHAPES[type] : "?";
}

// Frequency text takes its precision from the size of the value: 1200 gives "1.20 kHz", 440 gives
// "440 Hz", 55 gives "55.0 Hz" and 5 gives "5.00 Hz". snprintf cuts longer text to fit size.
bool value_text(int index, double value, char *text, std::size_t size) {
    if (index < 0 || index >= PARAMETERS || size == 0) {
        return false;
    }
    switch (parameter(index).facts->word) {
    case Word::lerp:
        std::snprintf(text, size, "%.3f", value);
        break;
    case Word::freq:
        if (value >= 1000.0) {
            std::snprintf(text, size, "%.2f kHz", value / 1000.0);
        } else {
            std::snprintf(text, size, value >= 100.0 ? "%.0f Hz" : value >= 10.0 ? "%.1f Hz" : "%.2f Hz",
                          value);
        }
        break;
    case Word::q:
        std::snprintf(text, size, "%.3g", value);
        break;
    case Word::gain:
        std::snprintf(text, size, "%+.1f dB", value);
        break;
    case Word::type:
        // The value is rounded first, so 2.6 becomes 3, which is "High shelf".
        std::snprintf(text, size, "%s", shape_name(static_cast<int>(std::lround(value))));
        break;
    case Word::enable:
        std::snprintf(text, size, "%s", value >= 0.5 ? "On" : "Off");
        break;
    }
    return true;
}

// "1.2 kHz" for a frequency is trimmed and lowered to "1.2 khz", parsed as 1.2 with rest "khz",
// and returned as 1200. Type and enable text that matches no word falls through to plain numbers,
// so "3" gives 3.
bool value_from_text(int index, std::string_view text, double &value) {
    if (index < 0 || index >= PARAMETERS) {
        return false;
    }
    const Word word = parameter(index).facts->word;
    const std::string words = lower(trim(text));
    if (word == Word::type) {
        for (int t = 0; t < static_cast<int>(std::size(SHAPES)); ++t) {
            if (words == lower(SHAPES[t]) || words == settings::filter_type_words()[static_cast<size_t>(t)]) {
                value = t;
                return true;
            }
        }
    }
    if (word == Word::enable) {
        if (words == "on" || words == "true") {
            value = 1.0;
            return true;
        }
        if (words == "off" || words == "false") {
            value = 0.0;
            return true;
        }
    }
    std::string rest;
    if (!leading_number(words, value, rest)) {
        return false;
    }
    if (word == Word::freq && rest == "khz") {
        value *= 1000.0;
        return true;
    }
    // A unit is accepted only for its own word, so "440 hz" for a gain returns false. Any unknown
    // suffix returns false as well, although value has already been written.
    return rest.empty() || (word == Word::freq && rest == "hz") || (word == Word::gain && rest == "db");
}

}  // namespace tolvane::plugin
