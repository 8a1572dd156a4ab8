// The 31 sample properties through the loaded provider: where each token
// lands, clamping, the change test and what a change redesigns.
#include <climits>
#include <cmath>

#include "tests/engine_fixture.h"
#include "tests/reference/plain_eq.h"

using namespace engine_test;

namespace {

// Maps a property token to its field. Token 3 is lerp, and tokens 4 to 33 are six bands of five
// fields each. The band is (token - 4) / 5 and the field is (token - 4) % 5, in the order freq, q,
// gain, type, enabled. For example, token 33 gives band 5, field 4, which is enabled.
void *field_of(EqSampleState &state, int32_t token) {
    if (token == TOKEN_LERP) {
        return &state.lerp;
    }
    EqBand &band = state.bands[(token - 4) / 5];
    void *fields[5] = {&band.freq, &band.q, &band.gain, &band.type, &band.enabled};
    return fields[(token - 4) % 5];
}

// Redesigned: the history is cleared and the coefficients are the design at
// the state's rate.
bool redesigned(const EqBand &band, float rate) {
    // Designs a copy at the given rate and compares the whole band byte by byte. Settings,
    // coefficients and history must all match what the design leaves behind.
    EqBand want = band;
    plain::design(want, rate);
    return same_bytes(&want, &band, sizeof band);
}

TEST(Property, TokensOutsideThreeToThirtyThreeAreRefused) {
    Voice voice;
    // The tokens sit just outside both ends of 3 to 33 and at the int32 extremes, and each one
    // must return 0.
    for (int32_t token : {0, 1, 2, 34, -1, -100, INT_MIN, INT_MAX}) {
        const EqSampleState before = voice.st();
        // These are sentinel values. slots[1] is the new value, which is only read, so only the
        // before and after slots are checked.
        int32_t slots[3] = {11, 22, 33};
        EXPECT_EQ(fn().sample_property(voice.state(), token, &slots[0], &slots[1], &slots[2]), 0)
            << token;
        EXPECT_EQ(slots[0], 11);
        EXPECT_EQ(slots[2], 33);
        // The whole state is compared, so a refused token may not store, redesign or clear
        // anything.
        EXPECT_TRUE(same_bytes(&before, &voice.st(), sizeof before)) << token;
    }
}

// Without a state there is nothing to read or set: refused as an unknown
// token is, every slot left as it was, whatever the token.
TEST(Property, ANullStateIsRefusedAndNoSlotWritten) {
    // The list mixes valid tokens, including the first and last band tokens and lerp, with refused
    // ones. A null state is refused either way.
    for (int32_t token : {TOKEN_LERP, TOKEN_BAND(0, 0, PARAM_FREQ), TOKEN_BAND(1, 2, PARAM_ENABLE),
                          TOKEN_BAND_LAST, 0, 34, -1}) {
        int32_t slots[3] = {11, 22, 33};
        EXPECT_EQ(fn().sample_property(nullptr, token, &slots[0], &slots[1], &slots[2]), 0)
            << token;
        // The same check with null before and after slots.
        EXPECT_EQ(fn().sample_property(nullptr, token, nullptr, &slots[1], nullptr), 0) << token;
        EXPECT_EQ(slots[0], 11) << token;
        EXPECT_EQ(slots[1], 22) << token;
        EXPECT_EQ(slots[2], 33) << token;
    }
}

TEST(Property, EveryTokenReachesItsOwnField) {
    for (int32_t token = 3; token <= 33; ++token) {
        Voice voice;
        EqSampleState before = voice.st();
        // Type and enable are int32, while lerp, freq, q and gain are floats. Each new value lies
        // inside the ranges shown in ClampingAndTheChangeTest, so no clamping takes place here.
        const bool is_int = token > 3 && (token - 4) % 5 >= PARAM_TYPE;
        const float new_float = token == 3 ? 0.25f : (token - 4) % 5 == PARAM_GAIN ? -3.0f : 50.0f;
        const int32_t new_int = 3;  // a type, or a true Enable
        const void *slot = is_int ? static_cast<const void *>(&new_int) : &new_float;
        int32_t got_before = 0, got_after = 0;
        // The before and after slots get the raw 4 bytes of the field, so one byte comparison
        // serves both floats and ints.
        EXPECT_EQ(fn().sample_property(voice.state(), token, &got_before, slot, &got_after), 1);
        EXPECT_TRUE(same_bytes(&got_before, field_of(before, token), 4))
            << token;
        EXPECT_TRUE(same_bytes(&got_after, field_of(voice.st(), token), 4)) << token;
        // Only the addressed field and, for a redesign, its own band changed.
        EqSampleState expected = before;
        // Enable stores 1 for any nonzero value given, as TypeAndEnableAreIntegers shows with 5
        // and -1. Type 3 is stored as given.
        const int32_t stored = is_int && (token - 4) % 5 == PARAM_ENABLE ? 1 : new_int;
        std::memcpy(field_of(expected, token), is_int ? static_cast<const void *>(&stored) : slot,
                    4);
        // A change to freq, q, gain or type redesigns its band at the state's rate. Changes to
        // enable and lerp do not.
        if (token > 3 && (token - 4) % 5 <= PARAM_TYPE) {
            plain::design(expected.bands[(token - 4) / 5], expected.rate);
        }
        EXPECT_TRUE(same_bytes(&expected, &voice.st(), sizeof expected)) << "token " << token;
    }
}

TEST(Property, ClampingAndTheChangeTest) {
    // The lowest value Q is clamped to.
    const float q_floor = 0.01f;
    struct Case {
        int32_t token;  // preset 1, band 2 unless Lerp
        float initial, given, stored;
        bool redesign;
    } cases[] = {
        {TOKEN_LERP, 0.5f, 1.5f, 1.0f, false},
        {TOKEN_LERP, 0.5f, -0.25f, 0.0f, false},
        {TOKEN_LERP, 0.5f, 0.0f, 0.0f, false},
        {TOKEN_LERP, 0.5f, 1.0f, 1.0f, false},
        {TOKEN_LERP, 0.5f, NAN, 0.5f, false},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, 25000, 20000, true},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, -5, 0, true},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, 20000, 20000, true},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 20000, 25000, 20000, false},  // equal after the clamp
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, 1000, 1000, false},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, INFINITY, 20000, true},
        {TOKEN_BAND(1, 2, PARAM_FREQ), 1000, NAN, 1000, false},
        {TOKEN_BAND(1, 2, PARAM_Q), 1, 0, q_floor, true},
        {TOKEN_BAND(1, 2, PARAM_Q), q_floor, q_floor, q_floor, false},
        {TOKEN_BAND(1, 2, PARAM_Q), 1, 250, 100, true},
        {TOKEN_BAND(1, 2, PARAM_Q), 1, -INFINITY, q_floor, true},
        {TOKEN_BAND(1, 2, PARAM_Q), 1, NAN, 1, false},
        {TOKEN_BAND(1, 2, PARAM_GAIN), 1, 45, 30, true},
        {TOKEN_BAND(1, 2, PARAM_GAIN), 1, -45, -30, true},
        {TOKEN_BAND(1, 2, PARAM_GAIN), 30, 45, 30, false},
        {TOKEN_BAND(1, 2, PARAM_GAIN), 1, NAN, 1, false},
    };
    for (const Case &c : cases) {
        Voice voice;
        voice.set_int(TOKEN_BAND(1, 2, PARAM_TYPE), EQ_PEAKING);
        // The initial value goes through the property itself, and the band is made a peaking band
        // first. The starting point is then a stored, designed state.
        voice.set_float(c.token, c.initial);
        // History is filled after the setup so that a redesign shows as a cleared history.
        fill_history(voice.band(1, 2), 5);
        const EqBand band_before = voice.band(1, 2);
        float before = -1, after = -1;
        // The given value is passed by address, and the before and after slots receive floats.
        EXPECT_EQ(fn().sample_property(voice.state(), c.token, &before, &c.given, &after), 1);
        SCOPED_TRACE(testing::Message() << "token " << c.token << " from " << c.initial
                                        << " given " << c.given);
        EXPECT_EQ(before, c.initial);
        // Bit patterns are compared so that the sign of zero counts. A lerp of -0.25 must store
        // +0.0. A NaN given keeps the old value, as in lerp 0.5 staying 0.5.
        EXPECT_EQ(std::bit_cast<uint32_t>(after), std::bit_cast<uint32_t>(c.stored));
        EXPECT_EQ(std::bit_cast<uint32_t>(*static_cast<float *>(field_of(voice.st(), c.token))),
                  std::bit_cast<uint32_t>(c.stored));
        if (c.redesign) {
            EXPECT_TRUE(redesigned(voice.band(1, 2), voice.st().rate));
        } else {
            // Everything from b0 to the end of the band must be byte-identical when no redesign
            // happens.
            EXPECT_TRUE(same_bytes(&band_before.b0, &voice.band(1, 2).b0,
                                   sizeof(EqBand) - offsetof(EqBand, b0)))
                << "coefficients and history untouched";
        }
    }
}

