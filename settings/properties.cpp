/*
 * Builds at compile time one table of property facts, Lerp first, then each preset's bands with
 * their five parameters, and answers every lookup from it. The lookups are the whole table, its
 * Property records, facts by name, the filter type words, and a lookup by name that throws an
 * Error listing the valid names.
 */
#include "settings/properties.h"

#include <algorithm>
#include <array>

#include "eq/eq_band.h"
#include "eq/eq_state.h"
#include "settings/error.h"
#include "tolvane.h"

namespace tolvane::settings {

namespace {

// One entry for Lerp plus one per parameter of each band.
constexpr int PROPERTIES = 1 + EQ_BANDS * TOKENS_PER_BAND;

// "P Word B" for every band parameter, in token order.
constexpr const char *BAND_NAMES[EQ_BANDS * TOKENS_PER_BAND] = {
    "0 Freq 0", "0 Q 0", "0 Gain 0", "0 Type 0", "0 Enable 0",
    "0 Freq 1", "0 Q 1", "0 Gain 1", "0 Type 1", "0 Enable 1",
    "0 Freq 2", "0 Q 2", "0 Gain 2", "0 Type 2", "0 Enable 2",
    "1 Freq 0", "1 Q 0", "1 Gain 0", "1 Type 0", "1 Enable 0",
    "1 Freq 1", "1 Q 1", "1 Gain 1", "1 Type 1", "1 Enable 1",
    "1 Freq 2", "1 Q 2", "1 Gain 2", "1 Type 2", "1 Enable 2",
};

constexpr std::array<PropertyFacts, PROPERTIES> make_table() {
    std::array<PropertyFacts, PROPERTIES> table{};
    table[0] = {"Lerp", TOKEN_LERP, SUBTYPE_FLOAT, Word::lerp, -1, -1,
                EQ_LERP_MIN, EQ_LERP_MAX, EQ_DEFAULT_LERP, ""};
    int n = 1;
    for (int preset = 0; preset < EQ_PRESETS; ++preset) {
        for (int band = 0; band < EQ_BANDS_PER_PRESET; ++band) {
            // Points at this band's five names in BAND_NAMES, offset by one because table slot 0
            // is Lerp: for preset 0 band 1, n is 6 and names starts at "0 Freq 1". Indexing it by
            // PARAM_FREQ to PARAM_ENABLE relies on those values following the row order Freq, Q,
            // Gain, Type, Enable.
            const char *const *names = &BAND_NAMES[n - 1];
            const auto token = [&](int k) { return TOKEN_BAND(preset, band, k); };
            table[n++] = {names[PARAM_FREQ], token(PARAM_FREQ), SUBTYPE_FLOAT, Word::freq, preset,
                          band, EQ_FREQ_MIN, EQ_FREQ_MAX, EQ_DEFAULT_FREQ, "Hz"};
            table[n++] = {names[PARAM_Q], token(PARAM_Q), SUBTYPE_FLOAT, Word::q, preset, band,
                          EQ_Q_MIN, EQ_Q_MAX, EQ_DEFAULT_Q, ""};
            table[n++] = {names[PARAM_GAIN], token(PARAM_GAIN), SUBTYPE_FLOAT, Word::gain, preset,
                          band, EQ_GAIN_MIN, EQ_GAIN_MAX, EQ_DEFAULT_GAIN, "dB"};
            table[n++] = {names[PARAM_TYPE], token(PARAM_TYPE), SUBTYPE_INTEGER, Word::type, preset,
                          band, EQ_TYPE_MIN, EQ_TYPE_MAX, EQ_DEFAULT_TYPE, ""};
            // A switch's range is 0 to 1 and its default is EQ_DEFAULT_ENABLED, held as floats
            // like every other row.
            table[n++] = {names[PARAM_ENABLE], token(PARAM_ENABLE), SUBTYPE_BOOLEAN, Word::enable,
                          preset, band, 0.0f, 1.0f, EQ_DEFAULT_ENABLED, ""};
        }
    }
    return table;
}

// Evaluated at compile time, so the table is ready before any code runs and depends on no
// initialisation order.
constexpr std::array<PropertyFacts, PROPERTIES> TABLE = make_table();

}  // namespace

std::span<const PropertyFacts> property_table() { return TABLE; }

std::vector<Property> properties() {
    std::vector<Property> list;
    for (const PropertyFacts &facts : TABLE) {
        list.push_back({facts.name, facts.token, facts.subtype});
    }
    return list;
}

// A linear, exact, case-sensitive match on the name; null when none matches.
const PropertyFacts *property_facts(std::string_view name) {
    const auto found = std::find_if(TABLE.begin(), TABLE.end(),
                                    [&](const PropertyFacts &f) { return name == f.name; });
    return found == TABLE.end() ? nullptr : &*found;
}

const std::vector<std::string> &filter_type_words() {
    // Built once, on the first call; sized EQ_TYPE_MAX + 1 so that a type value indexes its word,
    // and any value not assigned below keeps an empty word.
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

// Searches the list passed in, not the table, and returns a reference into it, so the list must
// outlive the result; `at` is prefixed as given, so it must carry its own ": ".
const Property &find_property(const std::vector<Property> &properties, std::string_view name,
                              const std::string &at) {
    const auto property = std::find_if(properties.begin(), properties.end(),
                                       [&](const Property &p) { return p.name == name; });
    if (property == properties.end()) {
        throw Error(at + "unknown property \"" + std::string(name) +
                    "\"; the properties are \"Lerp\" and \"P Word B\" with preset P 0 "
                    "or 1, Word one of Freq, Q, Gain, Type, Enable, and band B 0 to 2");
    }
    return *property;
}

}  // namespace tolvane::settings
