// `tolvane table`: a settings file as a C table a game bakes into its data,
// and as the example host's arguments. Set in order on a new voice, either
// must leave the very state the tool's own render starts from.
#include <bit>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "host/provider_host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/settings.h"

namespace tolvane::tools_test {
namespace {

// Words for types and switches, a value the provider clamps, Lerp last.
const char *const SETTING =
    "\"0 Type 0\" = \"lowshelf\"\n\"0 Freq 0\" = 150\n\"0 Q 0\" = 0.7071\n"
    "\"0 Gain 0\" = 45\n\"0 Enable 0\" = true\n\"1 Type 2\" = 3\n\"1 Freq 2\" = 7000.5\n"
    "\"1 Enable 2\" = false\n\"1 Enable 1\" = true\nLerp = 0.35\n";

// All 31 properties as their slots hold them.
std::vector<uint32_t> slots(host::Voice &voice, const host::Provider &provider) {
    std::vector<uint32_t> values;
    for (const tools::Property &p : tools::sample_properties(provider)) {
        values.push_back(p.subtype == SUBTYPE_FLOAT
                             ? std::bit_cast<uint32_t>(voice.get_float(p.token))
                             : static_cast<uint32_t>(voice.get_int(p.token)));
    }
    return values;
}

class Table : public ToolTest {
protected:
    void SetUp() override {
        write_text(dir / "my-setting.toml", SETTING);
        const tools::Settings settings =
            tools::load_settings(dir / "my-setting.toml", tools::sample_properties(provider));
        host::Voice voice(provider, 48000);
        tools::apply_settings(voice, settings);
        want = slots(voice, provider);
    }
    host::Provider provider;
    std::vector<uint32_t> want;
};

TEST_F(Table, SetInOrderGivesTheToolsState) {
    const ToolRun run = tolvane({"table", "my-setting.toml"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("static const TolvaneSettingEntry tolvane_my_setting[] = {"),
              std::string::npos)
        << run.out;

    // Each row as a host reads it: the name's registered token and type, the
    // slot's bits straight into the property entry.
    const std::regex row(R"re(\{"([^"]+)", (\d+), (SUBTYPE_\w+), 0x([0-9a-f]{8})u\}, /\* (.*) \*/)re");
    host::Voice voice(provider, 48000);
    int rows = 0;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) {
            continue;
        }
        ++rows;
        const InterfaceEntry entry = provider.entry(INTERFACE_SAMPLE, m[1].str().c_str());
        EXPECT_EQ(entry.value, std::stoi(m[2].str())) << line;
        const char *subtype = entry.subtype == SUBTYPE_FLOAT     ? "SUBTYPE_FLOAT"
                              : entry.subtype == SUBTYPE_BOOLEAN ? "SUBTYPE_BOOLEAN"
                                                                 : "SUBTYPE_INTEGER";
        EXPECT_EQ(m[3].str(), subtype) << line;
        const uint32_t bits = static_cast<uint32_t>(std::stoul(m[4].str(), nullptr, 16));
        voice.entries().sample_property(voice.state(), static_cast<int32_t>(entry.value), nullptr,
                                        &bits, nullptr);
    }
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(slots(voice, provider), want);

    // And it is C: the public header and the table compile as they stand.
    write_text(dir / "table.c", run.out + "int main(void) { return (int)sizeof tolvane_my_setting; }\n");
    const std::string compile = "cc -std=c99 -Wall -Werror -fsyntax-only -I" TOLVANE_INCLUDE " " +
                                (dir / "table.c").string();
    EXPECT_EQ(std::system(compile.c_str()), 0) << compile;
}

TEST_F(Table, HostArgumentsReadBackAsTheSameSlots) {
    const ToolRun run = tolvane({"table", "my-setting.toml", "--host-arguments"});
    ASSERT_EQ(run.status, 0) << run.err;
    host::Voice voice(provider, 48000);
    std::istringstream lines(run.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // As examples/host reads them: strtof for floats, 0..4 for a type,
        // true or false for a switch.
        const size_t equals = line.find('=');
        ASSERT_NE(equals, std::string::npos) << line;
        const InterfaceEntry entry = provider.entry(INTERFACE_SAMPLE, line.substr(0, equals).c_str());
        const std::string value = line.substr(equals + 1);
        const int32_t token = static_cast<int32_t>(entry.value);
        if (entry.subtype == SUBTYPE_FLOAT) {
            voice.set_float(token, std::strtof(value.c_str(), nullptr));
        } else if (entry.subtype == SUBTYPE_BOOLEAN) {
            ASSERT_TRUE(value == "true" || value == "false") << line;
            voice.set_int(token, value == "true");
        } else {
            voice.set_int(token, std::stoi(value));
        }
    }
    EXPECT_EQ(count, 10);
    EXPECT_EQ(slots(voice, provider), want);
}

}  // namespace
}  // namespace tolvane::tools_test
