// The 16-bit rule: how a normalised sample (full scale at +-1.0, as float
// audio files and hosts carry it) becomes the 16-bit PCM the engine takes.
#pragma once

#include <cmath>
#include <cstdint>

namespace tolvane::settings {

// Rounded to nearest, ties to even, and saturated; not a number is silence.
// Counts a sample beyond full scale in `clipped` and one that is not a number
// in `not_numbers`. Computed in the default rounding mode.
inline int16_t to_pcm16(double normalised, int64_t &clipped, int64_t &not_numbers) {
    if (normalised != normalised) {
        ++not_numbers;
        return 0;
    }
    // Exact: a power of two.
    const double scaled = std::nearbyint(normalised * 32768.0);
    if (scaled > 32767.0 || scaled < -32768.0) {
        // +1.0 exactly is full scale, one step above the largest 16-bit value.
        clipped += normalised > 1.0 || normalised < -1.0;
        return scaled > 0.0 ? 32767 : -32768;
    }
    return static_cast<int16_t>(scaled);
}

// A 16-bit value as a normalised sample: k / 32768, exact.
inline float from_pcm16(int16_t value) { return static_cast<float>(value) * (1.0f / 32768.0f); }

}  // namespace tolvane::settings
