#include "tools/formats.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>

#include "host/utf8_path.h"
#include "tools/memory_file.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether libsndfile really writes this: sf_format_check passes some
// encodings that it reads but cannot write (MPEG layers I and II), and some
// encoders refuse a rate only when the first frame comes (FLAC above 655350
// Hz), so a frame is written to memory.
bool writes(int format, int rate, int channels) {
    SF_INFO probe{};
    probe.samplerate = rate;
    probe.channels = channels;
    probe.format = format;
    if (!sf_format_check(&probe)) {
        return false;
    }
    MemoryFile trial;
    SNDFILE *file = sf_open_virtual(&MemoryFile::io(), SFM_WRITE, &probe, trial.user());
    if (file == nullptr) {
        return false;
    }
    const int silence[2] = {};  // through the path every codec takes (SoundFile::write)
    const bool written = sf_writef_int(file, silence, 1) == 1;
    return sf_close(file) == 0 && written;
}

// Writable at some common rate and channel count: some containers take only
// mono, or only a few rates.
bool writes_somehow(const OutputKind &kind) {
    for (const int rate : {48000, 44100, 8000}) {
        for (const int channels : {2, 1}) {
            if (output_format(kind, rate, channels) != 0) {
                return true;
            }
        }
    }
    return false;
}

// Extension -> kind, for every kind this machine's libsndfile writes. The
// names people use come first; libsndfile's own list adds the rest (where it
// gives one extension to several containers, the first it lists).
const std::map<std::string, OutputKind> &kinds() {
    static const std::map<std::string, OutputKind> table = [] {
        const std::pair<const char *, OutputKind> usual[] = {
            {"wav", {SF_FORMAT_WAV, {SF_FORMAT_PCM_16}}},
            {"aif", {SF_FORMAT_AIFF, {SF_FORMAT_PCM_16}}},
            {"aiff", {SF_FORMAT_AIFF, {SF_FORMAT_PCM_16}}},
            {"au", {SF_FORMAT_AU, {SF_FORMAT_PCM_16}}},
            {"snd", {SF_FORMAT_AU, {SF_FORMAT_PCM_16}}},
            {"caf", {SF_FORMAT_CAF, {SF_FORMAT_PCM_16}}},
            {"flac", {SF_FORMAT_FLAC, {SF_FORMAT_PCM_16}}},
            {"w64", {SF_FORMAT_W64, {SF_FORMAT_PCM_16}}},
            {"rf64", {SF_FORMAT_RF64, {SF_FORMAT_PCM_16}}},
            {"ogg", {SF_FORMAT_OGG, {SF_FORMAT_VORBIS}}},
            {"oga", {SF_FORMAT_OGG, {SF_FORMAT_VORBIS}}},
            {"opus", {SF_FORMAT_OGG, {SF_FORMAT_OPUS}}},
            {"mp3", {SF_FORMAT_MPEG, {SF_FORMAT_MPEG_LAYER_III}}},
        };
        std::map<std::string, OutputKind> found;
        for (const auto &[extension, kind] : usual) {
            if (writes_somehow(kind)) {
                found.emplace(extension, kind);
            }
        }
        int count = 0;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
        for (int i = 0; i < count; ++i) {
            SF_FORMAT_INFO major{};
            major.format = i;
            if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major) != 0 ||
                major.extension == nullptr) {
                continue;
            }
            const std::string extension = lower(major.extension);
            const bool known = std::any_of(std::begin(usual), std::end(usual),
                                           [&](const auto &u) { return extension == u.first; });
            const OutputKind kind{major.format & SF_FORMAT_TYPEMASK, {SF_FORMAT_PCM_16}};
            // Sound Designer II keeps its header in a second file, a resource
            // fork that libsndfile writes beside the named one (even for a
            // file in memory): not something to write, nor to probe.
            if (kind.container == SF_FORMAT_SD2) {
                continue;
            }
            if (!known && found.count(extension) == 0 && writes_somehow(kind)) {
                found.emplace(extension, kind);
            }
        }
        return found;
    }();
    return table;
}

}  // namespace

std::optional<OutputKind> output_kind(const std::string &extension) {
    std::string key = lower(extension);
    if (!key.empty() && key.front() == '.') {
        key.erase(0, 1);
    }
    const auto found = kinds().find(key);
    if (found == kinds().end()) {
        return std::nullopt;
    }
    return found->second;
}

OutputKind output_kind_of(const std::filesystem::path &name) {
    const std::string extension = path_text(name.extension());
    if (const auto kind = output_kind(extension)) {
        return *kind;
    }
    throw ToolError(path_text(name) + ": " +
                    (extension.empty() ? std::string("the name has no extension to say")
                                       : "cannot write " + extension + " files") +
                    "; the extensions it writes: " + writable_extensions());
}

std::string writable_extensions() {
    std::string list;
    for (const auto &[extension, kind] : kinds()) {
        list += (list.empty() ? "" : ", ") + extension;
    }
    return list;
}

int output_format(const OutputKind &kind, int rate, int channels) {
    for (const int encoding : kind.encodings) {
        if (writes(kind.container | encoding, rate, channels)) {
            return kind.container | encoding;
        }
    }
    return 0;
}

int output_format(const SF_INFO &input) {
    const int container = input.format & SF_FORMAT_TYPEMASK;
    return output_format(
        OutputKind{container, {SF_FORMAT_PCM_16, input.format & SF_FORMAT_SUBMASK}},
        input.samplerate, input.channels);
}

bool lossy(int format) { return (format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16; }

std::string format_name(int format) {
    SF_FORMAT_INFO major{}, subtype{};
    major.format = format & SF_FORMAT_TYPEMASK;
    subtype.format = format & SF_FORMAT_SUBMASK;
    const bool named = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 &&
                       sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0;
    if (!named) {
        char text[32];
        std::snprintf(text, sizeof text, "format 0x%x", static_cast<unsigned>(format));
        return text;
    }
    // "WAV (Microsoft)" -> "WAV"
    std::string container = major.name;
    container = container.substr(0, container.find(" ("));
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPC2K) {
        container = "Akai MPC 2000 (a sampler's format, not Musepack)";
    }
    return container + ", " + subtype.name;
}

}  // namespace tolvane::tools
