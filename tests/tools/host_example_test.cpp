// The example host in plain C (examples/host), built for every build, plays
// a file through that build's provider exactly as `tolvane render` does: the
// same samples, to the bit. The Windows ones run under Wine.
#include <cstring>
#include <sstream>

#include "tests/tools/tool_fixture.h"

namespace tolvane::tools_test {
namespace {

const fs::path BUILDS = fs::path(TOLVANE_TOOL).parent_path().parent_path();

// The setting, once as the C host takes it and once as a settings file.
const char *const ARGUMENTS[] = {"0 Type 0=lowshelf", "0 Freq 0=150", "0 Gain 0=4.5",
                                 "0 Enable 0=true",   "1 Type 1=peaking", "1 Freq 1=2500",
                                 "1 Q 1=3",           "1 Gain 1=-9",      "1 Enable 1=true",
                                 "Lerp=0.35"};
const char *const SETTINGS = "\"0 Type 0\" = \"lowshelf\"\n\"0 Freq 0\" = 150\n"
                             "\"0 Gain 0\" = 4.5\n\"0 Enable 0\" = true\n"
                             "\"1 Type 1\" = \"peaking\"\n\"1 Freq 1\" = 2500\n\"1 Q 1\" = 3\n"
                             "\"1 Gain 1\" = -9\n\"1 Enable 1\" = true\nLerp = 0.35\n";

// Wine shows the Unix file system as drive Z:.
std::string windows_path(const fs::path &path) {
    std::string text = "Z:" + path.string();
    for (char &c : text) {
        c = c == '/' ? '\\' : c;
    }
    return text;
}

// The example host and provider of the build under test; a test is skipped
// where that preset is not built.
class HostExample : public ToolTest, public testing::WithParamInterface<const char *> {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        build = GetParam();
        windows = build != "linux";
        host = BUILDS / build / "examples" / "host" / (windows ? "tolvane-host.exe" : "tolvane-host");
        provider = BUILDS / build / "tolvane.flt";
        if (!fs::exists(host) || !fs::exists(provider)) {
            GTEST_SKIP() << "no " << host << ": build the " << build << " preset to run it";
        }
    }
    std::string build;
    bool windows = false;
    fs::path host, provider;
};

TEST_P(HostExample, PlaysAFileAsRenderDoes) {
    for (const int channels : {1, 2}) {
        const Audio input = test_signal(44100, channels, 1.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        write_audio(dir / "in.wav", input);
        write_text(dir / "in.raw", std::string(reinterpret_cast<const char *>(input.samples.data()),
                                               input.samples.size() * sizeof(int16_t)));
        write_text(dir / "settings.toml", SETTINGS);
        const ToolRun render = tolvane({"render", "settings.toml", "in.wav", "-o", "out.wav",
                                        "--block", "256", "--force"});
        ASSERT_EQ(render.status, 0) << render.err;

        // The raw samples, and in stereo the WAV file itself, which it reads
        // from its data chunk.
        for (const char *in : {"in.raw", "in.wav"}) {
            if (channels == 1 && std::string(in) == "in.wav") {
                continue;
            }
            std::vector<std::string> args = {windows ? windows_path(provider) : provider.string(),
                                             "44100", std::to_string(channels), "256", in,
                                             "out.raw"};
            args.insert(args.end(), std::begin(ARGUMENTS), std::end(ARGUMENTS));
            fs::path program = host;
            if (windows) {
                args.insert(args.begin(), host.string());
                program = TOLVANE_WINE_RUN;
            }
            const ToolRun run = finish_program(start_program(program, args, dir), dir);
            if (run.status == 77 && run.err.find("cannot run 32-bit programs") != std::string::npos) {
                GTEST_SKIP() << run.err;
            }
            ASSERT_EQ(run.status, 0) << run.out << run.err;

            const std::string raw = read_bytes(dir / "out.raw");
            std::vector<int16_t> played(raw.size() / sizeof(int16_t));
            std::memcpy(played.data(), raw.data(), played.size() * sizeof(int16_t));
            EXPECT_EQ(played, read_audio(dir / "out.wav").samples)
                << build << ", " << channels << " channels, from " << in;
        }
    }
}

// What the host cannot play it says: bytes that make no whole frame at the
// end of the input, left out, and a provider that does not load, with the
// loader's reason.
TEST_P(HostExample, SaysWhatItLeavesOutAndWhyALoadFails) {
    auto run_host = [&](const fs::path &library) {
        std::vector<std::string> args = {windows ? windows_path(library) : library.string(),
                                         "48000", "2", "64", "in.raw", "out.raw"};
        fs::path program = host;
        if (windows) {
            args.insert(args.begin(), host.string());
            program = TOLVANE_WINE_RUN;
        }
        return finish_program(start_program(program, args, dir), dir);
    };
    // 100 stereo frames and 3 bytes more.
    write_text(dir / "in.raw", std::string(403, '\x11'));
    ToolRun run = run_host(provider);
    if (run.status == 77 && run.err.find("cannot run 32-bit programs") != std::string::npos) {
        GTEST_SKIP() << run.err;
    }
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(read_bytes(dir / "out.raw"), std::string(400, '\x11')) << "defaults pass through";
    EXPECT_NE(run.err.find("the last 3 byte(s) of the data are not a whole frame"),
              std::string::npos)
        << run.err;

    run = run_host(dir / "no-such-provider.flt");
    EXPECT_EQ(run.status, 1);
    const std::string said = "cannot load " + (windows ? windows_path(dir / "no-such-provider.flt")
                                                       : (dir / "no-such-provider.flt").string()) +
                             ": ";
    const size_t at = run.err.find(said);
    ASSERT_NE(at, std::string::npos) << run.err;
    const size_t from = at + said.size();
    std::string reason = run.err.substr(from, run.err.find('\n', from) - from);
    if (!reason.empty() && reason.back() == '\r') {
        reason.pop_back();
    }
    EXPECT_FALSE(reason.empty()) << "the loader's reason follows: " << run.err;
}

// The host check every archive carries (scripts/check-kit makes it, from
// examples/check/): this build's example host reproduces the hash of every
// reference, each played as references.txt says, from its own folder.
TEST_P(HostExample, ReproducesEveryHostCheckReference) {
    const fs::path source = fs::path(TOLVANE_EXAMPLES).parent_path();
    const ToolRun kit = finish_program(
        start_program(source / "scripts" / "check-kit", {TOLVANE_TOOL, (dir / "check").string()}, dir),
        dir);
    ASSERT_EQ(kit.status, 0) << kit.err;

    std::istringstream references(read_bytes(dir / "check" / "references.txt"));
    int played = 0;
    for (std::string line; std::getline(references, line);) {
        std::istringstream fields(line);
        std::string folder, channels, rate, block;
        if (!(fields >> folder >> channels >> rate >> block) || folder[0] == '#') {
            continue;
        }
        const fs::path where = dir / "check" / folder;
        std::vector<std::string> args = {windows ? windows_path(provider) : provider.string(),
                                         rate, channels, block, "input.wav", "out.raw",
                                         "@host-arguments.txt"};
        fs::path program = host;
        if (windows) {
            args.insert(args.begin(), host.string());
            program = TOLVANE_WINE_RUN;
        }
        const ToolRun run = finish_program(start_program(program, args, where), where);
        if (run.status == 77 && run.err.find("cannot run 32-bit programs") != std::string::npos) {
            GTEST_SKIP() << run.err;
        }
        ASSERT_EQ(run.status, 0) << folder << ": " << run.out << run.err;
        const ToolRun hash = finish_program(
            start_program("/bin/sh", {"-c", "sha256sum --quiet -c expected.sha256"}, where), where);
        EXPECT_EQ(hash.status, 0) << build << ", check/" << folder << ": " << hash.out << hash.err;
        ++played;
    }
    EXPECT_GT(played, 0) << "references.txt lists no reference";
}

INSTANTIATE_TEST_SUITE_P(Builds, HostExample, testing::Values("linux", "win32", "win64"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
}  // namespace tolvane::tools_test
