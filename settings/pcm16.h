// The 16-bit rule: how a normalised sample (full scale at +-1.0, as float
// audio files and hosts carry it) becomes the 16-bit PCM the engine takes.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The same rule for a float, without the counts, in a form the compiler
// vectorises (a plugin converts every sample a host sends): not a number
// becomes 0, then the range is clamped, which changes nothing, since a value
// beyond it rounds to its end either way; then adding and taking away
// 1.5 * 2^23 rounds to nearest, ties to even, as nearbyint does in the
// default rounding mode. x * 32768 is exact in float. Equal to to_pcm16 for
// every float.
inline int16_t to_pcm16_uncounted(float normalised) {
    float scaled = normalised * 32768.0f;
    scaled = scaled == scaled ? scaled : 0.0f;
    scaled = scaled < 32767.0f ? scaled : 32767.0f;
    scaled = scaled > -32768.0f ? scaled : -32768.0f;
    constexpr float ROUNDER = 12582912.0f;
    const float rounded = (scaled + ROUNDER) - ROUNDER;
    return static_cast<int16_t>(static_cast<int32_t>(rounded));
}

#if defined(__SSE2__)
// Four values by the rule: the same steps as to_pcm16_uncounted, the
// rounding the conversion's own (to nearest, ties to even, in the default
// rounding mode).
inline __m128i to_pcm16_x4(__m128 normalised) {
    __m128 scaled = _mm_mul_ps(normalised, _mm_set1_ps(32768.0f));
    scaled = _mm_and_ps(scaled, _mm_cmpeq_ps(scaled, scaled));  // not a number: 0
    scaled = _mm_min_ps(scaled, _mm_set1_ps(32767.0f));
    scaled = _mm_max_ps(scaled, _mm_set1_ps(-32768.0f));
    return _mm_cvtps_epi32(scaled);
}
#endif

// A channel of floats as 16-bit values by the rule, uncounted.
inline void to_pcm16_block(const float *normalised, int16_t *pcm, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i low = to_pcm16_x4(_mm_loadu_ps(normalised + i));
        const __m128i high = to_pcm16_x4(_mm_loadu_ps(normalised + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + i), _mm_packs_epi32(low, high));
    }
#endif
    for (; i < count; ++i) {
        pcm[i] = to_pcm16_uncounted(normalised[i]);
    }
}

// Two channels of floats as interleaved 16-bit frames by the rule, uncounted.
inline void to_pcm16_interleaved(const float *left, const float *right, int16_t *pcm, int frames) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= frames; i += 8) {
        const __m128i l = _mm_packs_epi32(to_pcm16_x4(_mm_loadu_ps(left + i)),
                                          to_pcm16_x4(_mm_loadu_ps(left + i + 4)));
        const __m128i r = _mm_packs_epi32(to_pcm16_x4(_mm_loadu_ps(right + i)),
                                          to_pcm16_x4(_mm_loadu_ps(right + i + 4)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + 2 * i), _mm_unpacklo_epi16(l, r));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + 2 * i + 8), _mm_unpackhi_epi16(l, r));
    }
#endif
    for (; i < frames; ++i) {
        pcm[2 * i] = to_pcm16_uncounted(left[i]);
        pcm[2 * i + 1] = to_pcm16_uncounted(right[i]);
    }
}

// A 16-bit value as a normalised sample: k / 32768, exact.
inline float from_pcm16(int16_t value) { return static_cast<float>(value) * (1.0f / 32768.0f); }

}  // namespace tolvane::settings
