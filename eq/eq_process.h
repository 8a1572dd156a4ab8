// Block processing's shared pieces: the PCM conversions and the frame-by-frame
// loop, which the kernels' driver falls back on.
#pragma once

#include <cstdint>

#include "eq/eq_state.h"

// A channel's result as 16-bit PCM. Mono truncates toward zero; stereo rounds
// to nearest. Both saturate, and a result that is not a number becomes 0.
int16_t eq_to_pcm_truncate(float value);
int16_t eq_to_pcm_round(float value);

// The frames one by one, each value through eq_preset_value: the scalar path,
// the reference every kernel equals. Source and destination may overlap in
// any way.
void eq_process_scalar(EqSampleState &work, const int16_t *source, int16_t *destination,
                       int32_t frames, bool stereo);
