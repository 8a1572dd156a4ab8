// The kernels' driver: a block is planned once, split into pieces, its
// silent tail found, and handed to the path's kernel, or frame by frame where
// the kernels cannot take it.
#include "eq/eq_dispatch.h"

#if EQ_X86
#include <emmintrin.h>
#else
#include <arm_neon.h>
#endif

#include <cstddef>
#include <cstring>

#include "eq/eq_block.h"
#include "eq/eq_process.h"

namespace {

// The presets that run and their enabled bands, the preset with more bands
// first. A preset runs unless its weight is below the gate (so a weight that
// is not a number runs, as in eq_preset_value). At least one always runs: the
// weight of preset 1 is below the gate only when that of preset 0 is above
// 0.999.
EqBlock plan(EqSampleState &work, const int16_t *source, int16_t *destination, int32_t frames,
             bool stereo) {
    EqBlock block{source, destination, frames, frames, stereo, 0, {}};
    const EqWeights weights = eq_preset_weights(work.lerp);
    for (int p = 0; p < EQ_PRESETS; ++p) {
        if (!eq_preset_runs(weights.preset[p])) {
            continue;
        }
        EqChain &chain = block.chain[block.chains++];
        chain.weight = weights.preset[p];
        chain.stages = 0;
        for (int k = 0; k < EQ_BANDS_PER_PRESET; ++k) {
            EqBand &band = work.bands[EQ_BANDS_PER_PRESET * p + k];
            if (band.enabled != 0) {
                chain.band[chain.stages++] = &band;
            }
        }
    }
    if (block.chains == 2 && block.chain[1].stages > block.chain[0].stages) {
        const EqChain first = block.chain[0];
        block.chain[0] = block.chain[1];
        block.chain[1] = first;
    }
    return block;
}

void call_kernel(EqPath path, const EqBlock &block) {
#if EQ_X86
    switch (path) {
    case EQ_PATH_AVX512: eq_block_avx512(block); break;
    case EQ_PATH_AVX2: eq_block_avx2(block); break;
    default: eq_block_sse2(block); break;
    }
#else
    (void)path;
    eq_block_neon(block);
#endif
}

// Longer blocks run in pieces of this many frames, which keeps every index
// within 32 bits; a piece boundary changes nothing in the result.
constexpr int32_t EQ_PIECE = 1 << 16;

// The frames at the end of the block whose every value is zero (why they
// matter: eq_cascade.inc, "whole blocks"). A silent block is read whole, so
// 32 values at a time while it lasts.
int32_t silent_tail(const int16_t *source, int32_t frames, int channels) {
    int64_t values = static_cast<int64_t>(frames) * channels;
#if EQ_X86
    const __m128i zero = _mm_setzero_si128();
    auto load = [source](int64_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + at));
    };
    auto zeros = [&](__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) == 0xffff; };
    auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
#else
    auto load = [source](int64_t at) { return vld1q_s16(source + at); };
    auto zeros = [](int16x8_t v) { return vmaxvq_u16(vreinterpretq_u16_s16(v)) == 0; };
    auto either = [](int16x8_t a, int16x8_t b) { return vorrq_s16(a, b); };
#endif
    while (values >= 32) {
        if (!zeros(either(either(load(values - 8), load(values - 16)),
                          either(load(values - 24), load(values - 32))))) {
            break;
        }
        values -= 32;
    }
    while (values >= 8) {
        if (!zeros(load(values - 8))) {
            break;
        }
        values -= 8;
    }
    while (values > 0 && source[values - 1] == 0) {
        --values;
    }
    return frames - static_cast<int32_t>((values + channels - 1) / channels);
}

// Whether the kernels take the block. They fill and drain a pipeline of a few
// frames, so a shorter block goes frame by frame; and a chain of fewer than
// three bands runs pass-through stages (eq_cascade.inc), exact in every
// rounding mode but toward minus infinity.
bool kernels_take(const EqBlock &block, bool rounds_down) {
    if (block.frames < EQ_KERNEL_MIN_FRAMES) {
        return false;
    }
    if (!rounds_down) {
        return true;
    }
    for (int c = 0; c < block.chains; ++c) {
        if (block.chain[c].stages < EQ_BANDS_PER_PRESET) {
            return false;
        }
    }
    return true;
}

}  // namespace

void eq_process_kernels(EqPath path, EqSampleState &work, const int16_t *source,
                        int16_t *destination, int32_t frames, bool stereo, bool rounds_down) {
    const int channels = stereo ? 2 : 1;
    // Only a tail that is all zeros is looked through for a cycle.
    const int32_t silent_from = frames - silent_tail(source, frames, channels);
    for (int32_t done = 0; done < frames; done += EQ_PIECE) {
        const int32_t piece = frames - done < EQ_PIECE ? frames - done : EQ_PIECE;
        const size_t offset = static_cast<size_t>(done) * channels;
        EqBlock block = plan(work, source + offset, destination + offset, piece, stereo);
        const int32_t silent_in_piece = silent_from - done;
        block.silent_from = silent_in_piece < 0 ? 0 : silent_in_piece < piece ? silent_in_piece : piece;
        if (block.chains == 1 && block.chain[0].stages == 0 && block.chain[0].weight == 1.0f) {
            // One preset at full weight with every band disabled: each value
            // passes unchanged, so the block is a copy (or nothing, in place).
            if (source != destination) {
                std::memcpy(destination + offset, source + offset,
                            static_cast<size_t>(piece) * channels * sizeof(int16_t));
            }
            continue;
        }
        if (kernels_take(block, rounds_down)) {
            call_kernel(path, block);
        } else {
            eq_process_scalar(work, source + offset, destination + offset, piece, stereo);
        }
    }
}
