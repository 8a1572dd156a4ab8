// The three functions band design needs, on float arguments widened to double,
// each result rounded to float once: the same code, and so the same bits, on
// every build and target, whatever its C library computes.
#pragma once

struct EqSinCos {
    float sin, cos;
};

// to_float(sin(double(w))) and to_float(cos(double(w))) for w in [0, float(pi)];
// NaN outside.
EqSinCos eq_sin_cos(float w);

// to_float(pow(10.0, double(g))) for g in [-0.75, 0.75]; NaN outside.
float eq_exp10(float g);
