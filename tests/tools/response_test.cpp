// `tolvane response` computes the curve from the designed coefficients; here
// it is checked against the response measured by rendering an impulse
// through the real provider.
#include <zlib.h>

#include <complex>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/utf8_path.h"
#include "tests/tools/tool_fixture.h"

namespace tolvane::tools_test {
namespace {

struct Curve {
    std::vector<double> hz, preset0, preset1, mix;
};

Curve read_csv(const std::string &text) {
    Curve curve;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "frequency_hz,preset0_db,preset1_db,mix_db");
    while (std::getline(in, line)) {
        double f, p0, p1, m;
        char comma;
        std::istringstream row(line);
        row >> f >> comma >> p0 >> comma >> p1 >> comma >> m;
        EXPECT_TRUE(row) << line;
        curve.hz.push_back(f);
        curve.preset0.push_back(p0);
        curve.preset1.push_back(p1);
        curve.mix.push_back(m);
    }
    return curve;
}

// The measurement: an impulse in each channel of each segment, each followed
// by silence while its response dies away, riding on a known noise that is
// also rendered alone and subtracted. The noise makes the 16-bit rounding of
// every output sample random rather than always toward zero, so a response's
// long quiet tail is not lost; summing the segments lifts the measurement
// further above that rounding than one impulse could.
constexpr int SEGMENTS = 32;
constexpr int NOISE = 200;  // peak of the input noise, in steps

int64_t segment_length(int rate) { return rate / 16; }

Audio excitation(int rate, int16_t height, bool noise) {
    const int64_t length = segment_length(rate);
    Audio audio{rate, 2, std::vector<int16_t>(static_cast<size_t>(2 * SEGMENTS * length)),
                SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    uint32_t state = 2024;
    for (size_t i = 0; i < audio.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const int dither = noise ? static_cast<int>(state >> 16) % (2 * NOISE + 1) - NOISE : 0;
        const bool starts_segment = (i / 2) % static_cast<size_t>(length) == 0;
        audio.samples[i] = static_cast<int16_t>(dither + (starts_segment ? height : 0));
    }
    return audio;
}

// The level at `hz` in dB: what the impulses added to the noise's output,
// all segments and both channels summed, over the sum of their heights.
double measured_db(const std::vector<double> &summed, int rate, double hz, double heights) {
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / rate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (double y : summed) {
        sum += y * phasor;
        phasor *= step;
    }
    return 20.0 * std::log10(std::abs(sum) / heights);
}

int peak(const Audio &audio) {
    int largest = 0;
    for (int16_t s : audio.samples) {
        largest = std::max(largest, std::abs(static_cast<int>(s)));
    }
    return largest;
}

struct ResponseCase {
    const char *example;  // a file of examples/, or "clamped" for the text below
    int rate;
};

// Values the provider clamps: the curve must be that of the stored values.
const char CLAMPED[] = R"(Lerp = 1.5
"0 Type 0" = "peaking"
"0 Freq 0" = 1000.0
"0 Q 0" = 3.0
"0 Gain 0" = 45.0
"0 Enable 0" = true
"0 Type 1" = "highshelf"
"0 Freq 1" = 30000.0
"0 Gain 1" = -50.0
"0 Enable 1" = true
)";

const ResponseCase RESPONSE_CASES[] = {
    {"telephone-to-full", 44100}, {"telephone-to-full", 48000}, {"warm-to-bright", 44100},
    {"warm-to-bright", 48000},    {"underwater", 22050},        {"underwater", 96000},
    {"clamped", 48000},
};

void PrintTo(const ResponseCase &c, std::ostream *os) {
    *os << c.example << " at " << c.rate << " Hz";
}

class ResponseMatchesImpulse : public ToolTest, public testing::WithParamInterface<ResponseCase> {
protected:
    Audio render(const fs::path &settings, const Audio &input, const std::string &sweep) {
        write_audio(dir / "in.wav", input);
        std::vector<std::string> args = {"render", settings.string(), "in.wav",
                                         "-o", "out.wav", "--force"};
        if (!sweep.empty()) {
            args.insert(args.end(), {"--lerp-sweep", sweep});
        }
        const ToolRun run = tolvane(args);
        EXPECT_EQ(run.status, 0) << run.err;
        return read_audio(dir / "out.wav");
    }

