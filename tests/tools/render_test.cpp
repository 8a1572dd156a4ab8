// `tolvane render` against the provider itself: the same blocks, the same
// property values, processed directly through the loaded artifact, must give
// the same samples.
#include <algorithm>
#include <optional>
#include <utility>

#include "host/provider_host.h"
#include "host/utf8_path.h"
#include "tests/tools/tool_fixture.h"
#include "tools/synth.h"
#include "tools/render/parts.h"
#include "tools/render/render.h"

namespace tolvane::tools_test {
namespace {

using host::Provider;
using host::Voice;

// A property as a settings file states it and as its slot receives it.
struct Value {
    const char *name;
    const char *toml;
    double slot;  // float properties take it as a float, the others as an integer
};

// One parameter of RenderMatchesProvider; PrintTo and test_name turn its label into the printed
// parameter and the test's name.
struct RenderCase {
    const char *label;
    // block is the frames per process call, given to the tool as --block and used to cut the input
    // in process_directly; format holds libsndfile container and encoding flags, written to the
    // input and expected back on the output.
    int rate, channels, block, format;
    // When set, Lerp moves linearly across the blocks from `from` to `to`; nullopt leaves Lerp as
    // the settings give it.
    std::optional<tools::LerpSweep> sweep;
    std::vector<Value> settings;
};

// Only entries with a leading 0 and no Lerp entry; the Type names must reach the provider as the
// integers in slot, and "6000.0" and "120" show that TOML floats and integers both serve a float
// property.
const std::vector<Value> WARM = {
    {"0 Type 0", "\"lowshelf\"", 2}, {"0 Freq 0", "120", 120},    {"0 Q 0", "0.7071", 0.7071},
    {"0 Gain 0", "4.5", 4.5},        {"0 Enable 0", "true", 1},   {"0 Type 2", "\"highshelf\"", 3},
    {"0 Freq 2", "6000.0", 6000},    {"0 Gain 2", "-6", -6},      {"0 Enable 2", "true", 1},
};
// Entries with a leading 0 and a leading 1, one Type given as the integer "1" rather than a name,
// and Lerp 0.3 so neither set is heard alone.
const std::vector<Value> MORPH = {
    {"0 Type 0", "1", 1},           {"0 Freq 0", "300", 300},    {"0 Enable 0", "true", 1},
    {"1 Type 1", "\"peaking\"", 4}, {"1 Freq 1", "1000", 1000},  {"1 Q 1", "2.0", 2},
    {"1 Gain 1", "9.0", 9},         {"1 Enable 1", "true", 1},   {"Lerp", "0.3", 0.3},
};
// Out of range: the provider clamps, in the tool as here.
const std::vector<Value> CLAMPED = {
    {"0 Type 1", "\"peaking\"", 4}, {"0 Freq 1", "25000", 25000}, {"0 Gain 1", "45", 45},
    {"0 Q 1", "0", 0},              {"0 Enable 1", "true", 1},    {"1 Type 0", "9", 9},
    {"1 Enable 0", "true", 1},      {"Lerp", "1.5", 1.5},
};

// libsndfile format words, container ORed with 16-bit PCM, compared whole against output.format to
// check that the container is kept.
const int WAV = SF_FORMAT_WAV | SF_FORMAT_PCM_16, FLAC = SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
          AIFF = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;

// Block 1 makes one process call per frame, 1000 rarely divides the frame count so the last block
// is short, and 4096 gives few large calls; each sweep runs in a different direction.
const RenderCase RENDER_CASES[] = {
    {"mono wav, default block", 44100, 1, 1024, WAV, std::nullopt, WARM},
    {"stereo flac, sweep down", 48000, 2, 256, FLAC, tools::LerpSweep{1.0, 0.0}, MORPH},
    {"stereo, one frame a block", 22050, 2, 1, WAV, std::nullopt, MORPH},
    {"mono aiff, partial last block, sweep", 96000, 1, 1000, AIFF, tools::LerpSweep{0.2, 0.9}, CLAMPED},
    {"stereo, clamped values", 32000, 2, 4096, WAV, std::nullopt, CLAMPED},
};

// One `"name" = toml` line per value, in the given order, the key quoted because names hold
// spaces: {"Lerp", "0.3"} gives `"Lerp" = 0.3`. An empty vector gives an empty text.
std::string settings_text(const std::vector<Value> &values) {
    std::string text;
    for (const Value &v : values) {
        text += '"';
        text += v.name;
        text += "\" = ";
        text += v.toml;
        text += '\n';
    }
    return text;
}

// What a host would hear: the same settings and blocks, straight through the
// provider's entries.
std::vector<int16_t> process_directly(const Audio &input, const RenderCase &c) {
    // A provider and voice local to this call, so nothing set for one case reaches another; the
    // voice is built at the input's rate.
    Provider provider;
    Voice voice(provider, input.rate);
    for (const Value &v : c.settings) {
        // The slot's type comes from the entry's subtype: float slots get the double narrowed to
        // float, the others get it truncated to int32, so 0.7071 stays fractional while Type 4 and
        // Enable 1 go as integers. Out-of-range values are passed as they stand and left to the
        // provider.
        const int32_t token = provider.sample_token(v.name);
        const bool is_float = provider.entry(INTERFACE_SAMPLE, v.name).subtype == SUBTYPE_FLOAT;
        if (is_float) {
            voice.set_float(token, static_cast<float>(v.slot));
        } else {
            voice.set_int(token, static_cast<int32_t>(v.slot));
        }
    }
    // Looked up once; it is set per block only when sweeping, after the settings loop, so a sweep
    // overrides the settings' Lerp.
    const int32_t lerp = provider.sample_token("Lerp");
    // Interleaved like the input, so it has the same sample count.
    std::vector<int16_t> output(input.samples.size());
    // Ceiling division: 2500 frames in blocks of 1000 give 3 blocks, the last holding 500 frames.
    const int64_t frames = input.frames(), blocks = (frames + c.block - 1) / c.block;
    for (int64_t k = 0; k < blocks; ++k) {
        if (c.sweep) {
            // t runs from 0 at the first block to 1 at the last, so the first block gets exactly
            // `from` and the last exactly `to`; a single block takes t = 0 rather than dividing by
            // zero. For 0.2 to 0.9 over 5 blocks, Lerp is 0.2, 0.375, 0.55, 0.725, 0.9.
            const double t = blocks > 1 ? static_cast<double>(k) / (blocks - 1) : 0.0;
            voice.set_float(lerp, static_cast<float>(c.sweep->from +
                                                     (c.sweep->to - c.sweep->from) * t));
        }
        // count trims only the last block to the frames left; offsets are in samples, so frames
        // are multiplied by the channel count: stereo block 256 at k = 2 starts at sample 1024.
        const int64_t first = k * c.block, count = std::min<int64_t>(c.block, frames - first);
        voice.process(&input.samples[first * input.channels], &output[first * input.channels],
                      static_cast<int32_t>(count), input.rate, input.channels == 2);
    }
    return output;
}

// Lets gtest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const RenderCase &c, std::ostream *os) { *os << c.label; }

// ToolTest provides the working folder `dir` and the tool runner; the parameters come from
// RENDER_CASES.
class RenderMatchesProvider : public ToolTest, public testing::WithParamInterface<RenderCase> {};

TEST_P(RenderMatchesProvider, SameSamplesRateAndContainer) {
    const RenderCase &c = GetParam();
    const Audio input = test_signal(c.rate, c.channels, 1.3, c.format);
    // The name has no audio extension, so the container can come only from what write_audio
    // stored, c.format.
    write_audio(dir / "in.audio", input);
    write_text(dir / "settings.toml", settings_text(c.settings));
    // Into a folder, an output keeps its input's container whatever the name.
    std::vector<std::string> args = {"render", "settings.toml", "in.audio", "--out-dir", "renders",
                                     "--block", std::to_string(c.block)};
    // std::to_string prints six decimals, so 0.2 is sent as "0.200000:0.900000" while
    // process_directly uses the doubles themselves; the samples match only if the tool reads back
    // the same values.
    if (c.sweep) {
        args.push_back("--lerp-sweep");
        args.push_back(std::to_string(c.sweep->from) + ":" + std::to_string(c.sweep->to));
    }
    const ToolRun run = tolvane(args);
    ASSERT_EQ(run.status, 0) << run.err;

    // The output lands in the out-dir under the input's own file name, extension and all.
    const Audio output = read_audio(dir / "renders" / "in.audio");
    EXPECT_EQ(output.rate, c.rate);
    EXPECT_EQ(output.channels, c.channels);
    EXPECT_EQ(output.format, c.format);
    const std::vector<int16_t> expected = process_directly(input, c);
    // Checked first so that the loop below stays within both vectors; the ASSERT inside stops at
    // the first differing sample and reports its index instead of every later one.
    ASSERT_EQ(output.samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderMatchesProvider, testing::ValuesIn(RENDER_CASES),
                         [](const auto &info) { return test_name(info.param.label); });

using Render = ToolTest;

// One provider state per file: files rendered side by side give exactly what
// they give one at a time.
TEST_F(Render, ManyJobsMatchOneJob) {
    // Even i gives 48000 Hz mono and odd i 44100 Hz stereo, and the duration argument grows with i
    // (0.5, 0.7, 0.9, ...), so no two files have the same length.
    std::vector<std::string> inputs;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        write_audio(dir / name, test_signal(i % 2 ? 44100 : 48000, 1 + i % 2, 0.5 + 0.2 * i, WAV));
        inputs.push_back(name);
    }
    write_text(dir / "settings.toml", settings_text(MORPH));
    // The same command with one job and with four, each into its own folder; the 0:1 sweep makes
    // each block's Lerp depend on its position in its own file, so state shared between files
    // would change the bytes.
    for (const char *jobs : {"1", "4"}) {
        std::vector<std::string> args = {"render", "settings.toml"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.insert(args.end(), {"--out-dir", std::string("jobs") + jobs, "--jobs", jobs,
                                 "--lerp-sweep", "0:1"});
        const ToolRun run = tolvane(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    for (const std::string &name : inputs) {
        EXPECT_EQ(read_bytes(dir / "jobs1" / name), read_bytes(dir / "jobs4" / name)) << name;
        // Guards against both runs writing empty files, which would compare equal.
        EXPECT_FALSE(read_bytes(dir / "jobs1" / name).empty()) << name;
    }
}

// Ogg holds no PCM: its output stays Ogg Vorbis, at the input's rate.
TEST_F(Render, OggStaysOggVorbis) {
    // Vorbis is lossy, so only format, rate, channel count and frame count are compared, not
    // samples.
    write_audio(dir / "in.ogg", test_signal(32000, 2, 0.5, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    write_text(dir / "settings.toml", settings_text(WARM));
    const ToolRun run = tolvane({"render", "settings.toml", "in.ogg", "-o", "out.ogg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio out = read_audio(dir / "out.ogg");
    EXPECT_EQ(out.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    EXPECT_EQ(out.rate, 32000);
    EXPECT_EQ(out.channels, 2);
    // The input's frame count is taken from the file as read back, not from the requested
    // duration.
    EXPECT_EQ(out.frames(), read_audio(dir / "in.ogg").frames());
}

// --force replaces an existing output with the render; the summary reports
// what was saturated.
TEST_F(Render, ForceReplacesAndSummaryCountsSaturation) {
    // Tripled and clamped to the int16 range before the 12 dB peaking boost below, so the render
    // exceeds full scale and must saturate.
    Audio loud = test_signal(48000, 1, 0.5, WAV);
    for (int16_t &s : loud.samples) {
        s = static_cast<int16_t>(std::clamp(s * 3, -32768, 32767));
    }
    write_audio(dir / "in.wav", loud);
    // A non-audio file already at the output path; reading out.wav as audio afterwards shows
    // --force replaced it.
    write_text(dir / "out.wav", "old contents");
    write_text(dir / "boost.toml", "\"0 Type 0\" = \"peaking\"\n\"0 Gain 0\" = 12.0\n"
                                   "\"0 Freq 0\" = 1250.0\n\"0 Enable 0\" = true\n");
    const ToolRun run = tolvane({"render", "boost.toml", "in.wav", "-o", "out.wav", "--force"});
    ASSERT_EQ(run.status, 0) << run.err;

    const Audio out = read_audio(dir / "out.wav");
    // Samples at either int16 limit; the summary must state exactly this count followed by "
    // saturated", and stderr must carry a warning.
    const auto saturated = std::count_if(out.samples.begin(), out.samples.end(),
                                         [](int16_t s) { return s == 32767 || s == -32768; });
    ASSERT_GT(saturated, 0);
    EXPECT_NE(run.out.find(std::to_string(saturated) + " saturated"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
}

// A designer's file names, in any script and with spaces, open, render and
// save; the summary names them as given. On Windows this is what the
// programs' UTF-8 code page and every path conversion are for.
TEST_F(Render, NamesInAnyScriptOpenRenderAndSave) {
    const std::string settings = "設定 Glöckchen.toml", input = "Glöckchen_fx.wav";
    write_audio(dir / "in.wav", test_signal(44100, 2, 0.5, WAV));
    // The same audio and settings under non-ASCII names, so the render from those names must equal
    // the plain ASCII render byte for byte.
    write_audio(dir / utf8_path(input), read_audio(dir / "in.wav"));
    write_text(dir / "plain.toml", settings_text(WARM));
    write_text(dir / utf8_path(settings), settings_text(WARM));
    ASSERT_EQ(tolvane({"render", "plain.toml", "in.wav", "-o", "plain.flac"}).status, 0);

    const ToolRun run = tolvane({"render", settings, input, "-o", "効果音.flac"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary echoes the names as typed, in the form "input -> output".
    EXPECT_NE(run.out.find(input + " -> 効果音.flac"), std::string::npos) << run.out;
    EXPECT_EQ(read_bytes(dir / utf8_path("効果音.flac")), read_bytes(dir / "plain.flac"));

    // With --out-dir and --format flac, the output takes the input's stem with a .flac extension,
    // inside a folder whose name has a space and non-ASCII letters.
    ASSERT_EQ(tolvane({"render", settings, input, "--out-dir", "出力 ü", "--format", "flac"}).status, 0);
    EXPECT_EQ(read_bytes(dir / utf8_path("出力 ü") / utf8_path("Glöckchen_fx.flac")),
              read_bytes(dir / "plain.flac"));

    // The response and synth commands must also open and write non-ASCII paths.
    const ToolRun csv = tolvane({"response", settings, "--csv", "曲線.csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_FALSE(read_bytes(dir / utf8_path("曲線.csv")).empty());
    const ToolRun synth = tolvane({"synth", "合成.wav", "--seconds", "1"});
    EXPECT_EQ(synth.status, 0) << synth.err;
    // The demo's channels differ, and the file holds them as made, unswapped.
    const Audio demo = read_audio(dir / utf8_path("合成.wav"));
    // 1 second at 44100 Hz is 44100 frames; demo_signal returns interleaved stereo, compared whole
    // against the file.
    EXPECT_EQ(demo.frames(), 44100);
    const std::vector<int16_t> made = tools::demo_signal(1.0, 44100);
    EXPECT_TRUE(demo.samples == made);
    bool channels_differ = false;
    // Walks left/right pairs; i + 1 < size keeps the right sample in range even for an odd count.
    for (size_t i = 0; i + 1 < made.size(); i += 2) {
        channels_differ = channels_differ || made[i] != made[i + 1];
    }
    EXPECT_TRUE(channels_differ);
    // In mono, the left channel alone.
    ASSERT_EQ(tolvane({"synth", "mono.wav", "--seconds", "1", "--channels", "1"}).status, 0);
    const Audio mono = read_audio(dir / "mono.wav");
    std::vector<int16_t> left;
    // Even indices of the interleaved demo are its left channel.
    for (size_t i = 0; i < made.size(); i += 2) {
        left.push_back(made[i]);
    }
    EXPECT_EQ(mono.channels, 1);
    EXPECT_TRUE(mono.samples == left);
}

// Windows paths as a Windows user types them, drive letter, backslashes and a
// space, in every option: the render is the same, and named as given.
TEST_F(Render, WindowsPathsWithDriveLettersAndBackslashes) {
    // Only the Windows build, run under Wine, is given these paths.
    if (!tool_under_wine()) {
        GTEST_SKIP() << "drive letters are the Windows tool's (Wine shows / as drive Z:)";
    }
    // Turns a Linux path into its Wine drive-Z form: /tmp/t/s.toml becomes Z:\tmp\t\s.toml.
    auto windows = [](const fs::path &path) {
        std::string text = "Z:" + path.string();
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    };
    write_audio(dir / "in.wav", test_signal(48000, 2, 0.5, WAV));
    write_text(dir / "s.toml", settings_text(WARM));
    // Reference render with plain relative names; every render below must equal it.
    ASSERT_EQ(tolvane({"render", "s.toml", "in.wav", "-o", "plain.wav"}).status, 0);
    // Created beforehand; its name holds a space.
    fs::create_directories(dir / "out dir");
    const ToolRun run = tolvane({"render", windows(dir / "s.toml"), windows(dir / "in.wav"),
                                 "--out-dir", windows(dir / "out dir"), "--format", "wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The summary repeats both paths in the Windows form they were given in.
    EXPECT_NE(run.out.find(windows(dir / "in.wav") + " -> " + windows(dir / "out dir" / "in.wav")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_bytes(dir / "out dir" / "in.wav"), read_bytes(dir / "plain.wav"));
    const ToolRun one = tolvane({"render", windows(dir / "s.toml"), windows(dir / "in.wav"), "-o",
                                 windows(dir / "out dir" / "one.wav")});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(read_bytes(dir / "out dir" / "one.wav"), read_bytes(dir / "plain.wav"));
    // A whole path as Windows' own long form writes it.
    const ToolRun whole = tolvane({"render", "s.toml", "in.wav", "-o",
                                   "\\\\?\\" + windows(dir / "out dir" / "whole.wav")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(read_bytes(dir / "out dir" / "whole.wav"), read_bytes(dir / "plain.wav"));
}

// A folder renders every audio file in it, as the same files named one by
// one would; --recursive keeps the tree under --out-dir; what is not audio,
// and folders inside without --recursive, are skipped with a line each; an
// --out-dir inside the folder is not read back.
std::vector<std::string> files_under(const fs::path &folder) {
    // Only regular files, named relative to `folder`; sorting by byte value makes the order fixed
    // and puts "B.WAV" before "a.wav".
    std::vector<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            names.push_back(fs::relative(entry.path(), folder).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Render, FoldersRenderTheirAudioKeepingTheTree) {
    write_audio(dir / "one.wav", test_signal(48000, 2, 0.3, WAV));
    write_text(dir / "s.toml", settings_text(WARM));
    ASSERT_EQ(tolvane({"render", "s.toml", "one.wav", "-o", "plain.wav"}).status, 0);
    // Every input below is a copy of one.wav, so every output must equal this one render.
    const std::string plain = read_bytes(dir / "plain.wav");
    // Top-level files, one with an upper-case extension, plus two nested in a non-ASCII folder,
    // and a text file beside them.
    for (const char *file : {"Sounds/a.wav", "Sounds/B.WAV", "Sounds/Tür/c.wav",
                             "Sounds/Tür/deeper/d.wav"}) {
        fs::create_directories((dir / utf8_path(file)).parent_path());
        fs::copy_file(dir / "one.wav", dir / utf8_path(file));
    }
    write_text(dir / "Sounds" / "notes.txt", "not audio\n");

    // Without --recursive only a.wav and B.WAV are rendered, written flat; the skipped entries are
    // reported on stderr while the status stays 0.
    const ToolRun flat = tolvane({"render", "s.toml", "Sounds", "--out-dir", "flat"});
    ASSERT_EQ(flat.status, 0) << flat.err;
    EXPECT_NE(flat.err.find("skipped Sounds/notes.txt: not an audio file"), std::string::npos)
        << flat.err;
    EXPECT_NE(flat.err.find("skipped Sounds/Tür: a folder (--recursive"), std::string::npos)
        << flat.err;
    EXPECT_EQ(files_under(dir / "flat"), (std::vector<std::string>{"B.WAV", "a.wav"}));

    // The out-dir lies inside the folder being read, while the tree below Sounds is rebuilt under
    // it.
    const ToolRun tree =
        tolvane({"render", "s.toml", "Sounds", "--recursive", "--out-dir", "Sounds/eq"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    // Taken after the first recursive run, for comparison with the run below.
    const auto written = snapshot(dir / "Sounds" / "eq");
    EXPECT_EQ(files_under(dir / "Sounds" / "eq"),
              (std::vector<std::string>{"B.WAV", "Tür/c.wav", "Tür/deeper/d.wav", "a.wav"}));
    for (const std::string &name : files_under(dir / "Sounds" / "eq")) {
        EXPECT_TRUE(read_bytes(dir / "Sounds" / "eq" / utf8_path(name)) == plain) << name;
    }
    // Again: the outputs inside the folder are not inputs now.
    const ToolRun again = tolvane({"render", "s.toml", "Sounds", "--recursive", "--out-dir",
                                   "Sounds/eq", "--force"});
    // Had the earlier outputs been taken as inputs, files such as eq/eq/a.wav would appear and the
    // snapshot would differ.
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(snapshot(dir / "Sounds" / "eq"), written);
}

// What cannot be rendered from folders and wildcards is refused with the
// reason, and nothing is written.
TEST_F(Render, FolderRefusals) {
    write_text(dir / "s.toml", settings_text(WARM));
    fs::create_directories(dir / "empty" / "inner");
    fs::create_directories(dir / "texts");
    write_text(dir / "texts" / "a.txt", "not audio\n");
    // Each refusal must leave this snapshot unchanged; not even the out-dir "o" may be created.
    const auto before = snapshot(dir);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"empty", "--out-dir", "o"}, "empty: holds no file to render (--recursive"},
        {{"empty", "--recursive", "--out-dir", "o"}, "empty: holds no file to render"},
        {{"texts", "--out-dir", "o"}, "no audio file to render among the files found"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"render", "s.toml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = tolvane(args);
        // Refusals exit with status 1, not 0.
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(changes(before, snapshot(dir)), std::vector<std::string>{}) << c.says;
    }
}

// Windows' shell passes "Sounds\*.wav" as it is typed: the Windows tool
// expands it as Windows programs do (any case, last name only).
TEST_F(Render, WildcardsExpandOnWindows) {
    if (!tool_under_wine()) {
        GTEST_SKIP() << "a shell expands wildcards on Linux; the Windows tool does it itself";
    }
    write_audio(dir / "one.wav", test_signal(48000, 1, 0.3, WAV));
    write_text(dir / "s.toml", settings_text(WARM));
    fs::create_directories(dir / "Sounds");
    // c.flac must not match *.wav; B.WAV must match, since the match ignores case.
    for (const char *file : {"a.wav", "B.WAV", "c.flac"}) {
        fs::copy_file(dir / "one.wav", dir / "Sounds" / file);
    }
    // Passed as a single backslash argument, since no shell expands it here.
    const ToolRun run = tolvane({"render", "s.toml", "Sounds\\*.wav", "--out-dir", "o"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(files_under(dir / "o"), (std::vector<std::string>{"B.WAV", "a.wav"}));
    // A pattern that matches nothing is refused with status 1.
    const ToolRun none = tolvane({"render", "s.toml", "Sounds\\*.mp3", "--out-dir", "p"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("*.mp3: no file matches"), std::string::npos) << none.err;
}

// '*' matches any run, including an empty one, and '?' exactly one character; "ü" counts as one
// though it is two UTF-8 bytes, and case folds beyond ASCII ("Tür*" on "tür 2.wav"). "*x*y" needs
// backtracking: for "axbxcy" the second '*' takes "bxc", while "axbxc" fails for lack of a final
// y.
TEST(Wildcards, MatchAsWindowsDoes) {
    const struct {
        const char *pattern, *name;
        bool matches;
    } cases[] = {
        {"*.wav", "a.wav", true},      {"*.wav", "A.WAV", true},      {"*.wav", "a.wave", false},
        {"a?c.wav", "abc.wav", true},  {"a?c.wav", "ac.wav", false},  {"?.wav", "ü.wav", true},
        {"*", "", true},               {"*x*y", "axbxcy", true},      {"*x*y", "axbxc", false},
        {"Tür*", "tür 2.wav", true},  {"T*r*", "Tür 2.wav", true},   {"**a", "ba", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tools::render_parts::wildcard_match(c.pattern, c.name), c.matches)
            << c.pattern << " ~ " << c.name;
    }
}

}  // namespace
}  // namespace tolvane::tools_test
