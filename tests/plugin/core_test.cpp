// The plugin core as a host drives it: any block length, in place, values
// changed between blocks, NaN and infinity in, a rate change, state text
// read back and bad state refused, and nothing allocated while processing.
// Its output is compared with what the tool's render does with the same
// setting: the settings library's 16-bit rule, then the engine's entry in
// blocks of 1024, the setting applied through the property entry.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "eq/eq_entries.h"
#include "eq/eq_state.h"
#include "plugin/core.h"
#include "settings/apply.h"
#include "settings/pcm16.h"
#include "settings/properties.h"
#include "settings/settings_file.h"

// Every allocation the test program makes while `counting` is on.
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
void count() {
    // Called from every replacement allocator below; it adds one only while `counting` is on, so
    // allocations made by gtest or by setup outside the measured span are ignored.
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

// The replacements pair malloc with free themselves: the compiler, seeing a
// new-expression's memory reach free here, would warn of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    count();
    // A request for zero bytes is turned into one byte, so that a distinct non-null pointer comes
    // back, as the language requires of operator new.
    if (void *p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    // The throwing form must report failure by throwing std::bad_alloc, never by returning null.
    throw std::bad_alloc();
}
// The array form forwards to the single form, so each array new is counted once here.
void *operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms count the same way but hand back null on failure instead of throwing.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    count();
    return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
// All new forms take memory from malloc, so every delete form, sized or not, gives it back with
// free; the size argument is not needed.
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
// The C library's allocator too, so that a malloc the C++ operators do not
// see is counted: glibc lets a program replace these four.
extern "C" {
// Declared so the replacements below can reach glibc's own allocator without calling themselves.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
// When these replacements are built in, operator new's call to std::malloc lands here too, so one
// new-expression counts twice; the tests only compare the total with zero.
void *malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void *calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}
// Freeing is not counted: only allocations are of interest.
void free(void *p) { __libc_free(p); }
}
#endif

namespace {

using namespace tolvane::plugin;
namespace settings = tolvane::settings;

// Settings files read from the source tree's examples directory by each test that loops over them.
const char *const EXAMPLES[] = {"underwater.toml", "telephone-to-full.toml", "warm-to-bright.toml"};

std::string read_text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string example(const char *name) { return std::string(TOLVANE_SOURCE_DIR) + "/examples/" + name; }

// Music-like input with the awkward values a host may send: beyond full
// scale, infinities, NaN, exact halves between 16-bit steps.
std::vector<float> signal(int frames, int channels, unsigned seed) {
    // A fixed seed, so two calls with the same arguments give identical input for render and play.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> values(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (size_t i = 0; i < values.size(); ++i) {
        // Integer division gives the frame index, so all channels of a frame share one time: with
        // two channels, values 4 and 5 are both frame 2, at t = 2/48000.
        const double t = static_cast<double>(i / static_cast<size_t>(channels)) / 48000.0;
        // Two sines peaking at 0.9 together, plus noise of up to 0.3, so some samples already lie
        // beyond full scale before the odd values are added.
        values[i] = static_cast<float>(0.6 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                       0.3 * std::sin(2.0 * std::numbers::pi * 3100.0 * t)) + noise(random);
    }
    // 0.5/32768 is exactly half a 16-bit step, so it tests how ties round; the other values test
    // clipping, infinities and NaN.
    const float odd[] = {1.5f,  -1.5f, std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         1.0f,  -1.0f, 0.5f / 32768.0f, 1.5f / 32768.0f, -2.5f / 32768.0f};
    for (size_t k = 0; k < std::size(odd); ++k) {
        // Positions 13, 990, 1967, and so on up to 8806 for k = 9; every input here has at least
        // 18000 values, so none wraps and no odd value overwrites another.
        values[(k * 977 + 13) % values.size()] = odd[k];
    }
    return values;
}