    // Renders the measurement with Lerp held as the sweep says (or as the
    // settings say), the impulses as high as they go without saturating.
    // Returns the summed response of all impulses and their height.
    std::pair<std::vector<double>, double> measure(const fs::path &settings, int rate,
                                                   const std::string &sweep) {
        const int probe = peak(render(settings, excitation(rate, 1024, false), sweep));
        const auto height =
            static_cast<int16_t>(std::min(32767.0 - NOISE, 1024.0 * 28000.0 / std::max(probe, 1)));
        const Audio with = render(settings, excitation(rate, height, true), sweep);
        const Audio without = render(settings, excitation(rate, 0, true), sweep);
        EXPECT_LT(std::max(peak(with), peak(without)), 32767) << "the measurement saturated";

        const int64_t length = segment_length(rate);
        std::vector<double> summed(static_cast<size_t>(length));
        for (size_t i = 0; i < with.samples.size() && i < without.samples.size(); ++i) {
            summed[(i / 2) % static_cast<size_t>(length)] += with.samples[i] - without.samples[i];
        }
        return {summed, height};
    }
};

TEST_P(ResponseMatchesImpulse, WithinATenthOfADecibel) {
    const ResponseCase &c = GetParam();
    fs::path settings = fs::path(TOLVANE_EXAMPLES) / (std::string(c.example) + ".toml");
    if (std::string(c.example) == "clamped") {
        settings = dir / "clamped.toml";
        write_text(settings, CLAMPED);
    }
    const ToolRun run = tolvane({"response", settings.string(), "--rate", std::to_string(c.rate),
                             "--csv", "curve.csv"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Curve curve = read_csv(read_bytes(dir / "curve.csv"));
    ASSERT_FALSE(curve.hz.empty());
    EXPECT_DOUBLE_EQ(curve.hz.front(), 10.0);
    EXPECT_DOUBLE_EQ(curve.hz.back(), c.rate / 2.0);

    // Lerp 1 plays preset 0 alone and Lerp 0 preset 1 alone; the settings'
    // own Lerp plays the mix.
    const std::pair<const char *, const std::vector<double> *> columns[] = {
        {"1:1", &curve.preset0}, {"0:0", &curve.preset1}, {"", &curve.mix}};
    for (const auto &[sweep, computed] : columns) {
        const auto [summed, height] = measure(settings, c.rate, sweep);
        // One step of the output, relative to the impulse, is the 16-bit
        // floor; compare only well above it.
        const double floor_db = 20.0 * std::log10(1.0 / height);
        size_t compared = 0;
        for (size_t i = 0; i < curve.hz.size(); ++i) {
            const double measured =
                measured_db(summed, c.rate, curve.hz[i], 2.0 * SEGMENTS * height);
            if (measured > floor_db + 60.0) {
                ++compared;
                EXPECT_NEAR((*computed)[i], measured, 0.1)
                    << c.example << " Lerp " << (*sweep ? sweep : "as set") << " at "
                    << curve.hz[i] << " Hz";
            }
        }
        // The comparison must have covered a real part of the band.
        EXPECT_GT(compared, curve.hz.size() / 4) << c.example << " " << sweep;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ResponseMatchesImpulse, testing::ValuesIn(RESPONSE_CASES),
                         [](const auto &info) {
                             return test_name(std::string(info.param.example) + "_" +
                                              std::to_string(info.param.rate));
                         });

using Response = ToolTest;

// The pixels of a PNG the tool wrote, read back with zlib: 8-bit RGB rows,
// each filtered by the one above, as the tool writes them.
struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(uint32_t x, uint32_t y) const { return &rgb[(y * width + x) * 3]; }
};

uint32_t big_endian(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

Pixels read_png(const std::string &png) {
    Pixels pixels;
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::string compressed;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = big_endian(png, at);
        const std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        EXPECT_EQ(big_endian(png, at + 8 + length),
                  crc32(0, reinterpret_cast<const Bytef *>(png.data() + at + 4), length + 4))
            << type;
        if (type == "IHDR") {
            pixels.width = big_endian(data, 0);
            pixels.height = big_endian(data, 4);
            EXPECT_EQ(data.substr(8), std::string("\x08\x02\x00\x00\x00", 5));
        } else if (type == "IDAT") {
            compressed += data;
        }
        at += 12 + length;
    }
    const size_t stride = pixels.width * 3;
    std::vector<uint8_t> rows((stride + 1) * pixels.height);
    uLongf size = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &size, reinterpret_cast<const Bytef *>(compressed.data()),
                         compressed.size()),
              Z_OK);
    EXPECT_EQ(size, rows.size());
    pixels.rgb.resize(stride * pixels.height);
    for (size_t y = 0; y < pixels.height; ++y) {
        EXPECT_EQ(rows[y * (stride + 1)], 2) << "row " << y;
        for (size_t i = 0; i < stride; ++i) {
            const uint8_t above = y > 0 ? pixels.rgb[(y - 1) * stride + i] : 0;
            pixels.rgb[y * stride + i] = static_cast<uint8_t>(rows[y * (stride + 1) + 1 + i] + above);
        }
    }
    return pixels;
}

// The tool draws the plot itself, with no program to find (none on the PATH
// here): a PNG whose pixels show the curves inside the frame, or an SVG with
// the same lines and labels; the Windows tool draws the same bytes.
TEST_F(Response, PlotsAreDrawnByTheToolItself) {
    const std::string settings = "Tür & Tor.toml";
    fs::copy_file(std::string(TOLVANE_EXAMPLES) + "/warm-to-bright.toml", dir / utf8_path(settings));
    // Wine's own scripts need the PATH; the Windows tool never looks there.
    const std::vector<std::string> no_programs =
        tool_under_wine() ? std::vector<std::string>{} : std::vector<std::string>{"PATH=/nonexistent"};
    for (const std::string name : {"plot.png", "plot.SVG"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> args = {"response", settings, "-o", name};
        const ToolRun run = finish_program(start_tool(args, dir, no_programs), dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string bytes = read_bytes(dir / name);
        if (tool_under_wine()) {
            // The Linux tool's picture, for the same setting.
            const fs::path linux = dir / "linux";
            fs::create_directories(linux);
            fs::copy_file(dir / utf8_path(settings), linux / utf8_path(settings),
                          fs::copy_options::overwrite_existing);
            ASSERT_EQ(finish_program(start_program(TOLVANE_TOOL, args, linux), linux).status, 0);
            EXPECT_TRUE(bytes == read_bytes(linux / name)) << "the Windows tool drew another picture";
        }
        if (name == "plot.png") {
            const Pixels pixels = read_png(bytes);
            ASSERT_EQ(pixels.width, 1200u);
            ASSERT_EQ(pixels.height, 720u);
            const uint8_t white[3] = {255, 255, 255};
            EXPECT_EQ(std::memcmp(pixels.at(3, 3), white, 3), 0);
            // Inside the frame: the presets' blue and red, and the grey mix.
            int blue = 0, red = 0, grey = 0;
            for (uint32_t y = 61; y < 599; ++y) {
                for (uint32_t x = 91; x < 1169; ++x) {
                    const uint8_t *p = pixels.at(x, y);
                    blue += p[0] == 0x1f && p[1] == 0x77 && p[2] == 0xb4;
                    red += p[0] == 0xd6 && p[1] == 0x27 && p[2] == 0x28;
                    grey += p[0] == p[1] && p[1] == p[2] && p[0] > 0x90 && p[0] < 0xb0;
                }
            }
            EXPECT_GT(blue, 500);
            EXPECT_GT(red, 500);
            EXPECT_GT(grey, 2000);
        } else {
            EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
            EXPECT_NE(bytes.find("Tür &amp; Tor.toml: magnitude response at 48000 Hz, Lerp 0.5"),
                      std::string::npos);
            for (const char *line : {"stroke=\"#1f77b4\"", "stroke=\"#d62728\"", "stroke=\"#303030\""}) {
                EXPECT_NE(bytes.find(line), std::string::npos) << line;
            }
        }
    }

    const ToolRun numbers = tolvane({"response", settings, "--points", "50"});
    ASSERT_EQ(numbers.status, 0) << numbers.err;
    EXPECT_EQ(read_csv(numbers.out).hz.size(), 50u);
}

}  // namespace
}  // namespace tolvane::tools_test
