// Refusals: a bad input, a bad target or a bad option stops the tool with the
// reason, and every file in the folder stays exactly as it was: no output, no
// partial output, no temporary file left behind.
#include <fstream>
#include <functional>

#include "host/utf8_path.h"
#include "tests/tools/tool_fixture.h"

namespace tolvane::tools_test {
namespace {

const int WAV = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

void good_wav(const fs::path &path) { write_audio(path, test_signal(44100, 2, 0.3, WAV)); }

// A WAV whose header gives the sample rate as 0.
void rateless_wav(const fs::path &path) {
    good_wav(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(24);
    const char zero[4] = {};
    file.write(zero, 4);
}

// A good file of `format`, then only the first `keep` of its bytes.
void cut_short(const fs::path &path, int format, double keep) {
    write_audio(path, test_signal(44100, 2, 0.3, format));
    fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * keep));
}

// A good file of `format` with 64 bytes in the middle of its audio scrambled.
void damaged(const fs::path &path, int format) {
    write_audio(path, test_signal(44100, 2, 0.3, format));
    std::string bytes = read_bytes(path);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    write_text(path, bytes);
}

// MPEG layer I, which libsndfile reads but cannot write: frames of silence,
// each a header (MPEG-1, layer I, 32 kbit/s, 44100 Hz, mono) and no bits
// allocated to any band.
void mpeg_layer_1(const fs::path &path) {
    std::string frame = {'\xff', '\xff', '\x10', '\xc0'};
    frame.resize(32, '\0');
    std::string bytes;
    for (int i = 0; i < 100; ++i) {
        bytes += frame;
    }
    write_text(path, bytes);
}

// A mono FLAC whose stream header states `rate`: libsndfile reads it at that
// rate, whatever its frames say.
void flac_at_rate(const fs::path &path, int rate) {
    write_audio(path, test_signal(48000, 1, 0.1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::string bytes = read_bytes(path);
    // "fLaC", a block header, then STREAMINFO: the rate is 20 bits from byte 18.
    bytes[18] = static_cast<char>(rate >> 12);
    bytes[19] = static_cast<char>(rate >> 4);
    bytes[20] = static_cast<char>((rate & 0xf) << 4 | (bytes[20] & 0x0f));
    write_text(path, bytes);
}

const int AIFF = SF_FORMAT_AIFF | SF_FORMAT_PCM_16, FLAC = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

struct Refusal {
    const char *label;
    std::function<void(const fs::path &)> prepare;
    std::vector<std::string> args;
    const char *reason;  // expected in the error output
};

const Refusal REFUSALS[] = {
    {"three channels",
     [](const fs::path &d) { write_audio(d / "in.wav", test_signal(44100, 3, 0.3, WAV)); },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "has 3 channels"},
    {"not audio", [](const fs::path &d) { write_text(d / "in.wav", "just some text\n"); },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "in.wav: not an audio file"},
    {"no sample rate", [](const fs::path &d) { rateless_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "in.wav: the file states no usable sample rate"},
    {"WAV cut short", [](const fs::path &d) { cut_short(d / "in.wav", WAV, 0.6); },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "in.wav: truncated: its header states"},
    {"AIFF cut short", [](const fs::path &d) { cut_short(d / "in.aiff", AIFF, 0.6); },
     {"render", "s.toml", "in.aiff", "-o", "out.aiff"}, "in.aiff: truncated: its header states"},
    {"WAV cut inside its header",
     [](const fs::path &d) {
         good_wav(d / "in.wav");
         fs::resize_file(d / "in.wav", 36);  // the format chunk, and no audio chunk
     },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "in.wav: cannot read"},
    // A FLAC output of no frames would be an empty file no reader takes.
    {"no audio frames",
     [](const fs::path &d) { write_audio(d / "in.wav", Audio{44100, 2, {}}); },
     {"render", "s.toml", "in.wav", "-o", "out.flac"}, "in.wav: holds no audio frames: nothing to render"},
    {"no audio frames, played from a log",
     [](const fs::path &d) {
         write_audio(d / "in.wav", Audio{44100, 2, {}});
         write_text(d / "a.log", "rate 44100\nblock 128\n");
     },
     {"render", "s.toml", "in.wav", "--automation", "a.log", "-o", "out.flac"},
     "in.wav: holds no audio frames: nothing to render"},
    {"FLAC cut short", [](const fs::path &d) { cut_short(d / "in.flac", FLAC, 0.6); },
     {"render", "s.toml", "in.flac", "-o", "out.flac"}, "in.flac: cannot read"},
    {"FLAC with damaged frames", [](const fs::path &d) { damaged(d / "in.flac", FLAC); },
     {"render", "s.toml", "in.flac", "-o", "out.flac"}, "in.flac: cannot read"},
    {"MPEG layer I, which cannot be written back",
     [](const fs::path &d) { mpeg_layer_1(d / "in.mp1"); },
     {"render", "s.toml", "in.mp1", "--out-dir", "renders"},
     "in.mp1: libsndfile can read this file (format 0x230080, 44100 Hz, 1 channel) but cannot "
     "write one like it"},
    {"FLAC at a rate its encoder refuses",
     [](const fs::path &d) { flac_at_rate(d / "in.flac", 564096); },
     {"render", "s.toml", "in.flac", "-o", "out.flac"},
     "out.flac: libsndfile cannot write FLAC, Signed 16 bit PCM at 564096 Hz, 1 channel"},
    {"missing input", [](const fs::path &) {},
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "in.wav: no such file"},
    {"missing settings", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "none.toml", "in.wav", "-o", "out.wav"}, "none.toml: no such settings file"},
    {"output exists",
     [](const fs::path &d) {
         good_wav(d / "in.wav");
         write_text(d / "out.wav", "keep me");
     },
     {"render", "s.toml", "in.wav", "-o", "out.wav"}, "out.wav: exists; use --force"},
    {"output is the input, even forced", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "./in.wav", "--force"}, "is the input in.wav"},
    {"out-dir is the input's folder",
     [](const fs::path &d) {
         fs::create_directory(d / "music");
         good_wav(d / "music" / "in.wav");
     },
     {"render", "s.toml", "music/in.wav", "--out-dir", "music", "--force"}, "is the input"},
    {"one bad input among good ones",
     [](const fs::path &d) {
         good_wav(d / "a.wav");
         write_text(d / "b.wav", "RIFF but not really");
         good_wav(d / "c.wav");
     },
     {"render", "s.toml", "a.wav", "b.wav", "c.wav", "--out-dir", "out"}, "nothing was written"},
    {"two inputs, one output name",
     [](const fs::path &d) {
         fs::create_directory(d / "x");
         fs::create_directory(d / "y");
         good_wav(d / "x" / "in.wav");
         good_wav(d / "y" / "in.wav");
     },
     {"render", "s.toml", "x/in.wav", "y/in.wav", "--out-dir", "out"}, "written by both"},
    {"-o with two inputs",
     [](const fs::path &d) {
         good_wav(d / "a.wav");
         good_wav(d / "b.wav");
     },
     {"render", "s.toml", "a.wav", "b.wav", "-o", "out.wav"}, "for 2 inputs use --out-dir"},
    {"output in a container it does not write", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.xyz"},
     "out.xyz: cannot write .xyz files; the extensions it writes: "},
    // Said before any input is read: the missing input is not the reason.
    {"output's container checked first", [](const fs::path &) {},
     {"render", "s.toml", "missing.wav", "-o", "out.xyz"}, "cannot write .xyz files"},
    {"--format it does not write", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "--out-dir", "renders", "--format", "xyz"},
     "--format xyz: not a format it writes"},
    {"--format beside -o", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.flac", "--format", "mp3"},
     "--format goes with --out-dir"},
    // Opus takes only a few rates; the 44.1 kHz input is not one of them.
    {"output's codec refuses the input's rate", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.opus"},
     "out.opus: libsndfile cannot write OGG, Opus at 44100 Hz, 2 channels (in.wav); Opus takes "
     "8000, 12000, 16000, 24000 or 48000 Hz"},
    {"a read-only output, even forced",
     [](const fs::path &d) {
         good_wav(d / "in.wav");
         write_text(d / "out.wav", "keep me");
         fs::permissions(d / "out.wav", fs::perms::owner_write | fs::perms::group_write |
                                            fs::perms::others_write, fs::perm_options::remove);
     },
     {"render", "s.toml", "in.wav", "-o", "out.wav", "--force"},
     "out.wav: is read-only; make it writable to replace it"},
    {"output without an extension", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out"},
     "out: give the output an extension that names its format; the extensions it writes: "},
    {"no output named", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav"}, "-o OUT or --out-dir DIR"},
    {"output folder missing", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "nowhere/out.wav"}, "does not exist"},
    {"block of zero frames", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.wav", "--block", "0"}, "--block"},
    {"sweep without its end", [](const fs::path &d) { good_wav(d / "in.wav"); },
     {"render", "s.toml", "in.wav", "-o", "out.wav", "--lerp-sweep", "0.5"}, "--lerp-sweep"},
    {"plot exists", [](const fs::path &d) { write_text(d / "plot.png", "keep me"); },
     {"response", "s.toml", "-o", "plot.png"}, "plot.png: exists; use --force"},
    // The numbers asked for beside it are not written either.
    {"plot in a format it does not draw", [](const fs::path &) {},
     {"response", "s.toml", "-o", "plot.bmp", "--csv", "plot.csv"},
     "plot.bmp: a plot is drawn as .png or .svg; name it so"},
    {"numbers over the settings", [](const fs::path &) {},
     {"response", "s.toml", "--csv", "s.toml", "--force"}, "is the input"},
    {"info on a file that is no provider",
     [](const fs::path &d) { write_text(d / "fake.flt", "not a library"); },
     {"info", "fake.flt"}, "fake.flt: cannot load"},
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.label; }

class Refused : public ToolTest, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithTheReasonAndNothingWritten) {
    const Refusal &r = GetParam();
    write_text(dir / "s.toml", "\"0 Enable 0\" = true\n");
    r.prepare(dir);
    const auto before = snapshot(dir);

