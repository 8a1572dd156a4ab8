// What the tool writes: the container an output's name asks for, as every
// audio tool decides it, and the encoding inside it. A render is 16-bit PCM
// wherever the container holds PCM; Ogg and MP3 hold only their codecs.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::tools {

// A container and the encodings to try in it, best first.
struct OutputKind {
    int container = 0;
    std::vector<int> encodings;
};

// The kind an extension ("flac", ".FLAC") names, if the tool writes it.
std::optional<OutputKind> output_kind(const std::string &extension);

// The kind `name`'s extension names. Throws ToolError, listing the
// extensions the tool writes, when it writes no such file.
OutputKind output_kind_of(const std::filesystem::path &name);

// "aiff, au, caf, flac, ...": every extension output_kind answers.
std::string writable_extensions();

// The first of `kind`'s encodings that libsndfile writes at this rate and
// channel count; 0 when none is.
int output_format(const OutputKind &kind, int rate, int channels);

// The format of a file rendered beside its input: the input's container with
// 16-bit PCM or, for containers that hold no PCM (Ogg, MPEG), the input's own
// encoding; 0 when libsndfile cannot write either at the input's rate and
// channels.
int output_format(const SF_INFO &input);

// Whether a file of this format holds other than the render's 16-bit
// samples: a lossy codec's decoding of them.
bool lossy(int format);

// A format as people name it: "WAV, Signed 16 bit PCM", "OGG, Vorbis".
std::string format_name(int format);

}  // namespace tolvane::tools