// A property change between blocks: before frame `at`.
struct Change {
    // The first frame the change applies to; changes must be listed in ascending frame order, or
    // the block lengths below go negative.
    int frame;
    // An index into the settings property table, the same numbering the plugin's parameters use.
    int index;
    float value;
};

// What the render does: the setting through the property entry on a fresh
// voice, the 16-bit rule, the engine in blocks of 1024 (changes split them).
std::vector<float> render(const std::string &text, const std::vector<float> &input, int channels, int rate,
                          const std::vector<Change> &changes = {}) {
    alignas(16) EqSampleState voice;
    // Opened with no data, giving a fresh voice that the setting is then applied to.
    eq_open_sample(nullptr, 0, &voice);
    const settings::Settings parsed = settings::parse_settings(text, "setting", settings::properties());
    // A non-empty result from apply_settings fails the test, but the render still goes on.
    EXPECT_TRUE(settings::apply_settings({&FLTSMP_sample_property, &voice}, parsed).empty());
    std::vector<int16_t> pcm(input.size());
    // Counters that to_pcm16 requires; their totals are not used here.
    int64_t clipped = 0, nans = 0;
    for (size_t i = 0; i < input.size(); ++i) {
        // The whole input goes to 16-bit before any processing, so the engine only ever sees PCM,
        // as in the tool.
        pcm[i] = settings::to_pcm16(input[i], clipped, nans);
    }
    const int frames = static_cast<int>(input.size()) / channels;
    size_t next = 0;
    for (int done = 0; done < frames;) {
        // Every change due at this frame is applied before the block, so several changes on one
        // frame all take effect together.
        while (next < changes.size() && changes[next].frame == done) {
            const auto &facts = settings::property_table()[static_cast<size_t>(changes[next].index)];
            if (facts.subtype == SUBTYPE_FLOAT) {
                FLTSMP_sample_property(&voice, facts.token, nullptr, &changes[next].value, nullptr);
            } else {
                // Whole-number properties take the value truncated toward zero, so the list must
                // hold exact whole numbers; 4.0 becomes 4.
                const int32_t whole = static_cast<int32_t>(changes[next].value);
                FLTSMP_sample_property(&voice, facts.token, nullptr, &whole, nullptr);
            }
            ++next;
        }
        // At most 1024 frames, cut short at the next change: with a change at 4800 the blocks are
        // four of 1024, then 704, and the change is applied before frame 4800.
        int n = std::min(1024, frames - done);
        if (next < changes.size()) {
            n = std::min(n, changes[next].frame - done);
        }
        int16_t *block = pcm.data() + static_cast<size_t>(done) * static_cast<size_t>(channels);
        // Interleaved PCM processed in place; two channels are passed as stereo, one as mono.
        FLTSMP_sample_process(&voice, block, block, n, rate, channels == 2);
        done += n;
    }
    std::vector<float> out(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        // Back to float so the result can be compared with the plugin's output bit for bit.
        out[i] = settings::from_pcm16(pcm[i]);
    }
    return out;
}

// The plugin, as a host calls it: planar buffers processed in place, in
// blocks of the given lengths in turn, changes set before their blocks.
std::vector<float> play(Core &core, const std::vector<float> &input, int channels,
                        const std::vector<int> &lengths, const std::vector<Change> &changes = {}) {
    const size_t frames = input.size() / static_cast<size_t>(channels);
    // Deinterleaved into one plane per channel, as a host hands planar buffers.
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            planes[static_cast<size_t>(c)][i] = input[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        }
    }
    size_t next = 0, turn = 0;
    for (size_t done = 0; done < frames;) {
        while (next < changes.size() && static_cast<size_t>(changes[next].frame) == done) {
            core.set_parameter(changes[next].index, changes[next].value);
            ++next;
        }
        // Lengths are used in turn and repeat; the last block is cut to the frames left, and any
        // block is cut at the next change.
        size_t n = std::min(static_cast<size_t>(lengths[turn++ % lengths.size()]), frames - done);
        if (next < changes.size()) {
            n = std::min(n, static_cast<size_t>(changes[next].frame) - done);
        }
        // With one channel, channels - 1 is 0, so both entries name plane 0; the same array is
        // passed as input and output, so processing is in place.
        float *buffers[2] = {planes[0].data() + done, planes[static_cast<size_t>(channels - 1)].data() + done};
        core.process(buffers, buffers, channels, static_cast<uint32_t>(n));
        done += n;
    }
    std::vector<float> out(input.size());
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = planes[static_cast<size_t>(c)][i];
        }
    }
    return out;
}

