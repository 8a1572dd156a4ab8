// Arbitrary sequences of host calls on several sample states: property
// changes with any token and any bits in any slot (null and shared slots
// too), blocks of any length, rate and layout, in place or not, opens and
// closes. Every result must equal the plain implementation's, the states must
// keep their invariants, and nothing outside what a call was given may change.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "eq/eq_state.h"
#include "fuzz/fuzz_input.h"
#include "provider/entries.h"
#include "tolvane.h"
#include "tests/reference/plain_eq.h"

namespace {

// Canary bytes kept on each side of the state memory; block buffers keep the same number of int16
// slots on each side of the destination.
constexpr size_t GUARD = 64;
constexpr unsigned char CANARY = 0xc5;
// Several states share one run, and every state is checked after every call, so a call that writes
// into another state's memory is caught.
constexpr int STATES = 3;
// Upper bound on a block's frames: a non-negative 16-bit draw is taken modulo 2049, giving 0 to
// 2048.
constexpr int32_t MAX_FRAMES = 2048;

[[noreturn]] void fault(const char *what, int index) {
    std::fprintf(stderr, "host calls: %s (state %d)\n", what, index);
    std::abort();
}

// Host memory for one state, between guard bytes.
struct Voice {
    // The state lives at memory + GUARD, aligned to 16, with GUARD canary bytes before and after;
    // state() gives that address to open and to every call.
    alignas(16) unsigned char memory[GUARD + sizeof(EqSampleState) + GUARD];
    unsigned char host_driver[32];
    EqDriverState driver;
    EqSampleState reference;
    int32_t rate = 0;  // the rate of the latest block, or the driver's
    // Set by open_voice; until then check looks only at the guard bytes.
    bool open = false;

    EqSampleState *state() { return reinterpret_cast<EqSampleState *>(memory + GUARD); }

