// The per-sample equaliser state, in memory that the host supplies.
#pragma once

#include <cstdint>

#include "eq/eq_band.h"
#include "eq/eq_driver.h"

inline constexpr int EQ_PRESETS = 2;
inline constexpr int EQ_BANDS_PER_PRESET = 3;
inline constexpr int EQ_BANDS = EQ_PRESETS * EQ_BANDS_PER_PRESET;

// Band b of preset p is bands[3*p + b]. Preset 0 is weighted by lerp and
// preset 1 by 1 - lerp; the output is their sum.
struct EqSampleState {
    uintptr_t sample;       // the host's sample handle, stored unread
    EqDriverState *driver;  // the driver record the state was opened with
    float rate;             // Hz; the rate all six bands were last designed for
    float lerp;             // 0 .. 1: preset 0's weight, preset 1's is 1 - lerp
    EqBand bands[EQ_BANDS];
};

// Lerp's range, held by the property entry as the bands' ranges are.
inline constexpr float EQ_LERP_MIN = 0.0f, EQ_LERP_MAX = 1.0f;

// A preset weighted below this does not run at all: its history stays frozen.
inline constexpr float EQ_GATE = 0.001f;

// The presets' weights for a lerp: preset 0's is lerp itself, preset 1's is
// 1 - lerp rounded to float. Every reader of the weights takes them from here.
struct EqWeights {
    float preset[EQ_PRESETS];
};
inline EqWeights eq_preset_weights(float lerp) {
    return {{lerp, static_cast<float>(1.0 - static_cast<double>(lerp))}};
}
// Whether a preset of that weight runs: one that is not a number does.
inline bool eq_preset_runs(float weight) { return !(weight < EQ_GATE); }

// What a fresh state holds: Lerp 1 (preset 0 alone), and every band off, a
// low-pass at 20 kHz with Q 1 and 1 dB (the gain read only by shelves and peaking).
inline constexpr float EQ_DEFAULT_LERP = 1.0f;
inline constexpr float EQ_DEFAULT_FREQ = 20000.0f, EQ_DEFAULT_Q = 1.0f, EQ_DEFAULT_GAIN = 1.0f;
inline constexpr int32_t EQ_DEFAULT_TYPE = EQ_LOWPASS, EQ_DEFAULT_ENABLED = 0;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(EqSampleState) == 448, "the host's 32-bit layout");
#elif UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(EqSampleState) == 456, "every 64-bit build's layout, x86-64 and ARM alike");
#endif

// Sets the defaults of a freshly zeroed state whose driver is set, and designs
// every band at the driver's rate.
void eq_init_sample_state(EqSampleState *state);

// FLTSMP_open_sample's work on memory that is there: the state zeroed, its
// driver (which may be null) and sample stored, its defaults set.
EqSampleState *eq_open_sample(void *driver, uintptr_t sample, void *memory);
