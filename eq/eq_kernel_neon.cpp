// Block kernels for 64-bit ARM's Advanced SIMD, which every such processor has.
#include <arm_neon.h>

#include <cstring>
#include <type_traits>

#include "eq/eq_block.h"

namespace {

// Left and right in the two lanes of a double vector. Products and sums stay
// separate instructions (the build never contracts them): fused or not, a
// product of two singles is exact in double and the result would be the
// same, but the code then says what it computes.
struct Neon {
    using V = float64x2_t;
    static V zero() { return vdupq_n_f64(0.0); }
    static V splat(float f) { return vdupq_n_f64(f); }
    static V mul(V a, V b) { return vmulq_f64(a, b); }
    static V add(V a, V b) { return vaddq_f64(a, b); }
    static V sub(V a, V b) { return vsubq_f64(a, b); }
    static V mul_add(V a, V b, V c) { return vaddq_f64(vmulq_f64(a, b), c); }
    static V sub_mul(V c, V a, V b) { return vsubq_f64(c, vmulq_f64(a, b)); }
    using F = float32x2_t;
    static F narrow(V a) { return vcvt_f32_f64(a); }
    static V widen(F a) { return vcvt_f64_f32(a); }
    static V differ_or(V d, V a, V b) {
        const uint64x2_t bits = veorq_u64(vreinterpretq_u64_f64(a), vreinterpretq_u64_f64(b));
        return vreinterpretq_f64_u64(vorrq_u64(vreinterpretq_u64_f64(d), bits));
    }
    static V either(V d, V e) {
        return vreinterpretq_f64_u64(vorrq_u64(vreinterpretq_u64_f64(d), vreinterpretq_u64_f64(e)));
    }
    static bool none(V d) { return vmaxvq_u32(vreinterpretq_u32_f64(d)) == 0; }
    static V from_pair(V a) { return a; }
    static V to_pair(V a) { return a; }
};

#include "eq/eq_cascade.inc"

}  // namespace

void eq_block_neon(const EqBlock &block) { process_block<Neon, void>(block); }