    void check(int index) {
        for (size_t i = 0; i < GUARD; ++i) {
            if (memory[i] != CANARY || memory[GUARD + sizeof(EqSampleState) + i] != CANARY) {
                fault("a guard byte around the state changed", index);
            }
        }
        if (!open) {
            return;
        }
        // Compared byte for byte over the state's full size, so the two implementations must leave
        // identical memory after each call.
        if (std::memcmp(state(), &reference, sizeof reference) != 0) {
            fault("the state differs from the plain implementation's", index);
        }
        const EqSampleState &s = *state();
        // Written as negated comparisons so that a NaN, which fails every comparison, counts as
        // out of range too.
        if (!(s.lerp >= 0.0f && s.lerp <= 1.0f)) {
            fault("lerp left 0..1", index);
        }
        for (const EqBand &b : s.bands) {
            if (!(b.freq >= EQ_FREQ_MIN && b.freq <= EQ_FREQ_MAX) ||
                !(b.q >= EQ_Q_MIN && b.q <= EQ_Q_MAX) ||
                !(b.gain >= EQ_GAIN_MIN && b.gain <= EQ_GAIN_MAX) || b.type < EQ_TYPE_MIN ||
                b.type > EQ_TYPE_MAX || (b.enabled != 0 && b.enabled != 1)) {
                fault("a band parameter left its range", index);
            }
            // The eight floats from x1 onward are read as the band's history, and each must be
            // finite.
            const float *history = b.x1;
            for (int i = 0; i < 8; ++i) {
                if (!std::isfinite(history[i])) {
                    fault("a band's history is not finite", index);
                }
            }
        }
    }
};

// A byte below 200 picks one of the ten listed rates by its remainder, e.g. 13 gives rates[3] =
// 8000; 200 to 255 take a full 32-bit rate. The list includes zero, a negative rate, 1 and the
// largest int32.
int32_t pick_rate(FuzzInput &in) {
    static const int32_t rates[] = {44100, 48000, 22050, 8000, 96000, 32000, 0, -48000, 1, 2147483647};
    const uint8_t r = in.take<uint8_t>();
    return r < 200 ? rates[r % 10] : in.take<int32_t>();
}

// The drawn rate goes into the host's driver record before the driver opens; then the guarded
// state and the reference open with the same driver pointer and `how`.
void open_voice(Voice &v, FuzzInput &in, int index) {
    const int32_t rate = pick_rate(in);
    const uint8_t how = in.take<uint8_t>();
    std::memcpy(v.host_driver + HOST_DRIVER_RATE_OFFSET, &rate, sizeof rate);
    FLT_open_driver(1, 2, 3, v.host_driver, &v.driver);
    // Sometimes no driver record, or one without the host's record.
    EqDriverState *driver = how % 8 == 0 ? nullptr : &v.driver;
    if (how % 8 == 1) {
        v.driver.host_driver = nullptr;
    }
    if (FLTSMP_open_sample(driver, how, v.state()) != v.state()) {
        fault("open did not return its memory", index);
    }
    plain::open(v.reference, driver, how);
    v.rate = rate;
    v.open = true;
}

// A byte below 224 gives token 3 + byte % 31, so 3 to 33; higher bytes take any 32-bit token.
void property(Voice &v, FuzzInput &in, int index) {
    const uint8_t t = in.take<uint8_t>();
    const int32_t token = t < 224 ? 3 + t % 31 : in.take<int32_t>();
    const uint32_t value = in.take<uint32_t>();
    const uint8_t shape = in.take<uint8_t>();
    // The value sits between two fixed patterns, so a write to any slot, or past the intended one,
    // shows as a difference between the two arrays.
    uint32_t ours[3] = {0xa5a5a5a5u, value, 0x5a5a5a5au};
    uint32_t theirs[3] = {0xa5a5a5a5u, value, 0x5a5a5a5au};
    // Bits of `shape`: 1 nulls before, 2 nulls next, 4 points next at word 0 shared with before, 8
    // nulls after, 16 points after at word 1 shared with next. E.g. 0x14 gives before = next =
    // word 0, after = word 1.
    auto call = [&](uint32_t *s, auto &&fn) {
        void *before = shape & 1 ? nullptr : &s[0];
        const void *next = shape & 2 ? nullptr : (shape & 4) ? &s[0] : &s[1];
        void *after = shape & 8 ? nullptr : (shape & 16) ? &s[1] : &s[2];
        return fn(before, next, after);
    };
    const int32_t r1 = call(ours, [&](void *b, const void *n, void *a) {
        return FLTSMP_sample_property(v.state(), token, b, n, a);
    });
    const int32_t r2 = call(theirs, [&](void *b, const void *n, void *a) {
        return plain::property(v.reference, token, b, n, a);
    });
    if (r1 != r2 || std::memcmp(ours, theirs, sizeof ours) != 0) {
        fault("a property call differs from the plain implementation's", index);
    }
}

void block(Voice &v, FuzzInput &in, int index) {
    const int16_t f = in.take<int16_t>();
    // A negative draw gives f % 4, which truncates toward zero to -3..0, so negative frame counts
    // reach the calls while n counts no samples.
    const int32_t frames = f < 0 ? f % 4 : f % (MAX_FRAMES + 1);
    const int32_t rate = in.take<uint8_t>() < 64 ? pick_rate(in) : v.rate;
    v.rate = rate;
    // Half the draws are mono; the rest take a signed byte with its low bit set, so any odd value
    // from -127 to 127 stands for stereo.
    const int32_t stereo = in.take<uint8_t>() < 128 ? 0 : in.take<int8_t>() | 1;
    const bool in_place = in.take<uint8_t>() & 1;
    const size_t n = static_cast<size_t>(frames > 0 ? frames : 0) * (stereo ? 2 : 1);
    // Samples: the input's own bytes, scaled up now and then to saturate.
    std::vector<int16_t> source(n + 2 * GUARD);
    // Each sample is multiplied by 1, 2, 4 or 8 before the cast back to 16 bits.
    const int shift = in.take<uint8_t>() % 4;
    for (size_t i = 0; i < n; ++i) {
        source[GUARD + i] = static_cast<int16_t>(in.take<int16_t>() * (1 << shift));
    }
    // Only `ours` has guards, filled with 0x3c3c and checked after the call; `theirs` holds
    // exactly the n samples compared.
    std::vector<int16_t> ours(n + 2 * GUARD, 0x3c3c), theirs(n, 0);
    if (in_place) {
        std::copy(source.begin() + GUARD, source.begin() + GUARD + static_cast<ptrdiff_t>(n),
                  ours.begin() + GUARD);
        FLTSMP_sample_process(v.state(), ours.data() + GUARD, ours.data() + GUARD, frames, rate, stereo);
    } else {
        FLTSMP_sample_process(v.state(), source.data() + GUARD, ours.data() + GUARD, frames, rate, stereo);
    }
    plain::process(v.reference, source.data() + GUARD, theirs.data(), frames, rate, stereo);
    if (!std::equal(theirs.begin(), theirs.end(), ours.begin() + GUARD)) {
        fault("a block's output differs from the plain implementation's", index);
    }
    for (size_t i = 0; i < GUARD; ++i) {
        if (ours[i] != 0x3c3c || ours[GUARD + n + i] != 0x3c3c) {
            fault("a block wrote outside its destination", index);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    // The states persist between inputs, but each input refills every memory with canary and marks
    // all closed, so each run starts alike.
    static Voice voices[STATES];
    for (Voice &v : voices) {
        std::memset(v.memory, CANARY, sizeof v.memory);
        v.open = false;
    }
    for (int op = 0; op < 200 && !in.empty(); ++op) {
        const uint8_t what = in.take<uint8_t>();
        // The high nibble picks the state modulo 3, e.g. 0x57 picks 2; the low nibble picks the
        // call: 0 opens, 1-7 set a property, 8-14 process a block, 15 closes. A closed state is
        // opened first.
        const int index = (what >> 4) % STATES;
        Voice &v = voices[index];
        if (!v.open || what % 16 == 0) {
            open_voice(v, in, index);
        } else if (what % 16 < 8) {
            property(v, in, index);
        } else if (what % 16 < 15) {
            block(v, in, index);
        } else if (FLT_close_driver(v.state()) != 0) {
            fault("close returned non-zero", index);
        }
        for (int i = 0; i < STATES; ++i) {
            voices[i].check(i);
        }
    }
    return 0;
}
