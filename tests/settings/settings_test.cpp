// The settings library on its own, against the engine linked directly: the
// property table is what the engine holds, text read and written keeps every
// slot, a setting applies through the property entry, and the 16-bit rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "eq/eq_entries.h"
#include "eq/eq_state.h"
#include "settings/apply.h"
#include "settings/error.h"
#include "settings/inaudible.h"
#include "settings/pcm16.h"
#include "settings/properties.h"
#include "settings/settings_file.h"

using namespace tolvane::settings;

namespace {

// A fresh sample state of the engine, in memory of its own.
struct EngineVoice {
    alignas(16) unsigned char memory[sizeof(EqSampleState)];
    EngineVoice() { eq_open_sample(nullptr, 0, memory); }
    Slots slots() { return {&FLTSMP_sample_property, memory}; }
};

float stored_float(EngineVoice &voice, int32_t token) {
    float value = 0.0f;
    FLTSMP_sample_property(voice.memory, token, &value, nullptr, nullptr);
    return value;
}

}  // namespace

// Each property's default and range are the engine's: a fresh state holds the
// default, and a value beyond either end is stored at that end.
TEST(PropertyTable, IsWhatTheEngineHolds) {
    const auto table = property_table();
    ASSERT_EQ(table.size(), 31u);
    for (const PropertyFacts &facts : table) {
        SCOPED_TRACE(facts.name);
        EngineVoice voice;
        const Property property{facts.name, facts.token, facts.subtype};
        const auto as_number = [&](const PropertyValue &v) {
            return facts.subtype == SUBTYPE_FLOAT ? static_cast<double>(v.float_value)
                                                  : static_cast<double>(v.int_value);
        };
        EXPECT_EQ(as_number(stored_value(voice.slots(), property)), facts.default_value);
        const auto set = [&](double value) {
            PropertyValue v{property, static_cast<float>(value), static_cast<int32_t>(value), "", ""};
            return as_number(apply_value(voice.slots(), v));
        };
        const double span = facts.maximum - facts.minimum;
        EXPECT_EQ(set(facts.maximum + span), facts.maximum);
        if (facts.word == Word::enable) {
            EXPECT_EQ(set(-1), facts.maximum) << "any value but 0 switches a band on";
        } else {
            EXPECT_EQ(set(facts.minimum - span), facts.minimum);
        }
        // The name says which property it is.
        if (facts.word != Word::lerp) {
            const char *words[] = {"", "Freq", "Q", "Gain", "Type", "Enable"};
            EXPECT_EQ(std::string(facts.name), std::to_string(facts.preset) + " " +
                                                   words[static_cast<int>(facts.word)] + " " +
                                                   std::to_string(facts.band));
            EXPECT_EQ(facts.token, TOKEN_BAND(facts.preset, facts.band,
                                              static_cast<int>(facts.word) - 1));
        }
    }
    EXPECT_EQ(property_facts("1 Gain 2")->unit, std::string("dB"));
    EXPECT_EQ(property_facts("Gain"), nullptr);
    ASSERT_EQ(properties().size(), table.size());
    EXPECT_EQ(properties()[5].name, table[5].name);
}

// A setting written as text reads back as the very same slots, including
// values a reader would not expect to survive: the float's last bit, a type
// number out of range, a negative zero.
TEST(SettingsText, ReadsBackAsTheSameSlots) {
    const std::vector<Property> all = properties();
    std::vector<PropertyValue> values;
    const auto add = [&](const char *name, float f, int32_t i) {
        values.push_back({find_property(all, name), f, i, "", ""});
    };
    add("Lerp", std::nextafter(0.3f, 1.0f), 0);
    add("0 Freq 0", 1234.5f, 0);
    add("0 Q 0", 0.70710677f, 0);
    add("0 Gain 0", -0.0f, 0);
    add("1 Gain 2", 1e-7f, 0);
    add("0 Type 0", 0, 2);
    add("1 Type 1", 0, 7);
    add("0 Enable 1", 0, 1);
    add("1 Enable 2", 0, 0);
    const std::string text = settings_text(values, "written by the test");
    EXPECT_EQ(text.rfind("# written by the test\n", 0), 0u);
    const Settings read = parse_settings(text, "round.toml", all);
    ASSERT_EQ(read.values.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i].property.name);
        EXPECT_EQ(read.values[i].property.name, values[i].property.name);
        EXPECT_EQ(std::bit_cast<uint32_t>(read.values[i].float_value),
                  std::bit_cast<uint32_t>(values[i].float_value));
        EXPECT_EQ(read.values[i].int_value, values[i].int_value);
    }
    EXPECT_NE(text.find("\"0 Type 0\" = \"lowshelf\""), std::string::npos);
    EXPECT_NE(text.find("\"1 Type 1\" = 7"), std::string::npos);
}

