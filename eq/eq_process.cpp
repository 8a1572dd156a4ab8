// Block processing: both presets' bands over 16-bit PCM, crossfaded by lerp.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "eq/eq_block.h"
#include "eq/eq_dispatch.h"
#include "eq/eq_entries.h"
#include "eq/eq_fp.h"
#include "eq/eq_process.h"
#include "eq/eq_state.h"
#include "tolvane.h"

#if EQ_X86
#include <emmintrin.h>
#endif

namespace {

inline float to_float(double x) { return static_cast<float>(x); }

// Runs one value of one channel through the three bands of a preset (the first
// of three consecutive bands), weighted; a weight below the gate returns 0 and
// leaves the preset untouched. Local, so that even the 32-bit build returns
// its float in an SSE register: the x87 unit takes no part in processing.
float eq_preset_value(EqBand *preset, int channel, float weight, float input) {
    if (!eq_preset_runs(weight)) {
        return 0.0f;
    }
    // The histories hold weighted values: the weight scales the first band's input.
    float v = to_float(static_cast<double>(weight) * static_cast<double>(input));
    for (int k = 0; k < EQ_BANDS_PER_PRESET; ++k) {
        EqBand &band = preset[k];
        if (band.enabled == 0) {
            continue;
        }
        const int c = channel;
        // Summed in double in exactly this order and rounded once: every product
        // of two floats is exact, so only the order of the sums can change the
        // rounded result.
        double y = static_cast<double>(band.b0) * v + static_cast<double>(band.b1) * band.x1[c];
        y = y + static_cast<double>(band.b2) * band.x2[c];
        y = y - static_cast<double>(band.a1) * band.y1[c];
        y = y - static_cast<double>(band.a2) * band.y2[c];
        const float out = to_float(y);
        band.x2[c] = band.x1[c];
        band.x1[c] = v;
        band.y2[c] = band.y1[c];
        band.y1[c] = out;
        v = out;
    }
    return v;
}

// Saturates, and makes a result that is not a number silence; a value within
// range goes to `convert`. Saturating before rounding gives what rounding then
// saturating gives: rounding is monotonic and the bounds are integers.
template <class Convert>
inline int16_t to_pcm(float value, Convert convert) {
    if (value > 32767.0f) {
        return 32767;
    }
    if (value < -32768.0f) {
        return -32768;
    }
    if (value != value) {
        return 0;
    }
    return static_cast<int16_t>(convert(value));
}

}  // namespace

int16_t eq_to_pcm_truncate(float value) {
    return to_pcm(value, [](float v) { return static_cast<int32_t>(v); });
}

int16_t eq_to_pcm_round(float value) {
    return to_pcm(value, [](float v) {
#if EQ_X86
        // Nearest, ties to even, under the host's rounding mode (cvtss2si).
        return _mm_cvtss_si32(_mm_set_ss(v));
#else
        // The same under the current rounding mode (frintx on ARM), then exact.
        return static_cast<int32_t>(__builtin_rintf(v));
#endif
    });
}

void eq_process_scalar(EqSampleState &work, const int16_t *source, int16_t *destination,
                       int32_t frames, bool stereo) {
    const EqWeights weights = eq_preset_weights(work.lerp);
    const float w0 = weights.preset[0];
    const float w1 = weights.preset[1];
    EqBand *preset0 = &work.bands[0];
    EqBand *preset1 = &work.bands[EQ_BANDS_PER_PRESET];

    auto mix = [&](int channel, int16_t sample) {
        const float x = sample;
        const float p1 = eq_preset_value(preset1, channel, w1, x);
        const float p0 = eq_preset_value(preset0, channel, w0, x);
        return to_float(static_cast<double>(p0) + static_cast<double>(p1));
    };

    if (stereo) {
        for (int32_t i = 0; i < frames; ++i) {
            // Both values are read before either is written: in place is safe.
            const int16_t left = source[2 * static_cast<ptrdiff_t>(i)];
            const int16_t right = source[2 * static_cast<ptrdiff_t>(i) + 1];
            const float out_left = mix(0, left);
            const float out_right = mix(1, right);
            destination[2 * static_cast<ptrdiff_t>(i)] = eq_to_pcm_round(out_left);
            destination[2 * static_cast<ptrdiff_t>(i) + 1] = eq_to_pcm_round(out_right);
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            destination[i] = eq_to_pcm_truncate(mix(0, source[i]));
        }
    }
}

