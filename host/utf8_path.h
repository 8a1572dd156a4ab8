// Paths are UTF-8 text throughout the tools and the stand-in host, on Windows
// too, where the programs ask for UTF-8 as their code page. std::filesystem
// on Windows converts narrow text with the C library's locale instead, which
// turns "Glöckchen" into another name: every conversion goes through these.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane {

inline std::filesystem::path utf8_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_text(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tolvane
