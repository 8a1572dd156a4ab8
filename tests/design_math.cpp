// The design's own sin, cos and 10^x against the C library's, compared as
// the design used them: each float argument widened to double, each result
// rounded to float once.
//
//   design_math          a share, in seconds: every 509th argument, the ends
//                        of each range, the edges of the functions' own
//                        tables and reductions, and the hard cases (the
//                        arguments whose results lie nearest a boundary
//                        between two floats, found by --all)
//   design_math --all    every argument the design can pass (minutes), and
//                        the hard cases of this C library's results
//
// The arguments: w = to_float(freq * 2pi / rate) for 0 < freq < rate / 2
// lies in [0, float(pi)] (0 once it underflows), and g = to_float(gain / 40)
// for gain in -30 .. 30 dB in [-0.75, 0.75].
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "eq/eq_math.h"

namespace {

// As the design called them, one rounding to float each. Not inlined, so
// the compiler sees a double come back from the library as it did there.
[[gnu::noinline]] float library_sin(float w) {
    return static_cast<float>(std::sin(static_cast<double>(w)));
}
[[gnu::noinline]] float library_cos(float w) {
    return static_cast<float>(std::cos(static_cast<double>(w)));
}
[[gnu::noinline]] float library_exp10(float g) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(g)));
}

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
float from_bits(uint32_t b) { return std::bit_cast<float>(b); }

constexpr uint32_t PI_BITS = 0x40490fdb;    // float(pi)
constexpr uint32_t G_MAX_BITS = 0x3f400000;  // 0.75
constexpr uint32_t SIGN = 0x80000000;

// Arguments whose results lie nearest a boundary between two floats (1 to 29
// units of the double's last place from it), where a function a little more
// accurate than double would first go wrong; from --all against glibc.
constexpr uint32_t HARD_W[] = {
    0x39800000, 0x39e89768, 0x3a0f1bbd, 0x3a1285ff, 0x3a544395, 0x3a852018, 0x3ab09237, 0x3b434e12,
    0x3c107fe6, 0x3ca025c6, 0x3d0650ea, 0x3dac4fc0, 0x3dcf5597, 0x3de26fd0, 0x3e5fa70e, 0x3ef32001,
    0x3ef3830f, 0x3f8626a5, 0x3fa0fa4e, 0x3faa2672, 0x3fdb3c0e, 0x4010a4bf, 0x401f2100, 0x40259f7c,
};
constexpr uint32_t HARD_G[] = {
    0x32de5bd8, 0x34d07615, 0x35b1311f, 0x3772c43e, 0x3a01e531, 0xb25e5bd9, 0xb326c4e3, 0xb7d171cd,
    0xbaac4a50, 0xbac4c65c, 0xbd6181f7, 0xbf230886,
};

struct Check {
    const char *name;
    uint64_t compared = 0;
    uint64_t differ = 0;

    void report(uint32_t arg, float ours, float theirs) {
        ++compared;
        if (bits(ours) != bits(theirs)) {
            if (++differ <= 20) {
                std::printf("%s(%a = 0x%08x): ours %a (0x%08x), library %a (0x%08x)\n", name,
                            static_cast<double>(from_bits(arg)), arg, static_cast<double>(ours),
                            bits(ours), static_cast<double>(theirs), bits(theirs));
            }
        }
    }
};

Check sin_check{"sin"}, cos_check{"cos"}, exp10_check{"exp10"};

void check_w(uint32_t b) {
    if (b > PI_BITS) {
        return;
    }
    const float w = from_bits(b);
    const EqSinCos ours = eq_sin_cos(w);
    sin_check.report(b, ours.sin, library_sin(w));
    cos_check.report(b, ours.cos, library_cos(w));
}

void check_g(uint32_t b) {
    if ((b & ~SIGN) > G_MAX_BITS) {
        return;
    }
    const float g = from_bits(b);
    exp10_check.report(b, eq_exp10(g), library_exp10(g));
}

// The library's double result's distance from the nearest midpoint between
// two floats, in units of its last place; large when it is a float.
double midpoint_distance(double r) {
    const float f = static_cast<float>(r);
    if (static_cast<double>(f) == r) {
        return 1e300;
    }
    const float toward = std::nextafter(f, r > static_cast<double>(f) ? INFINITY : -INFINITY);
    const double mid = (static_cast<double>(f) + static_cast<double>(toward)) / 2.0;
    return std::fabs(r - mid) / std::fabs(std::nextafter(r, INFINITY) - r);
}