namespace {

#if EQ_X86
// The state is copied in and out with plain vector moves. For a record of
// this size the compiler would otherwise emit `rep movs`, whose start-up can
// cost more than a short block's filtering.
void copy_state(void *to, const void *from) {
    auto *d = static_cast<unsigned char *>(to);
    const auto *s = static_cast<const unsigned char *>(from);
    constexpr size_t WHOLE = sizeof(EqSampleState) / 16 * 16;
#pragma GCC unroll 32
    for (size_t i = 0; i < WHOLE; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    }
    if constexpr (WHOLE < sizeof(EqSampleState)) {
        std::memcpy(d + WHOLE, s + WHOLE, sizeof(EqSampleState) - WHOLE);
    }
}
#else
void copy_state(void *to, const void *from) { std::memcpy(to, from, sizeof(EqSampleState)); }
#endif

// The rate as the bands see it, converted under round to nearest whatever the
// host's mode, so that which rate they are designed for cannot depend on it.
__attribute__((noinline)) bool rate_changed(EqSampleState &work, int32_t rate) {
    const float r = static_cast<float>(rate);
    if (work.rate == r) {
        return false;
    }
    work.rate = r;
    return true;
}

// A new rate redesigns all six bands.
__attribute__((noinline)) void redesign(EqSampleState &work) {
    for (EqBand &band : work.bands) {
        eq_design_band(&band, work.rate);
    }
}

bool overlap_partly(const int16_t *source, const int16_t *destination, size_t values) {
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    const uintptr_t d = reinterpret_cast<uintptr_t>(destination);
    const uintptr_t bytes = values * sizeof(int16_t);
    return s != d && s < d + bytes && d < s + bytes;
}

// The kernels, unless the path is the scalar one. The buffers are the same or
// apart: the entry has made partly overlapping ones an in-place block.
__attribute__((noinline)) void process_frames(EqPath path, EqSampleState &work,
                                              const int16_t *source, int16_t *destination,
                                              int32_t frames, bool stereo, bool rounds_down) {
#if EQ_HAS_KERNELS
    if (path != EQ_PATH_SCALAR) {
        eq_process_kernels(path, work, source, destination, frames, stereo, rounds_down);
        return;
    }
#else
    (void)path;
    (void)rounds_down;
#endif
    eq_process_scalar(work, source, destination, frames, stereo);
}

}  // namespace

void eq_sample_process_on(EqPath path, void *state_memory, const int16_t *source,
                          int16_t *destination, int32_t frames, int32_t rate, int32_t stereo) {
    // A host's null address is a fault of its own, but never a crash: without
    // a state there is nothing to do, and without a buffer no frame.
    if (state_memory == nullptr) {
        return;
    }
    if (source == nullptr || destination == nullptr) {
        frames = 0;
    }
    // The host's floating-point state may neither change a bit of the result
    // nor be changed: the rate check and a redesign run in the fixed
    // environment, the frames in the host's rounding mode alone.
    EqFpScope fp(EQ_FP_EXACT);

    // The block works on a copy taken at its start and writes it back once at
    // its end: a property change made on the same state meanwhile is lost.
    EqSampleState work;
    copy_state(&work, state_memory);
    if (rate_changed(work, rate)) {
        fp.enter(EQ_FP_DESIGN);
        redesign(work);
    }
    if (frames > 0) {
        // The block is read whole before it is written, whatever the buffers'
        // overlap: partly overlapping ones become an in-place block, the input
        // moved to where the output goes (memmove writes only the destination).
        // Here, where the frame is already made, other blocks pay one comparison.
        const size_t values = static_cast<size_t>(frames) * (stereo != 0 ? 2 : 1);
        if (overlap_partly(source, destination, values)) {
            std::memmove(destination, source, values * sizeof(int16_t));
            source = destination;
        }
        fp.enter(EQ_FP_PROCESS);
        process_frames(path, work, source, destination, frames, stereo != 0, fp.rounds_down());
    }
    copy_state(state_memory, &work);
}

extern "C" void TOLVANE_CALL FLTSMP_sample_process(void *state_memory, const int16_t *source,
                                                   int16_t *destination, int32_t frames,
                                                   int32_t rate, int32_t stereo) {
#if EQ_HAS_KERNELS
    const EqPath path = eq_path_chosen();
#else
    const EqPath path = EQ_PATH_SCALAR;
#endif
    eq_sample_process_on(path, state_memory, source, destination, frames, rate, stereo);
}