TEST(Property, TypeAndEnableAreIntegers) {
    struct Case {
        int32_t param, initial, given, stored;
        bool redesign;
    } cases[] = {
        {PARAM_TYPE, EQ_LOWPASS, 7, EQ_PEAKING, true},
        {PARAM_TYPE, EQ_PEAKING, -1, EQ_LOWPASS, true},
        {PARAM_TYPE, EQ_PEAKING, INT_MIN, EQ_LOWPASS, true},
        {PARAM_TYPE, EQ_HIGHSHELF, EQ_HIGHSHELF, EQ_HIGHSHELF, false},
        {PARAM_TYPE, EQ_PEAKING, 99, EQ_PEAKING, false},
        {PARAM_ENABLE, 0, 5, 1, false},
        {PARAM_ENABLE, 1, 0, 0, false},
        {PARAM_ENABLE, 0, -1, 1, false},
        {PARAM_ENABLE, 1, INT_MIN, 1, false},
    };
    // Per these cases, type 7 stores EQ_PEAKING, negative types store EQ_LOWPASS, and 99 leaves
    // the old type. Enable stores 1 for any nonzero value, and in these cases it never redesigns.
    for (const Case &c : cases) {
        Voice voice;
        // This addresses preset 0, band 1.
        const int32_t token = TOKEN_BAND(0, 1, c.param);
        voice.set_int(token, c.initial);
        fill_history(voice.band(0, 1), 2);
        const EqBand band_before = voice.band(0, 1);
        // The sentinels show that both slots are written.
        int32_t before = -7, after = -7;
        EXPECT_EQ(fn().sample_property(voice.state(), token, &before, &c.given, &after), 1);
        SCOPED_TRACE(testing::Message() << "param " << c.param << " from " << c.initial
                                        << " given " << c.given);
        EXPECT_EQ(before, c.initial);
        EXPECT_EQ(after, c.stored);
        if (c.redesign) {
            EXPECT_TRUE(redesigned(voice.band(0, 1), voice.st().rate));
        } else {
            EXPECT_TRUE(same_bytes(&band_before.b0, &voice.band(0, 1).b0,
                                   sizeof(EqBand) - offsetof(EqBand, b0)));
        }
    }
}

