// lilv's lv2apply, a real host that calls run() one frame at a time with no
// features, applies the bundle's plugin with each example setting given as
// control values, to a mono and a stereo float file; the output equals
// `tolvane render` of the same setting, every sample. Skipped, saying so,
// where lv2apply is not installed.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "plugin/core.h"
#include "plugin/lv2/uris.h"
#include "settings/settings_file.h"
#include "tolvane.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::plugin;

const char *const EXAMPLES[] = {"underwater.toml", "telephone-to-full.toml", "warm-to-bright.toml"};

struct Audio {
    int channels = 0, rate = 0;
    std::vector<float> values;
};

void write_float_wav(const fs::path &path, const Audio &audio) {
    SF_INFO info{};
    info.channels = audio.channels;
    info.samplerate = audio.rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // Values beyond full scale are written as they are, not clipped.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    const sf_count_t frames = static_cast<sf_count_t>(audio.values.size()) / audio.channels;
    EXPECT_EQ(sf_writef_float(file, audio.values.data(), frames), frames);
    sf_close(file);
}

// As floats: a 16-bit file (the render writes 16-bit WAV) reads as k/32768.
Audio read_wav(const fs::path &path, int subtype) {
    Audio audio;
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, subtype) << path;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.values.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_readf_float(file, audio.values.data(), info.frames);
    sf_close(file);
    return audio;
}

Audio input(int channels) {
    Audio audio{channels, 48000, {}};
    const int frames = 6000;  // an eighth of a second: lv2apply runs frame by frame
    audio.values.resize(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < audio.values.size(); ++i) {
        const double t = static_cast<double>(i / static_cast<size_t>(channels)) / audio.rate;
        audio.values[i] = static_cast<float>(0.7 * std::sin(2.0 * M_PI * 330.0 * t + static_cast<double>(i % 2)) +
                                             0.25 * std::sin(2.0 * M_PI * 5200.0 * t));
    }
    // Beyond full scale, and halfway between two 16-bit steps.
    const float odd[] = {1.25f, -1.25f, 1.0f, -1.0f, 0.5f / 32768.0f, 2.5f / 32768.0f, -3.5f / 32768.0f};
    for (size_t k = 0; k < std::size(odd); ++k) {
        audio.values[k * 331 + 17] = odd[k];
    }
    return audio;
}

int run(const std::string &command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quote(const fs::path &path) { return std::string("'").append(path.string()).append("'"); }

TEST(Lv2Apply, EqualsRenderForEveryExampleMonoAndStereo) {
    if (std::string(TOLVANE_LV2APPLY).empty()) {
        GTEST_SKIP() << "lv2apply is not installed (Debian's lilv-utils)";
    }
    const fs::path dir = fs::temp_directory_path() / ("tolvane-lv2apply-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int channels : {1, 2}) {
        const fs::path in = dir / ("in" + std::to_string(channels) + ".wav");
        write_float_wav(in, input(channels));
        for (const char *name : EXAMPLES) {
            const fs::path settings = fs::path(TOLVANE_SOURCE_DIR) / "examples" / name;
            const fs::path rendered = dir / ("render-" + std::to_string(channels) + "-" + name + ".wav");
            const fs::path applied = dir / ("lv2apply-" + std::to_string(channels) + "-" + name + ".wav");
            ASSERT_EQ(run(std::string(TOLVANE_TOOL) + " render " + quote(settings) + " " + quote(in) + " -o " +
                          quote(rendered)),
                      0);
            // Every value as the setting stores it, as control values.
            Setting setting;
            std::string reason;
            ASSERT_TRUE(read_settings_file(settings.string(), setting, reason)) << reason;
            std::string controls;
            for (int i = 0; i < PARAMETERS; ++i) {
                controls += " -c " + parameter(i).symbol + " " +
                            tolvane::settings::float_text(setting.values[i]);
            }
            const char *uri = channels == 2 ? lv2::URI_STEREO : lv2::URI_MONO;
            ASSERT_EQ(run("LV2_PATH=" + quote(TOLVANE_LV2_PATH) + " " + TOLVANE_LV2APPLY + " -i " + quote(in) +
                          " -o " + quote(applied) + controls + " " + uri),
                      0)
                << name;
            const Audio expected = read_wav(rendered, SF_FORMAT_PCM_16);
            const Audio got = read_wav(applied, SF_FORMAT_FLOAT);
            ASSERT_EQ(got.channels, channels);
            ASSERT_EQ(got.values.size(), expected.values.size()) << name;
            size_t differ = 0, first = 0;
            for (size_t i = 0; i < got.values.size(); ++i) {
                if (std::memcmp(&got.values[i], &expected.values[i], sizeof(float)) != 0 && differ++ == 0) {
                    first = i;
                }
            }
            EXPECT_EQ(differ, 0u) << name << ", " << channels << " channel(s): first at value " << first << ": "
                                  << got.values[first] << " against " << expected.values[first];
            // Not a trivial pass: the setting changes the sound.
            const Audio original = read_wav(in, SF_FORMAT_FLOAT);
            EXPECT_NE(std::memcmp(got.values.data(), original.values.data(), got.values.size() * sizeof(float)), 0);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