// The few arguments with the smallest distance, for HARD_W and HARD_G.
struct Hardest {
    static constexpr int KEEP = 12;
    uint32_t arg[KEEP] = {};
    double distance[KEEP];
    Hardest() {
        for (double &d : distance) {
            d = 1e300;
        }
    }
    void offer(uint32_t a, double d) {
        int worst = 0;
        for (int i = 1; i < KEEP; ++i) {
            if (distance[i] > distance[worst]) {
                worst = i;
            }
        }
        if (d < distance[worst]) {
            distance[worst] = d;
            arg[worst] = a;
        }
    }
    void print(const char *name) const {
        for (int i = 0; i < KEEP; ++i) {
            std::printf("hard %s 0x%08x (%a): %.3f units from a float boundary\n", name, arg[i],
                        static_cast<double>(from_bits(arg[i])), distance[i]);
        }
    }
};

// Consecutive floats around x.
template <class F>
void around(double x, uint32_t reach, F check) {
    const uint32_t centre = bits(static_cast<float>(x));
    for (uint32_t b = centre - reach; b != centre + reach + 1; ++b) {
        check(b);
    }
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__i386__) || defined(__x86_64__)
    // The x87 unit as the design ran mingw's x87 cos, sin and pow in: 64-bit
    // precision, round to nearest, exceptions masked.
    const uint16_t x87_standard = 0x037f;
    __asm__ volatile("fldcw %0" : : "m"(x87_standard));
#endif
    const bool all = argc > 1 && std::strcmp(argv[1], "--all") == 0;
    const auto start = std::chrono::steady_clock::now();
    if (all) {
        Hardest hard_sin, hard_cos, hard_exp10;
        for (uint32_t b = 0; b <= PI_BITS; ++b) {
            check_w(b);
            const double w = from_bits(b);
            hard_sin.offer(b, midpoint_distance(std::sin(w)));
            hard_cos.offer(b, midpoint_distance(std::cos(w)));
        }
        for (uint32_t b = 0; b <= G_MAX_BITS; ++b) {
            for (uint32_t s : {0u, SIGN}) {
                check_g(b | s);
                hard_exp10.offer(b | s, midpoint_distance(std::pow(10.0, from_bits(b | s))));
            }
        }
        hard_sin.print("w sin");
        hard_cos.print("w cos");
        hard_exp10.print("g exp10");
    } else {
        constexpr uint32_t STRIDE = 509;
        for (uint32_t b = 0; b <= PI_BITS; b += STRIDE) {
            check_w(b);
        }
        for (uint32_t b = 0; b <= G_MAX_BITS; b += STRIDE) {
            check_g(b);
            check_g(b | SIGN);
        }
        // The ends: zero and the subnormals, the largest arguments.
        for (uint32_t b = 0; b < 4096; ++b) {
            check_w(b);
            check_g(b);
            check_g(b | SIGN);
        }
        for (uint32_t b = 0; b < 4096; ++b) {
            check_w(PI_BITS - b);
            check_g(G_MAX_BITS - b);
            check_g((G_MAX_BITS - b) | SIGN);
        }
        // Where the reductions change quarter and the table entry changes:
        // w at pi/4, 3pi/4 and half-steps of 1/64 from 0, pi/2 and pi; g at
        // half-steps of 1/128.
        const double pi = 3.141592653589793;
        around(pi / 4.0, 256, check_w);
        around(3.0 * pi / 4.0, 256, check_w);
        for (int j = 0; j <= 51; ++j) {
            const double half_step = (j + 0.5) / 64.0;
            for (double x : {half_step, pi / 2.0 - half_step, pi / 2.0 + half_step, pi - half_step}) {
                if (x > 0.0 && x <= pi) {
                    around(x, 64, check_w);
                }
            }
        }
        around(pi / 2.0, 256, check_w);
        for (int j = 0; j <= 96; ++j) {
            const double half_step = (j + 0.5) / 128.0;
            around(half_step, 64, check_g);
            around(-half_step, 64, check_g);
        }
        for (uint32_t b : HARD_W) {
            check_w(b);
        }
        for (uint32_t b : HARD_G) {
            check_g(b);
        }
        // Outside the ranges: NaN, never a read past a table.
        for (float w : {-1e-45f, 3.14159298f, NAN}) {
            const EqSinCos ours = eq_sin_cos(w);
            if (!std::isnan(ours.sin) || !std::isnan(ours.cos)) {
                std::printf("sin, cos(%a): not NaN\n", static_cast<double>(w));
                ++sin_check.differ;
            }
        }
        for (float g : {-0.75000006f, 0.75000006f, NAN}) {
            if (!std::isnan(eq_exp10(g))) {
                std::printf("exp10(%a): not NaN\n", static_cast<double>(g));
                ++exp10_check.differ;
            }
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    for (const Check *c : {&sin_check, &cos_check, &exp10_check}) {
        std::printf("%s: %llu arguments, %llu differ\n", c->name,
                    static_cast<unsigned long long>(c->compared),
                    static_cast<unsigned long long>(c->differ));
    }
    std::printf("%s in %.1f s\n", all ? "every argument" : "a share", took.count());
    return sin_check.differ + cos_check.differ + exp10_check.differ == 0 ? 0 : 1;
}