    const ToolRun run = tolvane(r.args);

    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
    EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::ValuesIn(REFUSALS), [](const auto &info) { return test_name(info.param.label); });

// A tool copied away from its provider says both places it looked, the
// folder it is in and the one above (the Windows archive's layout).
using ToolAlone = ToolTest;
TEST_F(ToolAlone, SaysWhereItLookedForTheProvider) {
    const fs::path tools = dir / "kit" / "tools";
    fs::create_directories(tools);
    const char *windows = std::getenv("TOLVANE_WINDOWS_TOOL");
    const fs::path program = windows ? fs::path(windows) : fs::path(TOLVANE_TOOL);
    fs::copy_file(program, tools / program.filename());
    if (windows) {
        // The Windows tool takes its libraries along.
        for (const auto &entry : fs::directory_iterator(program.parent_path())) {
            if (entry.path().extension() == ".dll") {
                fs::copy_file(entry.path(), tools / entry.path().filename());
            }
        }
    }
    write_text(dir / "s.toml", "Lerp = 0.5\n");
    const std::vector<std::string> args = {"table", "s.toml"};
    std::vector<std::string> words = {path_text(tools / program.filename())};
    words.insert(words.end(), args.begin(), args.end());
    const ToolRun run =
        windows ? finish_program(start_program(TOLVANE_WINE_RUN, words, dir), dir)
                : finish_program(start_program(tools / program.filename(), args, dir),
                                 dir);
    EXPECT_EQ(run.status, 1);
    const std::string said = unix_view(run.err);
    EXPECT_NE(said.find("no tolvane.flt beside this program (" + path_text(tools / "tolvane.flt") +
                        ") nor in the folder above it (" +
                        path_text(dir / "kit" / "tolvane.flt") + ")"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("--provider FILE"), std::string::npos) << said;
}

}  // namespace
}  // namespace tolvane::tools_test
