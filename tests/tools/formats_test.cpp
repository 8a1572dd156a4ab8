// Every kind of file a sound designer has comes in by one rule: read as
// floating point normalised to full scale, times 32768, rounded to nearest
// (ties to even), saturated. Rendered flat, a lossless file gives back the
// 16-bit content it was made from, and the summary says what the file was.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tolvane::tools_test {
namespace {

// Lerp 1 and every band disabled: the provider passes every sample through.
const char *const FLAT = "Lerp = 1.0\n";

struct FormatCase {
    const char *label;
    const char *file;
    int format;
    const char *summary;  // what the summary line says of the input
    enum { EXACT, EIGHT_BIT, LOSSY } fidelity;
};

const FormatCase FORMAT_CASES[] = {
    {"8-bit unsigned wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8,
     "WAV, Unsigned 8 bit PCM, converted to 16-bit", FormatCase::EIGHT_BIT},
    {"16-bit wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "WAV, Signed 16 bit PCM, peak",
     FormatCase::EXACT},
    {"24-bit wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24,
     "WAV, Signed 24 bit PCM, converted to 16-bit", FormatCase::EXACT},
    {"32-bit wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32,
     "WAV, Signed 32 bit PCM, converted to 16-bit", FormatCase::EXACT},
    {"32-bit float wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT,
     "WAV, 32 bit float, converted to 16-bit", FormatCase::EXACT},
    {"64-bit float wav", "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
     "WAV, 64 bit float, converted to 16-bit", FormatCase::EXACT},
    {"24-bit flac", "in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
     "FLAC, Signed 24 bit PCM, converted to 16-bit", FormatCase::EXACT},
    {"aiff", "in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "AIFF, Signed 16 bit PCM, peak",
     FormatCase::EXACT},
    {"float caf", "in.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT,
     "CAF, 32 bit float, converted to 16-bit", FormatCase::EXACT},
    {"w64", "in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, "W64, Signed 16 bit PCM, peak",
     FormatCase::EXACT},
    {"rf64", "in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "RF64, Signed 16 bit PCM, peak",
     FormatCase::EXACT},
    {"ogg vorbis", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, "OGG, Vorbis, converted to 16-bit",
     FormatCase::LOSSY},
    {"mp3", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
     "MPEG-1/2 Audio, MPEG Layer III, converted to 16-bit", FormatCase::LOSSY},
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.label; }

double rms(const std::vector<int16_t> &samples) {
    double sum = 0.0;
    for (int16_t s : samples) {
        sum += static_cast<double>(s) * s;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Writes interleaved stereo floats as they stand, whatever their range.
void write_floats(const fs::path &path, int format, const std::vector<double> &values) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_writef_double(file, values.data(), static_cast<sf_count_t>(values.size() / 2)),
              static_cast<sf_count_t>(values.size() / 2));
    sf_close(file);
}

class FlatRender : public ToolTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(FlatRender, GivesBackTheSixteenBitContent) {
    const FormatCase &c = GetParam();
    const Audio content = test_signal(48000, 2, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const int subtype = c.format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        // As an editor exports 16-bit audio to float: k as k/32768.
        std::vector<double> values;
        for (int16_t k : content.samples) {
            values.push_back(k / 32768.0);
        }
        write_floats(dir / c.file, c.format, values);
    } else {
        Audio made = content;
        made.format = c.format;
        write_audio(dir / c.file, made);
    }
    write_text(dir / "flat.toml", FLAT);
    const std::string out = std::string("out") + fs::path(c.file).extension().string();
    const ToolRun run = tolvane({"render", "flat.toml", c.file, "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
    if (c.fidelity != FormatCase::LOSSY) {  // a lossy decoder may overshoot full scale
        EXPECT_EQ(run.err.find("clipped"), std::string::npos) << run.err;
    }

    const Audio rendered = read_audio(dir / out);
    // The same container; PCM where it can hold it.
    EXPECT_EQ(rendered.format & SF_FORMAT_TYPEMASK, c.format & SF_FORMAT_TYPEMASK);
    if (c.fidelity != FormatCase::LOSSY) {
        EXPECT_EQ(rendered.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    }
    ASSERT_EQ(rendered.channels, 2);
    switch (c.fidelity) {
    case FormatCase::EXACT:
        EXPECT_EQ(rendered.samples, content.samples);
        break;
    case FormatCase::EIGHT_BIT:
        // 8 bits keep the top byte of each 16-bit value.
        ASSERT_EQ(rendered.samples.size(), content.samples.size());
        for (size_t i = 0; i < content.samples.size(); ++i) {
            ASSERT_EQ(rendered.samples[i], content.samples[i] & ~0xff) << "sample " << i;
        }
        break;
    case FormatCase::LOSSY:
        // The codec moves every sample (and MP3 delays them all), but the
        // level stays: a float file read as integers would be silence.
        // LossyRender measures the level closely.
        ASSERT_FALSE(rendered.samples.empty());
        EXPECT_NEAR(20 * std::log10(rms(rendered.samples) / rms(content.samples)), 0.0, 1.0);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FlatRender, testing::ValuesIn(FORMAT_CASES),
                         [](const auto &info) { return test_name(info.param.label); });

// The output's container is the one its name asks for, whatever the input
// was: -o by its extension, --out-dir by --format.
struct NamedOutput {
    const char *label;
    std::vector<std::string> where;  // the arguments that name the output
    const char *file;                // what lands
    int container;
    const char *written_as;  // what the summary says of it
    bool lossy;
};

const NamedOutput NAMED_OUTPUTS[] = {
    {"flac", {"-o", "out.flac"}, "out.flac", SF_FORMAT_FLAC, "written as FLAC, Signed 16 bit PCM", false},
    {"aiff in capitals", {"-o", "out.AIF"}, "out.AIF", SF_FORMAT_AIFF, "written as AIFF", false},
    {"caf", {"-o", "out.caf"}, "out.caf", SF_FORMAT_CAF, "written as CAF", false},
    {"w64", {"-o", "out.w64"}, "out.w64", SF_FORMAT_W64, "written as W64", false},
    {"rf64", {"-o", "out.rf64"}, "out.rf64", SF_FORMAT_RF64, "written as RF64", false},
    {"ogg", {"-o", "out.ogg"}, "out.ogg", SF_FORMAT_OGG, "written as OGG, Vorbis: lossy", true},
    {"opus", {"-o", "out.opus"}, "out.opus", SF_FORMAT_OGG, "written as OGG, Opus: lossy", true},
    {"mp3", {"-o", "out.mp3"}, "out.mp3", SF_FORMAT_MPEG, "MPEG Layer III: lossy", true},
    {"out-dir with --format", {"--out-dir", "renders", "--format", "flac"}, "renders/in.flac",
     SF_FORMAT_FLAC, "written as FLAC", false},
};

void PrintTo(const NamedOutput &c, std::ostream *os) { *os << c.label; }

class NamedRender : public ToolTest, public testing::WithParamInterface<NamedOutput> {};

TEST_P(NamedRender, WritesTheContainerItsNameAsksFor) {
    const NamedOutput &c = GetParam();
    const Audio content = test_signal(48000, 2, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(dir / "in.wav", content);
    write_text(dir / "flat.toml", FLAT);
    std::vector<std::string> args = {"render", "flat.toml", "in.wav"};
    args.insert(args.end(), c.where.begin(), c.where.end());
    const ToolRun run = tolvane(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.written_as), std::string::npos) << run.out;

    const Audio rendered = read_audio(dir / c.file);
    EXPECT_EQ(rendered.format & SF_FORMAT_TYPEMASK, c.container);
    if (c.lossy) {
        EXPECT_NE(run.out.find("not the render's exact ones"), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(rendered.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
        EXPECT_EQ(rendered.samples, content.samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, NamedRender, testing::ValuesIn(NAMED_OUTPUTS),
                         [](const auto &info) { return test_name(info.param.label); });

// A lossy render is the exact render as its codec hears it: each channel's
// tone at the exact render's level, the channels neither swapped nor mixed,
// nothing past full scale, and the same command twice gives the same sound
// (MP3 the same bytes; an Ogg stream carries a random serial number).
struct LossyCase {
    const char *label;
    const char *extension;
    int rate;
    int channels;
    bool same_bytes;
};

const LossyCase LOSSY_CASES[] = {
    {"mp3 stereo", "mp3", 44100, 2, true},   {"mp3 mono", "mp3", 44100, 1, true},
    {"ogg stereo", "ogg", 44100, 2, false},  {"ogg mono", "ogg", 44100, 1, false},
    {"opus stereo", "opus", 48000, 2, false}, {"opus mono", "opus", 48000, 1, false},
};

void PrintTo(const LossyCase &c, std::ostream *os) { *os << c.label; }

// Each channel its own tone, at its own level; a whole number of cycles a second.
constexpr double TONE_HZ[2] = {440.0, 1250.0};
constexpr double TONE_LEVEL[2] = {0.5, 0.25};

// A file's samples as libsndfile decodes them, unclipped, and its channels.
std::vector<double> decoded(const fs::path &path, int &channels) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return {};
    }
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> values(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    values.resize(static_cast<size_t>(sf_readf_double(file, values.data(), info.frames)) *
                  static_cast<size_t>(info.channels));
    sf_close(file);
    channels = info.channels;
    return values;
}

// The amplitude of `hz` in one channel over the second from half a second
// in: late enough for every codec's delay, whatever it is.
double amplitude(const std::vector<double> &values, int channels, int channel, int rate,
                 double hz) {
    double s = 0, c = 0;
    const size_t from = static_cast<size_t>(rate) / 2;
    for (size_t i = from; i < from + static_cast<size_t>(rate); ++i) {
        const double x = values.at(i * static_cast<size_t>(channels) + static_cast<size_t>(channel));
        s += x * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
        c += x * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
    }
    return 2 * std::hypot(s, c) / rate;
}

class LossyRender : public ToolTest, public testing::WithParamInterface<LossyCase> {};

TEST_P(LossyRender, KeepsEachChannelsLevelAndGivesTheSameFileTwice) {
    const LossyCase &c = GetParam();
    Audio tones{c.rate, c.channels, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    for (int i = 0; i < 2 * c.rate; ++i) {
        for (int ch = 0; ch < c.channels; ++ch) {
            const double x = TONE_LEVEL[ch] * std::sin(2 * M_PI * TONE_HZ[ch] * i / c.rate);
            tones.samples.push_back(static_cast<int16_t>(std::lround(32767 * x)));
        }
    }
    write_audio(dir / "in.wav", tones);
    fs::copy_file(fs::path(TOLVANE_EXAMPLES) / "warm-to-bright.toml", dir / "setting.toml");
    const std::string lossy1 = std::string("out1.") + c.extension;
    const std::string lossy2 = std::string("out2.") + c.extension;
    for (const std::string &out : {std::string("exact.wav"), lossy1, lossy2}) {
        const ToolRun run = tolvane({"render", "setting.toml", "in.wav", "-o", out});
        ASSERT_EQ(run.status, 0) << out << ": " << run.err;
    }

    int channels = 0;
    const std::vector<double> exact = decoded(dir / "exact.wav", channels);
    const std::vector<double> first = decoded(dir / lossy1, channels);
    ASSERT_EQ(channels, c.channels);
    const std::vector<double> second = decoded(dir / lossy2, channels);
    for (int ch = 0; ch < c.channels; ++ch) {
        const double own = amplitude(exact, c.channels, ch, c.rate, TONE_HZ[ch]);
        const double heard = amplitude(first, c.channels, ch, c.rate, TONE_HZ[ch]);
        EXPECT_NEAR(20 * std::log10(heard / own), 0.0, 0.1) << "channel " << ch;
        if (c.channels == 2) {
            // The other channel's tone: 40 dB down at least, or the
            // channels were swapped or mixed.
            const double other = amplitude(first, 2, ch, c.rate, TONE_HZ[1 - ch]);
            EXPECT_LT(20 * std::log10(other / heard), -40.0) << "channel " << ch;
        }
    }
    double peak = 0;
    for (const double x : first) {
        peak = std::max(peak, std::fabs(x));
    }
    EXPECT_LE(peak, 1.0);
    EXPECT_TRUE(first == second) << "the same command decoded differently";
    if (c.same_bytes) {
        EXPECT_TRUE(read_bytes(dir / lossy1) == read_bytes(dir / lossy2))
            << "the same command wrote different bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossyRender, testing::ValuesIn(LOSSY_CASES),
                         [](const auto &info) { return test_name(info.param.label); });

using Conversion = ToolTest;

// The rule, written out once more on its own.
int16_t expected_sample(double x) {
    const double scaled = std::nearbyint(x * 32768.0);
    return static_cast<int16_t>(scaled > 32767 ? 32767 : scaled < -32768 ? -32768 : scaled);
}

// Values up to 1.5 saturate and are counted; +1.0 itself is full scale and
// becomes 32767 uncounted.
TEST_F(Conversion, FloatsBeyondFullScaleSaturateAndAreCounted) {
    std::vector<double> values;
    int beyond = 0;
    for (int i = 0; i < 4800; ++i) {
        const double x = static_cast<float>(1.5 * std::sin(0.01 * i));  // as the file holds it
        values.push_back(x);
        beyond += std::fabs(x) > 1.0;
    }
    values.insert(values.end(), {1.0, -1.0, 0.5, -0.25});
    write_floats(dir / "loud.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, values);
    write_text(dir / "flat.toml", FLAT);
    const ToolRun run = tolvane({"render", "flat.toml", "loud.wav", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;

    const Audio rendered = read_audio(dir / "out.wav");
    ASSERT_EQ(rendered.samples.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(rendered.samples[i], expected_sample(values[i])) << "sample " << i;
    }
    ASSERT_GT(beyond, 1000);
    char count[16];
    std::snprintf(count, sizeof count, "%d,%03d", beyond / 1000, beyond % 1000);
    EXPECT_NE(run.err.find(std::string("warning: loud.wav: ") + count +
                           " input samples beyond full scale were clipped before equalising"),
              std::string::npos)
        << run.err;
}

// A 24- or 32-bit value between two 16-bit steps goes to the nearer one, a
// value halfway to the even one: never toward minus infinity.
TEST_F(Conversion, WideIntegersRoundToTheNearestStep) {
    // 32-bit left-aligned values: a 16-bit step is 65536 of them.
    const int32_t step = 65536;
    const std::vector<int32_t> offsets = {0x0100, 0x7f00, 0x8000, 0x8100, 0xff00};
    std::vector<int32_t> values;
    for (int32_t k : {-32768, -1001, -1, 0, 1, 1000, 32766}) {
        for (int32_t offset : offsets) {
            values.push_back(k * step + offset);
        }
    }
    values.push_back(32767 * step + 0x8000);  // halfway past the top: saturates
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_24, SF_FORMAT_WAV | SF_FORMAT_PCM_32}) {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = format;
        SNDFILE *file = sf_open((dir / "wide.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        sf_writef_int(file, values.data(), static_cast<sf_count_t>(values.size()));
        sf_close(file);
        write_text(dir / "flat.toml", FLAT);
        const ToolRun run =
            tolvane({"render", "flat.toml", "wide.wav", "-o", "out.wav", "--force"});
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio rendered = read_audio(dir / "out.wav");
        ASSERT_EQ(rendered.samples.size(), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            // Both widths hold these values exactly: their low 8 bits are 0.
            EXPECT_EQ(rendered.samples[i], expected_sample(values[i] / 2147483648.0))
                << std::hex << "format " << format << ", value " << values[i];
        }
    }
}

// What an audio editor exports at -6 dBFS renders at -6 dBFS.
TEST_F(Conversion, FloatAtMinusSixDecibelsRendersAtMinusSix) {
    std::vector<double> values;
    for (int i = 0; i < 48000; ++i) {
        const double x = 0.5 * std::sin(2 * M_PI * 440.0 * i / 48000.0);
        values.insert(values.end(), {x, -x});
    }
    write_floats(dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, values);
    write_text(dir / "flat.toml", FLAT);
    const ToolRun run = tolvane({"render", "flat.toml", "tone.wav", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("WAV, 32 bit float, converted to 16-bit, peak -6.0 dBFS, 0 saturated"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace tolvane::tools_test