// Bit for bit: the first difference, or -1.
long first_difference(const std::vector<float> &a, const std::vector<float> &b) {
    if (a.size() != b.size()) {
        // Different sizes are reported as a difference at index 0, so they can never pass as
        // equal.
        return 0;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Bit patterns are compared rather than values, so NaN matches an identical NaN while +0
        // and -0 count as different.
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

Core loaded(const std::string &text, double rate) {
    Core core;
    Setting setting;
    std::string reason;
    // A parse failure fails the test, but the core is still activated and given the setting as
    // parse_setting left it.
    EXPECT_TRUE(parse_setting(text, "setting", setting, reason)) << reason;
    core.activate(rate);
    core.apply(setting);
    return core;
}

std::vector<int> mixed_lengths() {
    // 1 and several thousands, odd lengths across the core's chunk size.
    return {1, 8192, 7, 255, 256, 257, 1, 1, 3000, 64, 511, 2, 4097};
}

TEST(PluginCore, EqualsRenderForEveryExampleAndBlockLength) {
    // Each example, mono and stereo, in three block patterns, with a fresh core for each so no
    // filter state carries over between runs.
    for (const char *name : EXAMPLES) {
        const std::string text = read_text(example(name));
        for (int channels : {1, 2}) {
            const std::vector<float> input = signal(30000, channels, 7);
            const std::vector<float> expected = render(text, input, channels, 48000);
            for (const std::vector<int> &lengths :
                 {std::vector<int>{1}, std::vector<int>{8192}, mixed_lengths()}) {
                Core core = loaded(text, 48000.0);
                const std::vector<float> got = play(core, input, channels, lengths);
                EXPECT_EQ(first_difference(got, expected), -1)
                    << name << ", " << channels << " channel(s), first block " << lengths.front();
            }
        }
    }
}

TEST(PluginCore, ValuesChangedBetweenBlocksAsTheEngineTakesThem) {
    const std::string text = read_text(example("telephone-to-full.toml"));
    // Lerp stepped, a band's frequency and shape changed, a band switched
    // off; a type given between whole numbers rounds to the nearest.
    const std::vector<Change> changes = {{4800, 0, 0.25f}, {9000, 1, 800.0f}, {12001, 4, 4.0f},
                                         {15000, 0, 0.75f}, {20000, 5, 0.0f}};
    // The host's list differs from the render's only in the type change, which the core must round
    // to 4 to match the render.
    std::vector<Change> host = changes;
    host[2].value = 3.6f;  // the host's automation lane, as a float
    for (int channels : {1, 2}) {
        const std::vector<float> input = signal(24000, channels, 3);
        // At 44100, so coefficients designed for a rate other than 48000 are checked too; the
        // change at 12001 splits blocks at an odd frame.
        const std::vector<float> expected = render(text, input, channels, 44100, changes);
        Core core = loaded(text, 44100.0);
        EXPECT_EQ(first_difference(play(core, input, channels, mixed_lengths(), host), expected), -1)
            << channels << " channel(s)";
    }
}

TEST(PluginCore, ValuesAreClampedAsTheProviderClampsThem) {
    Core core;
    struct Case {
        int index;
        float given, stored;
    } cases[] = {
        {0, 2.0f, 1.0f},         {0, -1.0f, 0.0f},      {1, 30000.0f, 20000.0f}, {1, -5.0f, 0.0f},
        {2, 0.0f, 0.01f},        {3, 99.0f, 30.0f},     {4, 7.0f, 4.0f},         {4, -3.0f, 0.0f},
        {4, 2.4f, 2.0f},         {5, 0.7f, 1.0f},       {5, 0.2f, 0.0f},
    };
    for (const Case &c : cases) {
        // set_parameter returns the value it stored and parameter_value reads the same back; 2.4
        // rounds to 2, and 0.7 and 0.2 become 1 and 0.
        EXPECT_EQ(core.set_parameter(c.index, c.given), c.stored) << parameter(c.index).name << " " << c.given;
        EXPECT_EQ(core.parameter_value(c.index), c.stored);
    }
    // Not a number is refused: the old value stays.
    core.set_parameter(1, 1234.0f);
    EXPECT_EQ(core.set_parameter(1, std::numeric_limits<float>::quiet_NaN()), 1234.0f);
}

TEST(PluginCore, RateChangeRedesignsAndStartsFromSilence) {
    const std::string text = read_text(example("warm-to-bright.toml"));
    const std::vector<float> input = signal(9000, 2, 11);
    Core core = loaded(text, 48000.0);
    // A warm-up run leaves filter state in the core, which activate must clear: the output after
    // it has to equal a fresh render at the new rate.
    play(core, input, 2, {512});
    for (int rate : {44100, 96000, 22050}) {
        core.activate(rate);
        EXPECT_EQ(first_difference(play(core, input, 2, {333}), render(text, input, 2, rate)), -1) << rate;
    }
}

TEST(PluginCore, StateTextReadsBackAsTheSameSetting) {
    for (const char *name : EXAMPLES) {
        Core core = loaded(read_text(example(name)), 48000.0);
        core.set_parameter(0, 0.3f);
        // Values with no short decimal form, so the state text must carry enough digits to read
        // back the same bits.
        core.set_parameter(2, 1.0f / 3.0f);
        Setting again;
        std::string reason;
        ASSERT_TRUE(parse_setting(core.state_text(), "state", again, reason)) << reason;
        const Setting before = core.setting();
        // The values arrays are compared as raw bytes, so any rounding in the text shows up as a
        // difference.
        EXPECT_EQ(std::memcmp(before.values, again.values, sizeof before.values), 0) << name;
    }
}

TEST(PluginCore, BadStateIsRefusedWithItsReasonAndTheSettingKept) {
    const std::string good = read_text(example("underwater.toml"));
    struct Case {
        const char *what;
        std::string text;
        const char *reason;  // a piece of the reason given
    } cases[] = {
        {"garbage", std::string("\x01\x02\xff garbage", 11), "setting"},
        {"truncated", good.substr(0, good.find("600.0") + 2) + "\"", "setting"},
        {"out of range", "\"0 Freq 0\" = 30000.0\n", "stored by the provider as 20000"},
        {"type out of range", "\"1 Type 2\" = 9\n", "stored by the provider as 4"},
        {"foreign", "[package]\nname = \"x\"\n", "setting"},
        {"wrong kind", "Lerp = \"half\"\n", "setting"},
    };
    Core core = loaded(good, 48000.0);
    const Setting before = core.setting();
    for (const Case &c : cases) {
        Setting setting = default_setting();
        std::string reason;
        // Each bad text is parsed into its own Setting; the check after it confirms that the
        // core's setting is untouched by the refusal.
        EXPECT_FALSE(parse_setting(c.text, "setting", setting, reason)) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        const Setting after = core.setting();
        EXPECT_EQ(std::memcmp(before.values, after.values, sizeof before.values), 0) << c.what;
    }
    Setting setting;
    std::string reason;
    // A file that cannot be opened fails with a reason naming that.
    EXPECT_FALSE(read_settings_file("/nonexistent/settings.toml", setting, reason));
    EXPECT_NE(reason.find("cannot open"), std::string::npos) << reason;
}

TEST(PluginCore, NothingIsAllocatedWhileProcessing) {
    Core core = loaded(read_text(example("warm-to-bright.toml")), 48000.0);
    const Setting other = default_setting();
    std::vector<float> left(8192, 0.25f), right(8192, -0.5f);
    left[5] = std::numeric_limits<float>::quiet_NaN();
    float *buffers[2] = {left.data(), right.data()};
    // Reset just before counting, so only the calls below are measured.
    allocations = 0;
    counting = true;
    // Stereo and mono, from one frame up to 8192, with parameter changes and a whole new setting
    // in between, and a NaN in the input.
    for (uint32_t n : {1u, 64u, 8192u, 300u}) {
        core.process(buffers, buffers, 2, n);
        core.process(buffers, buffers, 1, n);
        core.set_parameter(1, 900.0f + static_cast<float>(n));
        core.set_parameter(4, 3.0f);
    }
    core.apply(other);
    core.process(buffers, buffers, 2, 100);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // The counter does count: a string's allocation is seen.
    counting = true;
    // The new-expression itself allocates, so this proves that the replacements are in use and the
    // zero above is meaningful.
    std::string *text = new std::string(100, 'x');
    counting = false;
    // Freed after counting stops; frees are never counted in any case.
    delete text;
    EXPECT_GT(allocations.load(), 0);
}

TEST(PluginParameters, NamesSymbolsAndValueText) {
    std::vector<std::string> symbols;
    for (int i = 0; i < PARAMETERS; ++i) {
        symbols.push_back(parameter(i).symbol);
        EXPECT_EQ(parameter_index(parameter(i).symbol), i);
        // Each parameter points at the property table entry with its own index, so the two
        // numberings agree.
        EXPECT_EQ(parameter(i).facts, &settings::property_table()[static_cast<size_t>(i)]);
    }
    // After sorting, equal symbols would sit side by side, so adjacent_find returning end shows
    // every symbol is unique.
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(std::adjacent_find(symbols.begin(), symbols.end()), symbols.end());
    struct Case {
        int index;
        const char *symbol, *name;
        double value;
        const char *text;
    } cases[] = {
        {0, "lerp", "Lerp", 0.5, "0.500"},
        {6, "p0_freq_b1", "A · Band 2 · Frequency", 1200.0, "1.20 kHz"},
        {16, "p1_freq_b0", "B · Band 1 · Frequency", 220.0, "220 Hz"},
        {7, "p0_q_b1", "A · Band 2 · Q", 0.7071, "0.707"},
        {8, "p0_gain_b1", "A · Band 2 · Gain", 6.0, "+6.0 dB"},
        {9, "p0_type_b1", "A · Band 2 · Shape", 2.0, "Low shelf"},
        {30, "p1_enable_b2", "B · Band 3 · On", 1.0, "On"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parameter(c.index).symbol, c.symbol);
        EXPECT_EQ(parameter(c.index).name, c.name);
        char text[64];
        ASSERT_TRUE(value_text(c.index, c.value, text, sizeof text));
        EXPECT_STREQ(text, c.text);
        double back = -1.0;
        ASSERT_TRUE(value_from_text(c.index, text, back)) << text;
        // Read-back must be within half a percent, plus a tiny margin for zero: 0.7071 shows as
        // "0.707" and reads back 0.0001 away, inside 0.0035.
        EXPECT_NEAR(back, c.value, 0.005 * std::abs(c.value) + 1e-9) << text;
    }
    EXPECT_EQ(parameter(6).kind, Kind::continuous);
    EXPECT_TRUE(parameter(6).logarithmic);
    EXPECT_EQ(parameter(9).kind, Kind::enumeration);
    EXPECT_EQ(parameter(10).kind, Kind::toggle);
    double value = 0.0;
    // A shape is also read by name, and "peaking" is 4; an unknown shape name and a gain given in
    // Hz are both refused.
    EXPECT_TRUE(value_from_text(9, "peaking", value));
    EXPECT_EQ(value, 4.0);
    EXPECT_FALSE(value_from_text(9, "bandpass", value));
    EXPECT_FALSE(value_from_text(8, "6 Hz", value));
}

}  // namespace
