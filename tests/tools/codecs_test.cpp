// The Windows build's libsndfile, cross-built with its codecs: every container
// the tool writes is written and read back here, through the DLLs beside this
// program. Lossless ones give back every sample; the lossy codecs give back
// the same length of sound at about the same level.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;

struct Case {
    const char *name;
    int format;
    int rate;
    bool lossless;
    double level_db;  // how far a lossy codec may move the level
};

const Case CASES[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, true, 0},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, true, 0},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 44100, true, 0},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 44100, true, 0},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, true, 0},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, true, 0},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, false, 1},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, false, 1},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, false, 1},
};

// Two seconds of a stereo chord at -6 dBFS, left and right apart.
std::vector<int16_t> chord(int rate, int frames) {
    std::vector<int16_t> samples(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double left = std::sin(2 * PI * 220 * t) + std::sin(2 * PI * 330 * t);
        const double right = std::sin(2 * PI * 277 * t) + std::sin(2 * PI * 440 * t);
        samples[2 * static_cast<size_t>(i)] = static_cast<int16_t>(std::lrint(8000 * left));
        samples[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(std::lrint(8000 * right));
    }
    return samples;
}

double rms(const std::vector<int16_t> &samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(Codecs, EveryContainerWritesAndReadsBack) {
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("codecs-test.") + c.name;
        const int frames = 2 * c.rate;
        const std::vector<int16_t> written = chord(c.rate, frames);

        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 2;
        info.format = c.format;
        ASSERT_TRUE(sf_format_check(&info)) << "this libsndfile cannot write " << c.name;
        SNDFILE *out = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
        if (c.lossless) {
            EXPECT_EQ(sf_writef_short(out, written.data(), frames), frames);
        } else {
            // As the tool feeds a codec: 32-bit values, since libsndfile's
            // 16-bit path into its MPEG encoder loses half of each stereo chunk.
            std::vector<int> wide(written.begin(), written.end());
            for (int &value : wide) {
                value *= 65536;
            }
            EXPECT_EQ(sf_writef_int(out, wide.data(), frames), frames);
        }
        ASSERT_EQ(sf_close(out), 0);

        SF_INFO read_info{};
        SNDFILE *in = sf_open(path.c_str(), SFM_READ, &read_info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(read_info.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK);
        EXPECT_EQ(read_info.samplerate, c.rate);
        EXPECT_EQ(read_info.channels, 2);
        std::vector<int16_t> read(written.size() + 2 * static_cast<size_t>(c.rate));
        const sf_count_t got = sf_readf_short(in, read.data(), frames + c.rate);
        sf_close(in);
        std::remove(path.c_str());

        if (c.lossless) {
            ASSERT_EQ(got, frames);
            read.resize(written.size());
            EXPECT_EQ(read, written);
        } else {
            // A codec adds or drops a little at the ends; the middle second
            // keeps its level.
            EXPECT_GT(got, frames * 9 / 10);
            const size_t a = static_cast<size_t>(c.rate) / 2 * 2, b = a + 2 * static_cast<size_t>(c.rate);
            const double level = 20 * std::log10(rms(read, a, b) / rms(written, a, b));
            EXPECT_LT(std::fabs(level), c.level_db) << "level changed by " << level << " dB";
        }
    }
}

}  // namespace
