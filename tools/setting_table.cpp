/*
 * Turns parsed Settings into text that a host can bake in without parsing TOML. c_table emits a C
 * header holding a typedef, guarded by TOLVANE_SETTING_ENTRY so several tables can be included
 * together, and a static array of name, token, subtype and raw 32-bit slot per value.
 * host_arguments emits NAME=VALUE lines. Both keep the order of settings.values.
 */
#include "tools/setting_table.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "host/utf8_path.h"

#include "tolvane.h"

namespace tolvane::tools {

namespace {

// Floats are copied bit for bit, so 1.0f becomes 0x3f800000. Integers and booleans are converted
// from int_value, so -1 becomes 0xffffffff.
uint32_t slot_bits(const PropertyValue &value) {
    return value.property.subtype == SUBTYPE_FLOAT
               ? std::bit_cast<uint32_t>(value.float_value)
               : static_cast<uint32_t>(value.int_value);
}

// Any subtype that is neither float nor boolean is named integer.
const char *subtype_name(uint32_t subtype) {
    return subtype == SUBTYPE_FLOAT     ? "SUBTYPE_FLOAT"
           : subtype == SUBTYPE_BOOLEAN ? "SUBTYPE_BOOLEAN"
                                        : "SUBTYPE_INTEGER";
}

// "warm-to-bright.toml" -> "warm_to_bright", a C name.
std::string c_name(const std::string &stem) {
    std::string name;
    for (const char c : stem) {
        // Every byte that is not an ASCII letter or digit becomes '_', including each byte of a
        // multi-byte UTF-8 character.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) {
        // A name that would be empty or begin with a digit gets a prefix, so "2band" becomes
        // "setting_2band", a valid C identifier.
        name.insert(0, "setting_");
    }
    return name;
}

}  // namespace

std::string c_table(const Settings &settings) {
    // The array is named from the file's stem: "warm-to-bright.toml" gives
    // "tolvane_warm_to_bright".
    const std::string name = "tolvane_" + c_name(path_text(utf8_path(settings.name).stem()));
    std::string text =
        "/* " + path_text(utf8_path(settings.name).filename()) +
        ", printed as a table by `tolvane table`.\n"
        " * Set each entry, in this order, on a newly opened sample state: copy\n"
        " * `slot` (32 bits, a float's bits for SUBTYPE_FLOAT) into the new-value\n"
        " * slot of FLTSMP_sample_property with `token` (or the token registered\n"
        " * under `name`). */\n"
        "#include \"tolvane.h\"\n"
        "\n"
        "#ifndef TOLVANE_SETTING_ENTRY\n"
        "#define TOLVANE_SETTING_ENTRY\n"
        "typedef struct TolvaneSettingEntry {\n"
        "    const char *name; /* the sample property's registered name */\n"
        "    int32_t token;\n"
        "    uint32_t subtype; /* SUBTYPE_FLOAT, SUBTYPE_INTEGER or SUBTYPE_BOOLEAN */\n"
        "    uint32_t slot;    /* the value slot's 32 bits */\n"
        "} TolvaneSettingEntry;\n"
        "#endif\n"
        "\n"
        "static const TolvaneSettingEntry " + name + "[] = {\n";
    for (const PropertyValue &value : settings.values) {
        char line[160];
        // Each entry shows the slot in hex with a u suffix, and the value in words as a trailing C
        // comment.
        std::snprintf(line, sizeof line, "    {\"%s\", %d, %s, 0x%08xu}, /* %s */\n",
                      value.property.name.c_str(), value.property.token,
                      subtype_name(value.property.subtype), slot_bits(value),
                      value_text(value).c_str());
        text += line;
    }
    // An array of unknown size cannot have an empty initializer in C, so a single all-zero entry
    // is written instead.
    if (settings.values.empty()) {
        text += "    {0, 0, 0, 0} /* nothing to set: the defaults */\n";
    }
    text += "};\n";
    return text;
}

std::string host_arguments(const Settings &settings) {
    std::string text;
    for (const PropertyValue &value : settings.values) {
        // A type as its number: the host takes no quotes.
        const bool type = value.property.subtype == SUBTYPE_INTEGER;
        // Floats and booleans go through value_text, the same text a settings file uses.
        text += value.property.name + "=" +
                (type ? std::to_string(value.int_value) : value_text(value)) + "\n";
    }
    return text;
}

}  // namespace tolvane::tools
