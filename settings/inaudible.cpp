/*
 * Scans a voice's full property list to learn which bands are on, which hold non-default Freq, Q,
 * Gain or Type, and what Lerp is, using property_facts for each name's preset, band and default.
 * It then names the bands that hold values but are off. Through the engine's preset weights for
 * that Lerp, it also says when no band is on in any preset that runs, and how the input still
 * reaches the output.
 */
#include "settings/inaudible.h"

#include <cmath>
#include <cstdio>

#include "eq/eq_state.h"
#include "settings/properties.h"
#include "tolvane.h"

namespace tolvane::settings {

namespace {

struct Band {
    bool on = false;
    bool holds_values = false;  // any of Freq, Q, Gain, Type not as a fresh state has it
};

// Exact comparison; an integer Type or Enable is compared as a float against the table's float
// default.
bool is_default(const PropertyValue &value, const PropertyFacts &facts) {
    if (value.property.subtype == SUBTYPE_FLOAT) {
        return value.float_value == facts.default_value;
    }
    return static_cast<float>(value.int_value) == facts.default_value;
}

}  // namespace

std::vector<std::string> inaudible_notes(const std::vector<PropertyValue> &slots) {
    // Every band starts off and holding nothing, and Lerp starts at its default, so a property
    // missing from slots counts as fresh.
    Band bands[EQ_PRESETS][EQ_BANDS_PER_PRESET];
    float lerp = EQ_DEFAULT_LERP;
    for (const PropertyValue &value : slots) {
        const PropertyFacts *facts = property_facts(value.property.name);
        // Names outside the property table are passed over.
        if (facts == nullptr) {
            continue;
        }
        if (facts->word == Word::lerp) {
            lerp = value.float_value;
            continue;
        }
        Band &band = bands[facts->preset][facts->band];
        if (facts->word == Word::enable) {
            // Any nonzero Enable counts as on; Enable itself never marks a band as holding values.
            band.on = value.int_value != 0;
        } else if (!is_default(value, *facts)) {
            band.holds_values = true;
        }
    }
    std::vector<std::string> notes;
    std::string off;
    for (int p = 0; p < EQ_PRESETS; ++p) {
        for (int b = 0; b < EQ_BANDS_PER_PRESET; ++b) {
            // Two such bands, preset 0 band 1 and preset 1 band 2, give "preset 0 band 1, preset 1
            // band 2 hold values but are off"; a single band takes the singular.
            if (bands[p][b].holds_values && !bands[p][b].on) {
                off += std::string(off.empty() ? "" : ", ") + "preset " + std::to_string(p) +
                       " band " + std::to_string(b);
            }
        }
    }
    if (!off.empty()) {
        notes.push_back(off + (off.find(',') == std::string::npos ? " holds values but is off"
                                                                  : " hold values but are off") +
                        " (\"P Enable B\" = true switches one on)");
    }
    const EqWeights weights = eq_preset_weights(lerp);
    bool heard = false;
    for (int p = 0; p < EQ_PRESETS; ++p) {
        for (int b = 0; b < EQ_BANDS_PER_PRESET; ++b) {
            // A band counts as heard only when it is on in a preset that eq_preset_runs accepts at
            // its weight; a band on in a gated-out preset does not count.
            heard = heard || (eq_preset_runs(weights.preset[p]) && bands[p][b].on);
        }
    }
    if (!heard) {
        // One preset alone at weight 1 passes every sample through exactly,
        // two weighted ones sum to it within a step; one alone below 1 (the
        // other gated out) scales it.
        const bool both = eq_preset_runs(weights.preset[0]) && eq_preset_runs(weights.preset[1]);
        const float alone = eq_preset_runs(weights.preset[0]) ? weights.preset[0] : weights.preset[1];
        std::string how;
        if (both) {
            how = ", to within one step";
        } else if (alone != 1.0f) {
            char level[64];
            // A lone weight of 0.5 prints " scaled by 0.5000 (-6.021 dB)".
            std::snprintf(level, sizeof level, " scaled by %.4f (%.3f dB)", alone,
                          20.0 * std::log10(static_cast<double>(alone)));
            how = level;
        }
        notes.push_back("no band is on in a preset that runs at Lerp " + float_text(lerp) +
                        ": the output is the input" + how);
    }
    return notes;
}

}  // namespace tolvane::settings