TEST(Property, ARedesignTouchesOnlyItsOwnBand) {
    Voice voice;
    // Each band gets a different history, so a change to any band is visible.
    for (int i = 0; i < 6; ++i) {
        fill_history(voice.st().bands[i], float(i));
    }
    const EqSampleState before = voice.st();
    // Preset 0, band 2 is bands[2], so only index 2 may differ.
    voice.set_float(TOKEN_BAND(0, 2, PARAM_FREQ), 440.0f);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(same_bytes(&before.bands[i], &voice.st().bands[i], sizeof(EqBand)), i != 2) << i;
    }
    EXPECT_TRUE(history_is_zero(voice.st().bands[2]));
}

TEST(Property, NullSlotsAndSharedSlots) {
    Voice voice;
    fill_history(voice.band(0, 0), 1);
    const EqSampleState before = voice.st();
    for (int32_t token : {3, 4, 7, 8, 33}) {
        // With all slots null, nothing is read or stored, yet the call still counts as accepted.
        EXPECT_EQ(fn().sample_property(voice.state(), token, nullptr, nullptr, nullptr), 1);
        // before and new_value in one slot: the old value is read back as new.
        float slot = 123.0f;
        EXPECT_EQ(fn().sample_property(voice.state(), token, &slot, &slot, nullptr), 1);
    }
    // Each shared-slot call stored back the current value. That holds for the type token too,
    // whose float 123 is overwritten by the old int first. As a result nothing changed or was
    // redesigned, and band 0 kept its history.
    EXPECT_TRUE(same_bytes(&before, &voice.st(), sizeof before));
    // A new value with no before or after slot is still stored.
    const float freq = 250.0f;
    // Token 4 is preset 0, band 0, freq.
    EXPECT_EQ(fn().sample_property(voice.state(), 4, nullptr, &freq, nullptr), 1);
    EXPECT_EQ(voice.band(0, 0).freq, 250.0f);
}

// A change after a block at another rate than the driver's is designed for the
// rate the bands run at, not the driver's.
TEST(Property, RedesignUsesTheRateTheBandsRunAt) {
    Voice voice(48000);
    const int16_t in[2] = {0, 0};
    int16_t out[2];
    // A one-frame block at 32000 moves the state's rate away from the driver's 48000.
    voice.process(in, out, 1, 32000, true);
    // Only the driver's rate changes here. No block runs at 96000, so the state's rate stays
    // 32000.
    voice.host_driver().set_rate(96000);
    voice.set_int(TOKEN_BAND(0, 0, PARAM_TYPE), EQ_PEAKING);
    voice.set_float(TOKEN_BAND(0, 0, PARAM_FREQ), 1000.0f);
    // The redesign must match a design at 32000 Hz, not at the driver's 96000 Hz.
    EXPECT_TRUE(redesigned(voice.band(0, 0), 32000.0f));
    EXPECT_EQ(voice.st().rate, 32000.0f);
}

}  // namespace
