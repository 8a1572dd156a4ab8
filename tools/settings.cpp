/*
 * Connects the settings library to the tool. It lists property descriptions from the provider's
 * sample interface and reads files from disk, turning failures into ToolError with the path. It
 * also passes applying and reading back values to the library, through Slots built from a host
 * voice.
 */
#include "tools/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "host/utf8_path.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

std::vector<Property> sample_properties(const host::Provider &provider) {
    std::vector<Property> properties;
    // Only property entries of the sample interface are kept, in the order entries yields them,
    // and each token is entry.value narrowed to int32_t.
    for (const InterfaceEntry &entry : provider.entries(INTERFACE_SAMPLE)) {
        if (entry.kind == ENTRY_PROPERTY) {
            properties.push_back({entry.name, static_cast<int32_t>(entry.value), entry.subtype});
        }
    }
    return properties;
}

std::optional<std::string> read_text_file_if_present(const fs::path &path,
                                                     const std::string &what) {
    std::error_code ec;
    // A missing path, a directory, or an error from the check itself all give nullopt, which
    // read_text_file reports as "no such".
    if (!fs::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed without reaching end of file, such as one that could not be opened,
    // throws with errno's text.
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
    // Moves the text out instead of copying it.
    return std::move(*text);
}

Settings load_settings(const fs::path &path, const std::vector<Property> &properties) {
    return parse_settings(read_text_file(path, "settings file"), path_text(path), properties);
}

// Pairs the voice's sample_property entry with its state; the three forwarders below each build
// these slots anew on every call.
settings::Slots slots(host::Voice &voice) {
    return {voice.entries().sample_property, voice.state()};
}

PropertyValue apply_value(host::Voice &voice, const PropertyValue &value) {
    return settings::apply_value(slots(voice), value);
}

PropertyValue stored_value(host::Voice &voice, const Property &property) {
    return settings::stored_value(slots(voice), property);
}

std::vector<std::string> apply_settings(host::Voice &voice, const Settings &settings) {
    return settings::apply_settings(slots(voice), settings);
}

}  // namespace tolvane::tools
