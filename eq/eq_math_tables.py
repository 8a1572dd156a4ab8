#!/usr/bin/env python3
# Prints the constants and tables of eq/eq_math.cpp, computed in 80-digit
# decimal arithmetic (the standard library alone) and rounded to the bits
# each one keeps there.
from decimal import Decimal as D, getcontext
from fractions import Fraction as F
import math
getcontext().prec = 80

def dsin(x):
    x = D(x); t = x; s = x; n = 1
    while True:
        t = -t * x * x / ((2*n) * (2*n+1)); n += 1
        if abs(t) < D(10) ** -75: break
        s += t
    return s
def dcos(x):
    x = D(x); t = D(1); s = D(1); n = 1
    while True:
        t = -t * x * x / ((2*n-1) * (2*n)); n += 1
        if abs(t) < D(10) ** -75: break
        s += t
    return s
def dexp10(x):
    return (D(x) * D(10).ln()).exp()

def frac(d): return F(d)  # exact decimal -> fraction

def round_bits(q, bits):
    # q: Fraction, round to nearest with `bits` significant bits
    if q == 0: return F(0)
    e = math.floor(math.log2(abs(q)))
    # adjust e exactly
    while F(2) ** e > abs(q): e -= 1
    while F(2) ** (e + 1) <= abs(q): e += 1
    scale = F(2) ** (e - bits + 1)
    m = q / scale
    r = round(m)  # ties to even
    return r * scale

def hexd(q):
    return float(q).hex() if q != 0 else "0x0p+0"

# pi to 80 digits
PI_S = "3.14159265358979323846264338327950288419716939937510582097494459230781640628620899862803482534211706798214808651"
pi = F(D(PI_S))
pi2 = pi / 2
def grid(q, step):
    return F(round(q / step)) * step
p1_half = grid(pi2, F(1, 2**30)); p1_pi = grid(pi, F(1, 2**30))
e_half = pi2 - p1_half; e_pi = pi - p1_pi
def dd(q):
    hi = round_bits(q, 53); lo = round_bits(q - hi, 53); return hi, lo
print("// half pi and pi: a part on the 2^-30 grid, and the rest as two doubles")
print("constexpr double HALF_PI_GRID = %s, HALF_PI_REST = %s, HALF_PI_REST_LO = %s;" % (hexd(p1_half), *map(hexd, dd(e_half))))
print("constexpr double PI_GRID = %s, PI_REST = %s, PI_REST_LO = %s;" % (hexd(p1_pi), *map(hexd, dd(e_pi))))
ln10 = F(D(10).ln())
l_hi = round_bits(ln10, 29)
print("constexpr double LN10_HI = %s, LN10_LO = %s;" % (hexd(l_hi), hexd(round_bits(ln10 - l_hi, 53))))
print("// sin and cos of j/64: 28-bit leading parts, then the rest")
for j in range(0, 52):
    s = frac(dsin(F(j, 64).numerator / D(F(j,64).denominator)))
    c = frac(dcos(F(j, 64).numerator / D(F(j,64).denominator)))
    sh = round_bits(s, 28); ch = round_bits(c, 28)
    print("    {%s, %s, %s, %s}," % (hexd(sh), hexd(round_bits(s - sh, 53)), hexd(ch), hexd(round_bits(c - ch, 53))))
print("// 10^(j/128)")
for j in range(-96, 97):
    t = frac(dexp10(D(j) / D(128)))
    hi, lo = dd(t)
    print("    {%s, %s}," % (hexd(hi), hexd(lo)))
