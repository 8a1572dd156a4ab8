/*
 * Applies settings to a voice through its property entry, handing it the value to set and a slot
 * for what it stored, and reads a property back by handing it only a slot to fill. apply_settings
 * runs apply_value over a Settings in file order and turns each stored value that differs from the
 * given one into a report line.
 */
#include "settings/apply.h"

namespace tolvane::settings {

PropertyValue apply_value(const Slots &slots, const PropertyValue &value) {
    PropertyValue after{value.property, 0.0f, 0, "", ""};
    // Type and Enable, integer and boolean alike, travel in int_value; only the field matching the
    // subtype is filled, and the other stays 0.
    if (value.property.subtype == SUBTYPE_FLOAT) {
        slots.property(slots.state, value.property.token, nullptr, &value.float_value,
                       &after.float_value);
    } else {
        slots.property(slots.state, value.property.token, nullptr, &value.int_value,
                       &after.int_value);
    }
    return after;
}

PropertyValue stored_value(const Slots &slots, const Property &property) {
    PropertyValue now{property, 0.0f, 0, "", ""};
    if (property.subtype == SUBTYPE_FLOAT) {
        // The third argument receives the current value; with the last two null, nothing is set.
        slots.property(slots.state, property.token, &now.float_value, nullptr, nullptr);
    } else {
        slots.property(slots.state, property.token, &now.int_value, nullptr, nullptr);
    }
    return now;
}

std::vector<std::string> apply_settings(const Slots &slots, const Settings &settings) {
    std::vector<std::string> reports;
    for (const PropertyValue &value : settings.values) {
        const PropertyValue after = apply_value(slots, value);
        std::string stored;
        if (value.property.subtype == SUBTYPE_FLOAT) {
            // A value the entry refuses (not a number) is kept, so it never
            // compares equal: that is reported too.
            if (after.float_value != value.float_value) {
                stored = format_number(after.float_value);
            }
        } else if (after.int_value != value.int_value) {
            stored = std::to_string(after.int_value);
        }
        if (!stored.empty()) {
            // One line per changed value, led by the value's file position and quoting the text
            // the user wrote beside the value that was stored.
            reports.push_back(value.where + ": \"" + value.property.name + "\" = " +
                              value.given + " was stored by the provider as " + stored);
        }
    }
    return reports;
}

}  // namespace tolvane::settings