TEST(SettingsText, FloatsAsAPersonWritesThem) {
    const struct {
        float value;
        const char *text;
    } cases[] = {
        {2500.0f, "2500.0"}, {0.7071f, "0.7071"}, {20000.0f, "20000.0"}, {-0.0f, "-0.0"},
        {1e-7f, "1e-07"},    {3e9f, "3e+09"},     {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {-INFINITY, "-inf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(float_text(c.value), c.text);
    }
}

// Refusals name the file, line and column, and what the property takes.
TEST(SettingsText, RefusalsSayWhereAndWhy) {
    const struct {
        const char *text, *message;
    } cases[] = {
        {"Lerp = 0.5\n\"0 Frq 0\" = 1", "x.toml:2:1: unknown property \"0 Frq 0\""},
        {"\"0 Type 1\" = \"bandpass\"", "x.toml:1:14: \"0 Type 1\": unknown filter type \"bandpass\""},
        {"\"0 Enable 1\" = 1", "x.toml:1:16: \"0 Enable 1\" takes true or false, not an integer"},
        {"Lerp = ", "x.toml:1:8: "},
        // Every mistake, in the file's order (the reader's table is by key).
        {"Lerp = \"x\"\n\"0 Frq 0\" = 1\n\"0 Enable 0\" = 1\n",
         "x.toml:1:8: \"Lerp\" takes a number, not text\nx.toml:2:1: unknown property \"0 Frq 0\"; "
         "the properties are \"Lerp\" and \"P Word B\" with preset P 0 or 1, Word one of Freq, Q, "
         "Gain, Type, Enable, and band B 0 to 2\nx.toml:3:16: \"0 Enable 0\" takes true or false, "
         "not an integer"},
        // What a Windows editor may save instead of UTF-8.
        {"\xFF\xFEL", "x.toml:1:1: is UTF-16 text; save it as UTF-8"},  // "L" of "Lerp", cut at its 0 byte
        {"# W\xE4rme\nLerp = 0.5\n", "x.toml:1:3: Encountered invalid utf-8 sequence (the file must "
                                      "be UTF-8 text: save it as UTF-8)"},
        // Letters where whitespace may stand: the reader's tables once had
        // no answer for them (undefined behaviour, found by fuzzing).
        {"Lerp = 0.5 \xD1\x9C\n", "x.toml:1:12: "},
        {"Lerp =\xC2\xA1 0.5\n", "x.toml:1:7: "},
        {"Lerp = 0.5\xCE\xA9\n", "x.toml:1:11: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_settings(c.text, "x.toml", properties());
            ADD_FAILURE() << "accepted";
        } catch (const Error &error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

// Applied through the engine's own entry: what it clamps or refuses is
// reported, given and stored.
TEST(Apply, ReportsWhatTheEntryDidNotStoreAsGiven) {
    EngineVoice voice;
    const Settings settings = parse_settings(
        "Lerp = 0.25\n\"0 Freq 0\" = 30000\n\"0 Q 1\" = nan\n\"1 Type 2\" = \"peaking\"\n",
        "a.toml", properties());
    const std::vector<std::string> reports = apply_settings(voice.slots(), settings);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "a.toml:2:14: \"0 Freq 0\" = 30000 was stored by the provider as 20000");
    EXPECT_EQ(reports[1], "a.toml:3:11: \"0 Q 1\" = nan was stored by the provider as 1");
    EXPECT_EQ(stored_float(voice, TOKEN_LERP), 0.25f);
}

// Every property as the voice holds it now.
std::vector<PropertyValue> slots_of(EngineVoice &voice) {
    std::vector<PropertyValue> values;
    for (const Property &property : properties()) {
        values.push_back(stored_value(voice.slots(), property));
    }
    return values;
}

struct EditCase {
    const char *label;
    const char *text;
    std::vector<std::pair<const char *, const char *>> changes;  // name, value as TOML
    const char *expected;
};

// A designer's file changes only where the setting changed: comments, order,
// blank lines, line ends, a BOM and untouched spellings stay; a property the
// file lacks is added beside its band in the file's style.
TEST(SettingsText, AnEditChangesOnlyWhatChanged) {
    const EditCase cases[] = {
        {"comments everywhere",
         "# W\xC3\xA4rme f\xC3\xBCr die T\xC3\xBCr \xE2\x80\x94 Entwurf\nLerp = 0.5 # the mix\n\n"
         "# Preset 0\n\"0 Freq 0\" = 1000.0  # low\n\"0 Enable 0\" = true\n",
         {{"0 Freq 0", "1200.0"}},
         "# W\xC3\xA4rme f\xC3\xBCr die T\xC3\xBCr \xE2\x80\x94 Entwurf\nLerp = 0.5 # the mix\n\n"
         "# Preset 0\n\"0 Freq 0\" = 1200.0  # low\n\"0 Enable 0\" = true\n"},
        {"CRLF and a BOM",
         "\xEF\xBB\xBF\"0 Gain 1\" = 3.0\r\n\"0 Enable 1\" = true\r\n",
         {{"0 Gain 1", "-2.5"}, {"1 Gain 0", "4.0"}},
         "\xEF\xBB\xBF\"0 Gain 1\" = -2.5\r\n\"0 Enable 1\" = true\r\n\"1 Gain 0\" = 4.0\r\n"},
        {"unusual spacing, integers and single quotes",
         "  '0 Freq 2'=2000\n  '0 Type 2'='peaking'\nLerp=1.0\n",
         {{"0 Freq 2", "2500.0"}, {"0 Type 2", "\"lowshelf\""}, {"0 Q 2", "2.0"}},
         "  '0 Freq 2'=2500\n  '0 Type 2'='lowshelf'\n  '0 Q 2'=2.0\nLerp=1.0\n"},
        {"a value the provider clamped, untouched",
         "\"0 Freq 0\" = 30000\n\"0 Q 0\" = 2.0\n",
         {{"0 Q 0", "3.0"}},
         "\"0 Freq 0\" = 30000\n\"0 Q 0\" = 3.0\n"},
        {"beside its band, else its preset",
         "# P0\n\"0 Freq 0\" = 100.0\n\n# P1\n\"1 Freq 0\" = 200.0\n\n# end\n",
         {{"0 Gain 0", "6.0"}, {"1 Q 1", "0.5"}, {"1 Enable 1", "true"}},
         "# P0\n\"0 Freq 0\" = 100.0\n\"0 Gain 0\" = 6.0\n\n# P1\n\"1 Freq 0\" = 200.0\n"
         "\"1 Q 1\" = 0.5\n\"1 Enable 1\" = true\n\n# end\n"},
        {"no line end at the end", "Lerp = 0.25", {{"1 Enable 0", "true"}},
         "Lerp = 0.25\n\"1 Enable 0\" = true\n"},
        {"an empty file", "", {{"Lerp", "0.5"}}, "Lerp = 0.5\n"},
        {"nothing changed", "# only this\nLerp = 1\n", {{"Lerp", "1.0"}}, "# only this\nLerp = 1\n"},
    };
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.label);
        EngineVoice voice;
        apply_settings(voice.slots(), parse_settings(c.text, "f.toml", properties()));
        const std::vector<PropertyValue> read = slots_of(voice);
        std::string changes;
        for (const auto &[name, value] : c.changes) {
            changes += "\"" + std::string(name) + "\" = " + value + "\n";
        }
        apply_settings(voice.slots(), parse_settings(changes, "changes.toml", properties()));
        const std::vector<PropertyValue> now = slots_of(voice);
        const std::string edited = edited_settings_text(c.text, "f.toml", read, now);
        EXPECT_EQ(edited, c.expected);
        // What the edited file gives is what the voice holds.
        EngineVoice again;
        apply_settings(again.slots(), parse_settings(edited, "f.toml", properties()));
        const std::vector<PropertyValue> reread = slots_of(again);
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(reread[i].int_value, now[i].int_value) << now[i].property.name;
            EXPECT_EQ(std::bit_cast<uint32_t>(reread[i].float_value),
                      std::bit_cast<uint32_t>(now[i].float_value)) << now[i].property.name;
        }
    }
}

// A setting that leaves everything unheard says so; one that shapes the sound
// says nothing.
TEST(Inaudible, SaysWhatIsOffAndWhenTheOutputIsTheInput) {
    const struct {
        const char *text;
        std::vector<std::string> notes;
    } cases[] = {
        {"", {"no band is on in a preset that runs at Lerp 1.0: the output is the input"}},
        {"\"0 Freq 1\" = 500.0\n\"1 Gain 2\" = 6.0\nLerp = 0.5",
         {"preset 0 band 1, preset 1 band 2 hold values but are off (\"P Enable B\" = true "
          "switches one on)",
          "no band is on in a preset that runs at Lerp 0.5: the output is the input, to within "
          "one step"}},
        // On, but in preset 1, which Lerp 1 does not run.
        {"\"1 Enable 0\" = true\n\"1 Type 0\" = \"peaking\"",
         {"no band is on in a preset that runs at Lerp 1.0: the output is the input"}},
        {"\"0 Enable 0\" = true\n\"0 Type 2\" = \"peaking\"",
         {"preset 0 band 2 holds values but is off (\"P Enable B\" = true switches one on)"}},
        {"\"0 Enable 0\" = true", {}},
        {"Lerp = 0.9995", {"no band is on in a preset that runs at Lerp 0.9995: the output is "
                           "the input scaled by 0.9995 (-0.004 dB)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EngineVoice voice;
        apply_settings(voice.slots(), parse_settings(c.text, "f.toml", properties()));
        EXPECT_EQ(inaudible_notes(slots_of(voice)), c.notes);
    }
}

// What those notes promise: with no band on, every 16-bit value comes out as
// it went in where one preset runs at weight 1, and within one step where
// both run.
TEST(Inaudible, NoBandOnPassesTheInput) {
    std::vector<int16_t> input(65536 * 2);
    for (int k = 0; k < 65536; ++k) {
        input[2 * k] = static_cast<int16_t>(k - 32768);
        input[2 * k + 1] = static_cast<int16_t>(32767 - k);
    }
    for (const float lerp : {0.0f, 1.0f, 0.5f, 0.3f, 0.9995f, 0.0004f, 0.70710677f}) {
        for (const int stereo : {0, 1}) {
            EngineVoice voice;
            FLTSMP_sample_property(voice.memory, TOKEN_LERP, nullptr, &lerp, nullptr);
            std::vector<int16_t> output(input.size());
            const int32_t frames = stereo ? 65536 : 131072;
            FLTSMP_sample_process(voice.memory, input.data(), output.data(), frames, 48000, stereo);
            int worst = 0;
            for (size_t i = 0; i < input.size(); ++i) {
                worst = std::max(worst, std::abs(output[i] - input[i]));
            }
            // A preset alone below weight 1 (the other gated out) scales instead.
            const std::string note = inaudible_notes(slots_of(voice)).back();
            if (note.find("scaled by") != std::string::npos) {
                EXPECT_TRUE(lerp == 0.9995f || lerp == 0.0004f) << note;
                continue;
            }
            EXPECT_LE(worst, note.find("within one step") != std::string::npos ? 1 : 0)
                << lerp << (stereo ? " stereo" : " mono");
        }
    }
}

TEST(Pcm16, RoundsToNearestSaturatesAndSilencesNaN) {
    const struct {
        double in;
        int16_t out;
        int clipped, not_numbers;
    } cases[] = {
        {0.0, 0, 0, 0},
        {1.0, 32767, 0, 0},  // full scale is one step above the largest value
        {1.5, 32767, 1, 0},
        {-1.0, -32768, 0, 0},
        {-1.0 - 1e-9, -32768, 0, 0},  // rounds to -32768: in range
        {-1.0001, -32768, 1, 0},
        {0.5 / 32768, 0, 0, 0},  // ties to even
        {1.5 / 32768, 2, 0, 0},
        {-2.5 / 32768, -2, 0, 0},
        {1000.0 / 32768, 1000, 0, 0},  // k / 32768 is k
        {std::nan(""), 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        int64_t clipped = 0, not_numbers = 0;
        EXPECT_EQ(to_pcm16(c.in, clipped, not_numbers), c.out);
        EXPECT_EQ(clipped, c.clipped);
        EXPECT_EQ(not_numbers, c.not_numbers);
    }
    for (int k = -32768; k <= 32767; ++k) {
        int64_t clipped = 0, not_numbers = 0;
        ASSERT_EQ(to_pcm16(from_pcm16(static_cast<int16_t>(k)), clipped, not_numbers), k);
    }
}

// The uncounted forms, one value or a block, mono or interleaved, agree with
// the rule on every float that can differ: around each step and each halfway
// point, a few ulps either side, beyond the range, the specials, and a sweep
// of bit patterns.
TEST(Pcm16, UncountedFormsAreTheSameRule) {
    std::vector<float> values;
    for (int k = -32770; k <= 32770; ++k) {
        for (float centre : {static_cast<float>(k) / 32768.0f, (static_cast<float>(k) + 0.5f) / 32768.0f}) {
            float up = centre, down = centre;
            for (int ulp = 0; ulp < 4; ++ulp) {
                values.push_back(up);
                values.push_back(down);
                up = std::nextafter(up, 2.0f);
                down = std::nextafter(down, -2.0f);
            }
        }
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (float x : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                    -std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::max(),
                    std::numeric_limits<float>::lowest(), std::numeric_limits<float>::denorm_min(),
                    -std::numeric_limits<float>::denorm_min(), 1e30f, -1e30f, 300.0f, -300.0f}) {
        values.push_back(x);
    }
    for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 4099) {
        values.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
    }
    int64_t clipped = 0, not_numbers = 0;
    std::vector<int16_t> expected;
    for (float x : values) {
        expected.push_back(to_pcm16(x, clipped, not_numbers));
        ASSERT_EQ(to_pcm16_uncounted(x), expected.back()) << std::hexfloat << x;
    }
    // Blocks of every length up to a few vectors, at every offset, so that
    // the vector steps and the tails both see every value.
    const int count = static_cast<int>(values.size());
    std::vector<int16_t> mono(values.size()), stereo(2 * values.size());
    for (int length : {1, 7, 8, 9, 17, 1000}) {
        for (int at = 0; at + length <= count; at += length) {
            to_pcm16_block(&values[static_cast<size_t>(at)], &mono[static_cast<size_t>(at)], length);
        }
        const int whole = count / length * length;
        for (int i = 0; i < whole; ++i) {
            ASSERT_EQ(mono[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                << "block of " << length << ", " << std::hexfloat << values[static_cast<size_t>(i)];
        }
        // Left the values, right the values reversed.
        for (int at = 0; at + length <= count; at += length) {
            std::vector<float> right(static_cast<size_t>(length));
            for (int i = 0; i < length; ++i) {
                right[static_cast<size_t>(i)] = values[static_cast<size_t>(count - 1 - (at + i))];
            }
            to_pcm16_interleaved(&values[static_cast<size_t>(at)], right.data(),
                                 &stereo[2 * static_cast<size_t>(at)], length);
        }
        for (int i = 0; i < whole; ++i) {
            ASSERT_EQ(stereo[2 * static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << length;
            ASSERT_EQ(stereo[2 * static_cast<size_t>(i) + 1], expected[static_cast<size_t>(count - 1 - i)])
                << length;
        }
    }
}
