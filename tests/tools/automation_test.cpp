// `tolvane render --automation`: a host's movements, block by block, played
// back through the provider. The output must be what a host calling the
// entries the same way hears; a log it cannot follow is refused with its line
// and nothing is written.
#include "host/provider_host.h"
#include "tests/tools/tool_fixture.h"

namespace tolvane::tools_test {
namespace {

class Automation : public ToolTest {
protected:
    // Every test starts from the same two files in `dir`: half a second of 44100 Hz stereo 16-bit
    // WAV, and settings that set band 0's type to peaking and enable it. The reference voice sets
    // these same two properties before its first block.
    void SetUp() override {
        input = test_signal(44100, 2, 0.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write_audio(dir / "in.wav", input);
        write_text(dir / "s.toml", "\"0 Type 0\" = \"peaking\"\n\"0 Enable 0\" = true\n");
    }
    // Kept so the reference loop reads exactly the samples the tool reads: 0.5 s × 44100 gives
    // 22050 interleaved stereo frames.
    Audio input;
};

// The log below, by hand: 64-frame blocks over a loop of the first 10000
// frames, changes before blocks 0, 3 and 7 (one clamped, one a type word),
// a seek before block 20, Bypass over blocks 30 to 39.
TEST_F(Automation, PlaysWhatAHostCallingTheEntriesHears) {
    // Each movement line starts with the block it comes before. A `#` starts a comment even after
    // a value. Property names are quoted because they hold spaces, and `Lerp` needs no quotes.
    write_text(dir / "a.log",
               "# a host's movements\n"
               "rate 44100\n"
               "block 64\n"
               "blocks 400\n"
               "0 loop 0 10000\n"
               "0 \"0 Freq 0\" 1000\n"
               "0 \"0 Gain 0\" 6.5   # boost\n"
               "3 \"0 Gain 0\" 45\n"
               "7 \"1 Type 2\" highshelf\n"
               "7 \"1 Enable 2\" 1\n"
               "7 Lerp 0.25\n"
               "20 seek 9000\n"
               "30 bypass on\n"
               "40 bypass off\n");
    // Rendered to the 16-bit WAV that the reference below must match sample for sample.
    const ToolRun run = tolvane({"render", "s.toml", "in.wav", "--automation", "a.log", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("automation a.log, blocks of 64 frames"), std::string::npos) << run.out;
    const Audio out = read_audio(dir / "out.wav");

    // The expected output comes from driving a provider and voice directly with the calls the log
    // describes.
    host::Provider provider;
    host::Voice voice(provider, 44100);
    auto set = [&](const char *name, float value) {
        voice.set_float(provider.sample_token(name), value);
    };
    auto set_int = [&](const char *name, int32_t value) {
        voice.set_int(provider.sample_token(name), value);
    };
    // The same settings as s.toml, given as integers before any block runs.
    set_int("0 Type 0", 4);
    set_int("0 Enable 0", 1);
    std::vector<int16_t> want;
    int64_t position = 0;
    // 400 blocks of 64 frames make 25600 frames. That is longer than the 10000-frame loop, so
    // playback wraps back to frame 0 more than once.
    for (int block = 0; block < 400; ++block) {
        // Changes take effect before their block is processed, so a change at block 3 first shapes
        // frames 192 to 255.
        if (block == 0) {
            set("0 Freq 0", 1000.0f);
            set("0 Gain 0", 6.5f);
        } else if (block == 3) {
            set("0 Gain 0", 45.0f);
        } else if (block == 7) {
            // The type word `highshelf` in the log corresponds to this integer type.
            set_int("1 Type 2", 3);
            set_int("1 Enable 2", 1);
            set("Lerp", 0.25f);
        } else if (block == 20) {
            // A seek moves only the read position; the voice keeps its filter state. Block 20 then
            // reads frames 9000 to 9063.
            position = 9000;
        }
        // 128 samples hold 64 interleaved stereo frames.
        std::vector<int16_t> in(128), heard(128);
        for (int i = 0; i < 64; ++i, ++position) {
            // The loop's end is exclusive, so frame 10000 is never read. After the seek, the wrap
            // happens in block 35: it starts at 9960, and its 41st frame reads frame 0.
            if (position == 10000) {
                position = 0;
            }
            in[2 * i] = input.samples[2 * position];
            in[2 * i + 1] = input.samples[2 * position + 1];
        }
        // The voice is processed even in bypass blocks, so its state runs on through them as it
        // would in a host.
        voice.process(in.data(), heard.data(), 64, 44100, true);
        // `bypass on` at block 30 and `bypass off` at block 40 cover blocks 30 to 39. In those
        // blocks the dry input is written instead of the processed output.
        const std::vector<int16_t> &played = block >= 30 && block < 40 ? in : heard;
        want.insert(want.end(), played.begin(), played.end());
    }
    // 400 × 128 = 51200 samples, more than the input's 44100, because the loop repeats.
    ASSERT_EQ(out.samples.size(), want.size());
    EXPECT_EQ(out.samples, want);
}

// Without blocks or a loop: the file once, to its end, the last block short.
TEST_F(Automation, WithoutBlocksPlaysTheFileOnce) {
    // Saved by Notepad too: a UTF-8 mark first, and CRLF line ends.
    for (const char *log : {"block 1000\n5 Lerp 0\n", "\xEF\xBB\xBF" "block 1000\r\n5 Lerp 0\r\n"}) {
        write_text(dir / "a.log", log);
        const ToolRun run = tolvane(
            {"render", "s.toml", "in.wav", "--automation", "a.log", "-o", "out.wav", "--force"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_audio(dir / "out.wav").frames(), input.frames());
    }
}

// A log says what it was played from; rendered against another file it still
// plays (a movement handed to a build is meant for other files), and render
// says plainly that the file differs.
struct Source {
    const char *label;
    const char *line;
    // When it is not null, this text must appear both in the summary on stdout and in the warning
    // on stderr.
    const char *says;  // nullptr: the same file, nothing said
};

// A log's `file` line gives a name, a channel count and a frame count. The render compares it with
// in.wav, which has 2 channels and 22050 frames.
const Source SOURCES[] = {
    {"the same file", "file \"in.wav\" 2 22050\n", nullptr},
    {"no file stated", "", nullptr},
    {"another name", "file \"take 2.wav\" 2 22050\n",
     "a.log was played from take 2.wav (stereo, 22,050 frames), not in.wav (stereo, 22,050 frames)"},
    {"mono", "file \"in.wav\" 1 22050\n", "from in.wav (mono, 22,050 frames), not in.wav (stereo"},
    {"another length", "file \"in.wav\" 2 384000\n", "(stereo, 384,000 frames), not in.wav (stereo, 22,050 frames)"},
};

// Lets gtest print the label instead of the raw bytes of the struct.
void PrintTo(const Source &c, std::ostream *os) { *os << c.label; }

class AutomationSource : public Automation, public testing::WithParamInterface<Source> {};

// A mismatch only warns: the run still succeeds and writes the whole file.
TEST_P(AutomationSource, SaysWhenTheFileDiffers) {
    const Source &c = GetParam();
    write_text(dir / "a.log", std::string("rate 44100\n") + c.line + "block 64\n3 Lerp 0.5\n");
    const ToolRun run = tolvane({"render", "s.toml", "in.wav", "--automation", "a.log", "-o", "out.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_audio(dir / "out.wav").frames(), input.frames());
    if (c.says == nullptr) {
        EXPECT_EQ(run.out.find("was played from"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("was played from"), std::string::npos) << run.err;
    } else {
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(std::string("warning: ") + "a.log was played from"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, AutomationSource, testing::ValuesIn(SOURCES),
                         [](const auto &info) { return test_name(info.param.label); });

struct Refusal {
    const char *label;
    const char *log;
    const char *says;
};

// Line numbers in messages count every line from 1, so `a.log:2:` is the line after the first one.
const Refusal REFUSALS[] = {
    {"no block size", "rate 44100\n", "a.log: no block size"},
    {"another rate", "rate 48000\nblock 64\n", "a.log was made at 48000 Hz; in.wav is at 44100 Hz"},
    {"unknown property", "block 64\n2 \"0 Nope 0\" 1\n", "a.log:2: unknown property \"0 Nope 0\""},
    {"a word for a number", "block 64\n2 \"0 Freq 0\" loud\n", "a.log:2: \"0 Freq 0\" takes a number"},
    {"unknown type", "block 64\n0 \"0 Type 0\" notch\n", "unknown filter type \"notch\""},
    {"out of order", "block 64\n5 Lerp 1\n4 Lerp 0\n", "a.log:3: block 4 comes after block 5"},
    {"unclosed quote", "block 64\n0 \"0 Freq 0 5\n", "a.log:2: a quote is not closed"},
    {"a loop without blocks", "block 64\nloop 0 100\n", "a loop needs \"blocks N\""},
    {"a seek past the end", "block 64\n3 seek 999999\n", "seeks to frame 999999, past the end of in.wav"},
    {"bypass maybe", "block 64\n3 bypass maybe\n", "a.log:2: bypass is on or off"},
    {"a stray word", "block 64\nvolume 3\n", "a.log:2: \"volume\" is not rate, file, block, start"},
    {"a file without its shape", "block 64\nfile \"in.wav\"\n", "a.log:2: file takes the name"},
};

class AutomationRefusal : public Automation, public testing::WithParamInterface<Refusal> {};

// Snapshots are taken before and after the run; an empty difference means neither an output nor a
// leftover file was left behind.
TEST_P(AutomationRefusal, SaysWhereAndWritesNothing) {
    write_text(dir / "a.log", GetParam().log);
    const auto before = snapshot(dir);
    const ToolRun run = tolvane({"render", "s.toml", "in.wav", "--automation", "a.log", "-o", "out.wav"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(GetParam().says), std::string::npos) << run.err;
    EXPECT_EQ(changes(before, snapshot(dir)), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Logs, AutomationRefusal, testing::ValuesIn(REFUSALS),
                         [](const auto &info) { return test_name(info.param.label); });

// Both `--block` and the log's `block` line set the block size, so combining `--block` with
// `--automation` is refused.
TEST_F(Automation, SetsTheBlockSizeItself) {
    write_text(dir / "a.log", "block 64\n");
    const ToolRun run = tolvane(
        {"render", "s.toml", "in.wav", "--automation", "a.log", "--block", "32", "-o", "out.wav"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("--block excludes --automation"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tolvane::tools_test
