// sin, cos and 10^x for band design, from basic double arithmetic alone, so
// every build and every target computes the same bits by construction.
//
// Each result is formed as an unevaluated sum of two doubles accurate to
// about 2^-64 of its value, then rounded to double and to float, as a C
// library's double result is: it equals to_float(std::cos(double(w))) (and
// sin, pow(10, g)) for every float argument the design can pass, which
// tests/design_math.cpp checks (every argument with --all).
//
// The tables were computed in 80-digit decimal arithmetic
// (eq/eq_math_tables.py); the leading parts of the sin and cos entries have
// 28 bits, so that their products with a 24-bit offset are exact.
#include "eq/eq_math.h"

#include <limits>

namespace {


// The three parts sum to pi/2 with far more precision than one double holds. The grid part's
// mantissa ends in zero bits, so subtracting it from a widened float is exact. HALF_PI_REST and
// HALF_PI_REST_LO become the rest e, which is carried apart from u.
constexpr double HALF_PI_GRID = 0x1.921fb54400000p+0, HALF_PI_REST = 0x1.0b4611a626331p-34, HALF_PI_REST_LO = 0x1.1701b839a2520p-88;
// The same three parts doubled. Each mantissa equals its pi/2 counterpart with the exponent raised
// by one, so each part is exactly twice the other, and the third quarter's reduction is as exact
// as the second's.
constexpr double PI_GRID = 0x1.921fb54400000p+1, PI_REST = 0x1.0b4611a626331p-33, PI_REST_LO = 0x1.1701b839a2520p-87;
// ln 10 as a short leading part plus a correction of opposite sign. The leading part's trailing
// zero bits leave room for the 24 bits of d, so d * LN10_HI rounds nothing.
constexpr double LN10_HI = 0x1.26bb1bc000000p+1, LN10_LO = -0x1.2aaba9f48ad49p-29;

// One table row for the angle j/64: each function stored as a leading part plus a correction,
// whose sum carries more bits than a single double.
struct SinCosEntry {
    // Only the leading parts enter the exact products with v. The corrections, and the rounded
    // sums s_a and c_a, serve only the small terms added to the low part.
    double sin_hi, sin_lo, cos_hi, cos_lo;
};

// sin and cos of j/64, j = 0 .. 51.
constexpr SinCosEntry SIN_COS[52] = {
    {0x0p+0, 0x0p+0, 0x1.0000000000000p+0, 0x0p+0},
    {0x1.fffaaaa000000p-7, 0x1.dddda9daa938dp-36, 0x1.fff0002000000p-1, -0x1.5556c16baebb0p-30},
    {0x1.ffeaaae000000p-6, 0x1.ddd0dd195fc82p-35, 0x1.ffc0016000000p-1, -0x1.55b05a9daa249p-30},
    {0x1.7fdc010000000p-5, 0x1.97dd454cc8417p-36, 0x1.ff7006c000000p-1, -0x1.033098b3b5606p-36},
    {0x1.ffaaaee000000p-5, 0x1.da9db56974967p-34, 0x1.ff00156000000p-1, -0x1.6c165966be3c2p-30},
    {0x1.3facb12000000p-4, 0x1.a2eab536f3757p-33, 0x1.fe70342000000p-1, -0x1.ac2122397e867p-30},
    {0x1.7f70104000000p-4, -0x1.b55e37ca07a5dp-33, 0x1.fdc06c0000000p-1, -0x1.0328c96737ea5p-30},
    {0x1.bf1b786000000p-4, -0x1.2f8dc50b73df1p-33, 0x1.fcf0c80000000p-1, 0x1.d33623d47af0ep-34},
    {0x1.feaaeee000000p-4, 0x1.0ddc6b940d351p-33, 0x1.fc01552000000p-1, 0x1.f56f4db68f351p-31},
    {0x1.1f0d3d8000000p-3, -0x1.40c5456ef950ap-33, 0x1.faf2226000000p-1, 0x1.e25e97ab54c7bp-32},
    {0x1.3eb312c000000p-3, 0x1.759b2d47d666bp-33, 0x1.f9c340a000000p-1, 0x1.f310a1c5b6b06p-31},
    {0x1.5e44fd0000000p-3, -0x1.7b64356f44306p-33, 0x1.f874c2e000000p-1, 0x1.eecf58e6bac7bp-33},
    {0x1.7dc1030000000p-3, -0x1.14352ba952bc7p-33, 0x1.f706be0000000p-1, -0x1.84c791698c80cp-31},
    {0x1.9d252d0000000p-3, 0x1.9d86246710f60p-32, 0x1.f57948c000000p-1, 0x1.fecf2e3c741a8p-30},
    {0x1.bc6f84e000000p-3, 0x1.b8c332ce0d2b5p-32, 0x1.f3cc7c4000000p-1, -0x1.30ba484868eb5p-31},
    {0x1.db9e160000000p-3, -0x1.2968c132e20d7p-33, 0x1.f200730000000p-1, 0x1.0cc93e6e50106p-30},
    {0x1.faaeed4000000p-3, 0x1.e62aed7513bd8p-32, 0x1.f0154a0000000p-1, -0x1.0422bd161f0b3p-30},
    {0x1.0cd00ce000000p-2, 0x1.e6c86b3027afap-31, 0x1.ee0b1fc000000p-1, -0x1.f8772037fa470p-32},
    {0x1.1c37d64000000p-2, 0x1.8d70eca303b7fp-31, 0x1.ebe2150000000p-1, -0x1.1220b0817cf89p-30},
    {0x1.2b8ddc4000000p-2, 0x1.f5a4f9155389ap-33, 0x1.e99a4c4000000p-1, -0x1.60c9f52264b1cp-31},
    {0x1.3ad1298000000p-2, -0x1.2c584ffefc2abp-31, 0x1.e733ea0000000p-1, 0x1.93d3fa6f5d32bp-33},
    {0x1.4a00c9c000000p-2, -0x1.e185bf3ee22cap-31, 0x1.e4af14c000000p-1, -0x1.ab76c8b465017p-30},
    {0x1.591bca0000000p-2, -0x1.7429a341c5a2ap-32, 0x1.e20bf4a000000p-1, -0x1.4ca4fc2cc15d9p-31},
    {0x1.682138a000000p-2, 0x1.c6bfb44eedbfbp-33, 0x1.df4ab3e000000p-1, 0x1.7b0ebb0e93ac1p-30},
    {0x1.7710256000000p-2, -0x1.137bd85bab5ccp-31, 0x1.dc6b7ec000000p-1, -0x1.9a9bb7d699371p-31},
    {0x1.85e7a12000000p-2, 0x1.04d292c52074ep-31, 0x1.d96e830000000p-1, -0x1.1cac47004f215p-30},
    {0x1.94a6bea000000p-2, -0x1.57276b4e709f3p-35, 0x1.d653f08000000p-1, -0x1.837f80bb11b22p-30},
    {0x1.a34c91c000000p-2, 0x1.8a1993cb9de39p-31, 0x1.d31bf8e000000p-1, -0x1.ca0fe70cf9168p-31},
    {0x1.b1d8306000000p-2, -0x1.9bd3d2d712166p-31, 0x1.cfc6cfa000000p-1, 0x1.4ab67d8b5b551p-31},
    {0x1.c048b18000000p-2, -0x1.3afd737300cc5p-32, 0x1.cc54aa2000000p-1, 0x1.652e5c29dc2c5p-30},
    {0x1.ce9d2e4000000p-2, -0x1.5ad7092fc8a13p-33, 0x1.c8c5bf8000000p-1, 0x1.9c35086acf468p-30},
    {0x1.dcd4c16000000p-2, -0x1.9ac6cb7959c8fp-31, 0x1.c51a48c000000p-1, -0x1.d3a28846eed0fp-31},
    {0x1.eaee874000000p-2, 0x1.2c17bfa1d92f1p-32, 0x1.c152806000000p-1, 0x1.6df53e76deeedp-31},
    {0x1.f8e99e8000000p-2, -0x1.2a86d1cc4d5eap-31, 0x1.bd6ea32000000p-1, -0x1.fad615b3910cep-30},
    {0x1.036293a000000p-1, -0x1.cb355a5b19af0p-32, 0x1.b96eef0000000p-1, -0x1.4ef7e3eba5c34p-30},
    {0x1.0a4021e000000p-1, 0x1.3c2001484de2fp-30, 0x1.b553a42000000p-1, -0x1.e7df63e70086cp-30},
    {0x1.110d0c4000000p-1, 0x1.6d3876ec8c4ccp-30, 0x1.b11d042000000p-1, -0x1.3ab673b88aa78p-30},
    {0x1.17c8e60000000p-1, -0x1.a2249fd94351ep-30, 0x1.accb526000000p-1, 0x1.ed3bcac7db547p-30},
    {0x1.1e73432000000p-1, 0x1.b2ba6122a3fa5p-32, 0x1.a85ed44000000p-1, -0x1.183fa5cc83f39p-30},
    {0x1.250bb94000000p-1, -0x1.0ee8898570bf7p-30, 0x1.a3d7d04000000p-1, -0x1.5a8462b46dd76p-30},
    {0x1.2b91dea000000p-1, 0x1.10843b02e4712p-30, 0x1.9f368ee000000p-1, -0x1.bb41ed1d200c5p-31},
    {0x1.32054b2000000p-1, -0x1.6e876104a5efbp-30, 0x1.9a7b5a4000000p-1, -0x1.2b35d746e981ap-30},
    {0x1.3865974000000p-1, 0x1.58a0ab778292bp-31, 0x1.95a67e0000000p-1, 0x1.963f97a0812efp-34},
    {0x1.3eb25d4000000p-1, -0x1.26558c1be570ep-30, 0x1.90b8478000000p-1, 0x1.376bdb780a77bp-31},
    {0x1.44eb382000000p-1, -0x1.863caa7dad83dp-32, 0x1.8bb105a000000p-1, 0x1.772401863e03fp-31},
    {0x1.4b0fc46000000p-1, 0x1.556ec2021b40bp-30, 0x1.869108e000000p-1, -0x1.10b273b31c007p-30},
    {0x1.511f9fe000000p-1, -0x1.0995c8ae07431p-30, 0x1.8158a32000000p-1, -0x1.ba4a8c77a2e43p-31},
    {0x1.571a696000000p-1, 0x1.b566cc390876ap-31, 0x1.7c08280000000p-1, -0x1.ec356238e7adbp-30},
    {0x1.5cffc16000000p-1, 0x1.7f1e1acb659b8p-30, 0x1.769fec6000000p-1, 0x1.54847b9f60a8cp-31},
    {0x1.62cf49a000000p-1, -0x1.bca70ef6ecc2bp-30, 0x1.7120470000000p-1, -0x1.62261ebda4f5bp-31},
    {0x1.6888a4e000000p-1, 0x1.34b2ea520b227p-33, 0x1.6b898fa000000p-1, 0x1.3df6ba456b1e2p-30},
    {0x1.6e2b77c000000p-1, 0x1.02f78378c6b3dp-31, 0x1.65dc1fe000000p-1, -0x1.473460cbe0da4p-33},
};

// One row of 10^(j/128). hi uses all 53 mantissa bits, and lo holds what hi leaves over, so hi +
// lo carries the value to about twice double precision.
struct Exp10Entry {
    // Because hi has all 53 bits, its product with w_hi is not exact in one multiplication, so
    // eq_exp10 splits it with two_product.
    double hi, lo;
};

// 10^(j/128), j = -96 .. 96.
constexpr Exp10Entry EXP10[193] = {
    {0x1.6c310e3769f3fp-3, -0x1.c99e9af62d660p-57},
    {0x1.72cd65610b345p-3, -0x1.187389866b981p-59},
    {0x1.7988749412c1cp-3, -0x1.4299dfa4fe7a8p-57},
    {0x1.8062ca8f6dc1cp-3, 0x1.1944d4133e8f5p-59},
    {0x1.875cf8a95a82dp-3, 0x1.5f08d0d5f7288p-57},
    {0x1.8e7792db72d07p-3, -0x1.e0f76118b6afep-58},
    {0x1.95b32fceee3a3p-3, 0x1.c2ba958e1d3a4p-61},
    {0x1.9d1068e91d525p-3, -0x1.6ae6ed7cbab0cp-60},
    {0x1.a48fda581eeb9p-3, -0x1.978034b9a4584p-58},
    {0x1.ac32231fd064ap-3, 0x1.51741ebefb33ep-57},
    {0x1.b3f7e526fa136p-3, 0x1.841945a9b124ep-58},
    {0x1.bbe1c544b8e6dp-3, -0x1.12721d5cd45acp-57},
    {0x1.c3f06b4e265cep-3, -0x1.983dac75213e5p-57},
    {0x1.cc2482243fed6p-3, 0x1.a853c6ddd39edp-61},
    {0x1.d47eb7c20f110p-3, -0x1.2b3b8fbba25dap-58},
    {0x1.dcffbd4b13105p-3, 0x1.3a365d34dd198p-61},
    {0x1.e5a84719edcd2p-3, 0x1.453f46cc4a250p-57},
    {0x1.ee790ccf54bcdp-3, 0x1.375160101a720p-58},
    {0x1.f772c9614750ap-3, 0x1.2c3a406356523p-57},
    {0x1.004b1d9546078p-2, -0x1.0f388d299a2edp-57},
    {0x1.04f211fd3ad2dp-2, -0x1.27dc988315856p-56},
    {0x1.09aea49278a1cp-2, 0x1.c97c82fc25a41p-61},
    {0x1.0e8139c96fc79p-2, 0x1.96e2d480a1e05p-59},
    {0x1.136a37e95cc99p-2, 0x1.8c42feb850fefp-56},
    {0x1.186a0714c181bp-2, -0x1.ce7335ebe2cc3p-61},
    {0x1.1d81115205a04p-2, 0x1.ec6f31eed1fb5p-57},
    {0x1.22afc2943f44dp-2, 0x1.79154711d7205p-56},
    {0x1.27f688c424678p-2, -0x1.43c2d08ca05dfp-56},
    {0x1.2d55d3c925d0dp-2, 0x1.947835f415245p-56},
    {0x1.32ce1592b461cp-2, -0x1.6b925a24f4161p-56},
    {0x1.385fc221b16f1p-2, -0x1.925083974b8ecp-56},
    {0x1.3e0b4f920afa1p-2, -0x1.d5fde16b76c13p-56},
    {0x1.43d136248490fp-2, -0x1.2648bb4986143p-57},
    {0x1.49b1f048ada73p-2, 0x1.b359dea92d302p-56},
    {0x1.4fadfaa706391p-2, -0x1.648dadc5699ccp-56},
    {0x1.55c5d42b5290cp-2, 0x1.5bb8aa982467bp-57},
    {0x1.5bf9fe0f1f09bp-2, -0x1.f27d8ad8a1f45p-56},
    {0x1.624afbe474aeep-2, -0x1.2028b5e0937dap-56},
    {0x1.68b953a0bf998p-2, -0x1.afaf3cb43eb6bp-56},
    {0x1.6f458da7e7f52p-2, 0x1.a801dada58fb9p-57},
    {0x1.75f034d79e965p-2, -0x1.21617b8c307a0p-56},
    {0x1.7cb9d692de11ep-2, 0x1.4d232723f39bfp-57},
    {0x1.83a302cda14a6p-2, 0x1.f867d2c3a4f48p-56},
    {0x1.8aac4c18d06acp-2, 0x1.1502c0e0f9e1ep-57},
    {0x1.91d647ae654bdp-2, -0x1.459ee21bc93dbp-59},
    {0x1.99218d7dc8463p-2, -0x1.522a324906027p-57},
    {0x1.a08eb83866767p-2, -0x1.cdf701a8bbf49p-57},
    {0x1.a81e655e827eap-2, -0x1.5510a351d7183p-57},
    {0x1.afd1354c40d50p-2, 0x1.a80d81add9915p-56},
    {0x1.b7a7cb46f0b4cp-2, -0x1.965135fcee104p-56},
    {0x1.bfa2cd8a92c9dp-2, -0x1.ecbdd0a48d5a1p-56},
    {0x1.c7c2e5579eb7fp-2, 0x1.e5d1464bfff1ap-56},
    {0x1.d008bf0108a00p-2, 0x1.50064159bce98p-58},
    {0x1.d87509fa87cccp-2, 0x1.ebdc39de25f1cp-57},
    {0x1.e10878e71fb72p-2, 0x1.461b887f9122ap-56},
    {0x1.e9c3c1a7ec94fp-2, -0x1.bd8e2b2471b1bp-57},
    {0x1.f2a79d6b34ac7p-2, 0x1.fc871151dbec5p-60},
    {0x1.fbb4c8bbbfacap-2, 0x1.7e4ce83db2527p-56},
    {0x1.027601c83aa77p-1, 0x1.c23583022efbap-55},
    {0x1.072708ae2246fp-1, 0x1.544f4a9c9e39bp-56},
    {0x1.0beddc8f2a614p-1, -0x1.1f146672fe232p-56},
    {0x1.10cae2b940ff6p-1, -0x1.64dbeec69fea0p-56},
    {0x1.15be82511301fp-1, -0x1.578270c02e241p-57},
    {0x1.1ac9245a979bep-1, -0x1.800ab873cc1c7p-55},
    {0x1.1feb33c1c381ep-1, 0x1.1737c93ff804fp-57},
    {0x1.25251d6364879p-1, 0x1.c2e60c0f6acfcp-61},
    {0x1.2a77501626657p-1, -0x1.5e2cdb3e82c55p-55},
    {0x1.2fe23cb3c167ap-1, -0x1.9d67bc1b8e3d8p-55},
    {0x1.3566562253c7ep-1, -0x1.98cf480ec8f75p-55},
    {0x1.3b04115de678fp-1, -0x1.21f4ede3a5e75p-56},
    {0x1.40bbe5821e2d8p-1, -0x1.eb42c39ef2c25p-55},
    {0x1.468e4bd41967cp-1, 0x1.e5b02646aebbfp-56},
    {0x1.4c7bbfcc7c63cp-1, -0x1.18fc603508d0ep-61},
    {0x1.5284bf21abb04p-1, 0x1.692222ab30ea2p-55},
    {0x1.58a9c9d236509p-1, 0x1.83e4974c78ef1p-58},
    {0x1.5eeb622f7042dp-1, -0x1.8b6976c0227c1p-59},
    {0x1.654a0ce83e4cbp-1, -0x1.5d8bd54b0b4efp-55},
    {0x1.6bc6511413f2cp-1, -0x1.6b4ec02ef7cb8p-55},
    {0x1.7260b83e24841p-1, -0x1.9dff546fb896dp-56},
    {0x1.7919ce70c8271p-1, 0x1.9d2bef309f321p-57},
    {0x1.7ff2224115d9ap-1, -0x1.b28f224d5d8b8p-55},
    {0x1.86ea44dab359fp-1, 0x1.126e751e86b24p-57},
    {0x1.8e02ca0bdbf3ap-1, 0x1.01963540beb4bp-56},
    {0x1.953c48519f2eep-1, -0x1.090ec1323d26bp-58},
    {0x1.9c9758e458666p-1, -0x1.bbf8bf4305a5fp-55},
    {0x1.a41497c4604bdp-1, 0x1.712d0dc658317p-55},
    {0x1.abb4a3c6f968dp-1, -0x1.43ad20aa626f1p-56},
    {0x1.b3781ea378ad1p-1, 0x1.eda1e3dbe4887p-55},
    {0x1.bb5fad00ab22cp-1, 0x1.a1cecee7dcb25p-58},
    {0x1.c36bf68279e32p-1, 0x1.bf840751882d1p-55},
    {0x1.cb9da5d7cd6ebp-1, -0x1.a2c983b39f615p-55},
    {0x1.d3f568c8b18d7p-1, 0x1.ea2d0e09c830ep-56},
    {0x1.dc73f044bae55p-1, -0x1.cc5334529fc9ap-55},
    {0x1.e519f071af75ap-1, 0x1.2b8105ea30eabp-58},
    {0x1.ede820ba73310p-1, -0x1.696cb728e2951p-55},
    {0x1.f6df3bde39efep-1, 0x1.30612e13e8f24p-55},
    {0x1.0000000000000p+0, 0x0p+0},
    {0x1.04a5975b254b9p+0, -0x1.46fe20f42a6eap-54},
    {0x1.0960c68d98bc3p+0, -0x1.0347f75b98551p-54},
    {0x1.0e31f1ee598ffp+0, 0x1.af3bc3f881e15p-55},
    {0x1.13197fa6aa677p+0, 0x1.ac9e24f18a452p-54},
    {0x1.1817d7ba87ec7p+0, 0x1.4aa8d3746256ap-54},
    {0x1.1d2d641146cc9p+0, 0x1.021d824b4be07p-56},
    {0x1.225a907e59beep+0, -0x1.7e426a887e90dp-56},
    {0x1.279fcaca404e6p+0, -0x1.4cd2ad9836925p-54},
    {0x1.2cfd82bb9f26cp+0, -0x1.78b1da645deb1p-55},
    {0x1.32742a2082a48p+0, 0x1.40d2ddac25551p-54},
    {0x1.380434d7cc6cbp+0, -0x1.77b3f0aa2593dp-54},
    {0x1.3dae18daccd3ep+0, -0x1.78070830e093cp-57},
    {0x1.43724e4708e10p+0, -0x1.245a630bf05aep-59},
    {0x1.49514f682db9fp+0, -0x1.2d34ca671159dp-55},
    {0x1.4f4b98c2324dfp+0, -0x1.b54f907a3eab9p-54},
    {0x1.5561a91ba8144p+0, 0x1.eee3993e6259ap-55},
    {0x1.5b9401883bba3p+0, 0x1.39f400919ffa5p-56},
    {0x1.61e32573669e7p+0, 0x1.344aaf593f22cp-54},
    {0x1.684f9aab51fdbp+0, 0x1.91ff3b8d8580ap-54},
    {0x1.6ed9e96becb66p+0, 0x1.09a96afc0e6f4p-55},
    {0x1.75829c6a348f3p+0, -0x1.3e38455745cb9p-56},
    {0x1.7c4a40dfb3efap+0, 0x1.85aebfd1cc974p-55},
    {0x1.8331669634fe5p+0, 0x1.270b67c8acb76p-56},
    {0x1.8a389ff3ab1cfp+0, -0x1.e93a6ca471fa8p-54},
    {0x1.9160820653becp+0, -0x1.3f1a02c29ccadp-56},
    {0x1.98a9a4910f9b1p+0, -0x1.3653c2145d0f7p-54},
    {0x1.a014a217f540bp+0, 0x1.1d0f6e82f6a93p-55},
    {0x1.a7a217ed1e165p+0, -0x1.39842bc7026dcp-54},
    {0x1.af52a63daed5dp+0, 0x1.9da61d5fd5005p-54},
    {0x1.b726f01f1c989p+0, 0x1.e2a5ef6e97288p-57},
    {0x1.bf1f9b9caf8c5p+0, -0x1.14a9a1758791cp-55},
    {0x1.c73d51c54470ep+0, 0x1.87f37c988e80fp-55},
    {0x1.cf80beb94e016p+0, 0x1.50b7ca0bfcc0fp-55},
    {0x1.d7ea91b917723p+0, -0x1.9340578e3e192p-54},
    {0x1.e07b7d3349323p+0, 0x1.5f9609180e333p-56},
    {0x1.e93436d3b1239p+0, -0x1.4934faf48b0d6p-54},
    {0x1.f21577924f848p+0, 0x1.d36563508dd21p-54},
    {0x1.fb1ffbc2a9c8cp+0, -0x1.b992d8a1cb6eep-55},
    {0x1.022a4191b2537p+1, 0x1.8e97d5c905a8cp-55},
    {0x1.06d9e87713534p+1, -0x1.ff58107a035b9p-53},
    {0x1.0b9f55f3e23eep+1, 0x1.d2e893375d007p-53},
    {0x1.107aef385c4c2p+1, -0x1.0d703475f148fp-54},
    {0x1.156d1b4af3904p+1, -0x1.5c3a92d025c5ep-56},
    {0x1.1a764310d7fa1p+1, -0x1.ff268bc934c6fp-53},
    {0x1.1f96d156a7f46p+1, -0x1.ded97476ab779p-54},
    {0x1.24cf32d9496aap+1, -0x1.760a73aa8af50p-55},
    {0x1.2a1fd64eebea3p+1, 0x1.188c3f4821460p-54},
    {0x1.2f892c7034a03p+1, 0x1.cb478c3fae572p-53},
    {0x1.350ba80194f60p+1, 0x1.c292dc0a10874p-54},
    {0x1.3aa7bddccc926p+1, 0x1.bba4683e15f36p-53},
    {0x1.405de4fa97896p+1, -0x1.5306b07400ba8p-54},
    {0x1.462e967c89878p+1, -0x1.c74efa8f6b9adp-55},
    {0x1.4c1a4db716ca3p+1, 0x1.1dedd1dd97869p-57},
    {0x1.5221883bcbb97p+1, 0x1.3f937134194b1p-53},
    {0x1.5844c5e3b3fc0p+1, -0x1.10ac41999ac15p-53},
    {0x1.5e8488d9f1e22p+1, -0x1.1210801b36dc0p-53},
    {0x1.64e155a687085p+1, 0x1.33c57f35433d1p-53},
    {0x1.6b5bb3394f161p+1, -0x1.28a56729b3179p-53},
    {0x1.71f42af52d816p+1, -0x1.94b384afc8757p-53},
    {0x1.78ab48bb6f451p+1, -0x1.0669bc8ee5929p-53},
    {0x1.7f819af7617a3p+1, -0x1.c676f0ae311b9p-53},
    {0x1.8677b2aa1dcadp+1, -0x1.edc948fa3ce4dp-54},
    {0x1.8d8e23768db89p+1, -0x1.4b7d59c654717p-53},
    {0x1.94c583ada5b53p+1, -0x1.b7ed750df3ccap-53},
    {0x1.9c1e6c5ad9110p+1, 0x1.20305653787c3p-53},
    {0x1.a3997950c7c75p+1, -0x1.7b62326d8807fp-54},
    {0x1.ab3749362734fp+1, 0x1.b2a6d53e2d81ap-54},
    {0x1.b2f87d92e6cc1p+1, 0x1.21c624e26b1d5p-54},
    {0x1.baddbadd91da9p+1, 0x1.2f9a394e8f45ep-54},
    {0x1.c2e7a888ef7fdp+1, 0x1.e464f41eb19bap-53},
    {0x1.cb16f111e1f27p+1, -0x1.edfdae6f10c59p-54},
    {0x1.d36c420d863bep+1, -0x1.a6e769bcf261fp-55},
    {0x1.dbe84c3795966p+1, -0x1.2fca078987be9p-53},
    {0x1.e48bc381099d0p+1, 0x1.da071dd238c67p-55},
    {0x1.ed575f1f04857p+1, 0x1.5a437119385a6p-54},
    {0x1.f64bd999fe9ecp+1, 0x1.9a3e5957511ccp-54},
    {0x1.ff69f0dd3a57cp+1, -0x1.d35a5f6da3c18p-53},
    {0x1.04593323400a0p+2, 0x1.df459ef68a872p-53},
    {0x1.0912ff5b118f2p+2, 0x1.2ad599ecd990ep-53},
    {0x1.0de2c14fa8852p+2, 0x1.0908710ca7fadp-52},
    {0x1.12c8df0c5670fp+2, 0x1.020d3e41eb35dp-52},
    {0x1.17c5c0769bbe2p+2, -0x1.67ed44cdb0b0ap-53},
    {0x1.1cd9cf56c3330p+2, -0x1.505d341080090p-52},
    {0x1.22057760a5640p+2, 0x1.a407d1b02c23ep-55},
    {0x1.2749263c94e00p+2, -0x1.664b2dea94247p-52},
    {0x1.2ca54b9073d27p+2, 0x1.cbd1354fbab5ap-52},
    {0x1.321a5908f3dd1p+2, 0x1.e987250938f0fp-53},
    {0x1.37a8c26300ebcp+2, 0x1.93dd46ad32974p-52},
    {0x1.3d50fd7557cbep+2, 0x1.eef011268f738p-52},
    {0x1.4313823a49515p+2, 0x1.32c2e3c2baba8p-52},
    {0x1.48f0cad9aad8bp+2, -0x1.5a738af0e8dfbp-55},
    {0x1.4ee953b2f4f99p+2, -0x1.66d9800fbdabfp-53},
    {0x1.54fd9b67913f3p+2, 0x1.20f68ac3dc0dcp-52},
    {0x1.5b2e22e557c27p+2, -0x1.6b58c33c0e6b4p-52},
    {0x1.617b6d713d82dp+2, 0x1.ff2996f40dc74p-56},
    {0x1.67e600b234626p+2, -0x1.a8be911c027e7p-52},
};

// a + b as hi + lo exactly, hi the rounded sum.
inline void two_sum(double a, double b, double &hi, double &lo) {
    // This form needs no |a| >= |b|, which the callers do not ensure. Row 0 has sin_hi = 0, so
    // there a is smaller than b = cos_hi * v.
    hi = a + b;
    // b_part is the share of b that reached hi. Then a - (hi - b_part) is the share of a that was
    // lost, and b - b_part is the share of b that was lost.
    const double b_part = hi - a;
    // Example: a = 1 and b = 2^-60 give hi = 1 and b_part = 0, so lo = (1 - 1) + 2^-60 = 2^-60,
    // the whole of b.
    lo = (a - (hi - b_part)) + (b - b_part);
}

// a * b as p + e exactly, p the rounded product (Dekker: no fused operation,
// which not every target has).
inline void two_product(double a, double b, double &p, double &e) {
    // Multiplying by 2^27 + 1 splits a 53-bit double into a high half and a signed low half of at
    // most 26 bits each, so every partial product below fits a double exactly.
    constexpr double SPLITTER = 134217729.0;  // 2^27 + 1
    const double ca = SPLITTER * a, cb = SPLITTER * b;
    // ca - (ca - a) keeps a's top bits, cut at bit 27 of its magnitude. a_lo = a - a_hi is then
    // the exact remainder.
    const double a_hi = ca - (ca - a), a_lo = a - a_hi;
    const double b_hi = cb - (cb - b), b_lo = b - b_hi;
    // p is the rounded product. e subtracts p from the partial products, largest first, so every
    // intermediate stays exact and p + e equals a * b.
    p = a * b;
    e = ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo;
}

}  // namespace

// Reduces w to a small r around 0, pi/2 or pi. It then evaluates sin r and cos r as double pairs
// from a table row and a short series, and maps them back by quarter. Each float is the pair
// rounded to double, then to float.
EqSinCos eq_sin_cos(float w) {
    // w = c + r with c one of 0, pi/2, pi and |r| <= pi/4. c is a part on the
    // 2^-30 grid, so u = w - grid is exact with at most 30 bits, and a rest
    // |e| < 2^-31 carried separately: r = u - e.
    const double x = w;
    // The negated test also catches NaN, since every comparison with NaN is false. The upper bound
    // is float(pi) widened, the largest argument the header admits.
    if (!(x >= 0.0 && x <= 3.1415927410125732)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return {nan, nan};
    }
    // e_hi and e_lo hold the rest of the multiple of pi/2 subtracted from x, so r = u - e_hi -
    // e_lo. In the first quarter nothing is subtracted, and both stay zero.
    double u, e_hi, e_lo;
    int quarter;
    // The bounds are pi/4 and 3pi/4 as doubles. For example, w = 0.5 stays here with u = 0.5,
    // while w = 2.0 goes to the second branch with u = 2.0 - HALF_PI_GRID, about 0.4292.
    if (x <= 0.78539816339744828) {
        quarter = 0;
        u = x;
        e_hi = e_lo = 0.0;
    } else if (x <= 2.3561944901923448) {
        quarter = 1;
        u = x - HALF_PI_GRID;
        e_hi = HALF_PI_REST;
        e_lo = HALF_PI_REST_LO;
    } else {
        quarter = 2;
        // u is negative except where x passes PI_GRID, as float(pi) does. The sign flip below
        // handles the negative case.
        u = x - PI_GRID;
        e_hi = PI_REST;
        e_lo = PI_REST_LO;
    }
    // sin(-r) = -sin(r): work on |r|.
    const bool negated = u < 0.0;
    // Both rests flip together with u, so |r| = u - e_hi - e_lo still holds. Only the sine's sign
    // is restored at the end, since cos(-r) = cos r.
    if (negated) {
        u = -u;
        e_hi = -e_hi;
        e_lo = -e_lo;
    }
    // r = a + d, a = j/64 from the table and d = v - e; v is exact and has at
    // most 24 bits, so its products with the 28-bit leading parts are exact.
    const int j = static_cast<int>(u * 64.0 + 0.5);
    // j picks the nearest table angle, so |v| <= 1/128, and j never exceeds 50 of the 52 rows.
    // Example: u = 0.4292 gives j = int(27.47 + 0.5) = 27 and v = u - 27/64, about 0.0073.
    const double v = u - static_cast<double>(j) / 64.0;
    // Only e_hi enters d, which feeds just q and t. Its neglected e_lo part moves them by far less
    // than their last bit, and e_lo itself is subtracted in the final sums.
    const double d = v - e_hi;
    // cos d = 1 + q, sin d = d + t, |d| <= 2^-7.
    const double z = d * d;
    // In Horner form, q is cos d - 1 through the d^6 term and t is sin d - d through the d^7 term.
    // With |d| <= 2^-7, the first dropped terms, d^8/40320 and d^9/362880, stay below 2^-71 and
    // 2^-81.
    const double q = z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0)));
    const double t = d * z * (-1.0 / 6.0 + z * (1.0 / 120.0 + z * (-1.0 / 5040.0)));

    // Example: w = 0.5 gives u = 0.5, j = 32 and v = d = 0, so q and t vanish and the result is
    // row 32's sine and cosine.
    const SinCosEntry &k = SIN_COS[j];
    // The rows' values as single doubles, used only to scale the small terms e, q and t.
    const double s_a = k.sin_hi + k.sin_lo, c_a = k.cos_hi + k.cos_lo;
    // sin(a + d) = sin a (1 + q) + cos a (v - e + t), the exact leading terms
    // summed as a pair and the small ones added to its low part.
    double hi, lo;
    // cos_hi * v is exact (28 + 24 bits), so hi + lo equals sin_hi + cos_hi * v, the two largest
    // terms, with no error.
    two_sum(k.sin_hi, k.cos_hi * v, hi, lo);
    // The remaining terms are sin_lo, cos_lo * v, minus cos a times each rest, plus the series
    // terms. They are summed and added to lo before hi, so the pair is rounded only once.
    const double sin_r =
        hi + (lo + ((k.sin_lo + k.cos_lo * v) - c_a * e_hi - c_a * e_lo + (s_a * q + c_a * t)));
    // cos(a + d) = cos a (1 + q) - sin a (v - e + t).
    two_sum(k.cos_hi, -(k.sin_hi * v), hi, lo);
    // The same expansion for cos: the signs of the v, e and t terms flip, and -(sin_hi * v) is
    // exact for the same reason.
    const double cos_r =
        hi + (lo + ((k.cos_lo - k.sin_lo * v) + s_a * e_hi + s_a * e_lo + (c_a * q - s_a * t)));

    // Example: w = 3.0 is in the third quarter with u < 0. sin_r is sin |r|, and sin_signed makes
    // it sin r, which is negative. The default case returns -sin r, positive as sin 3 is.
    const double sin_signed = negated ? -sin_r : sin_r;
    switch (quarter) {
    case 0:
        return {static_cast<float>(sin_signed), static_cast<float>(cos_r)};
    case 1:  // sin(pi/2 + r) = cos r, cos(pi/2 + r) = -sin r
        return {static_cast<float>(cos_r), static_cast<float>(-sin_signed)};
    default:  // sin(pi + r) = -sin r, cos(pi + r) = -cos r
        return {static_cast<float>(-sin_signed), static_cast<float>(-cos_r)};
    }
}

// Splits g into j/128 from the table and a small rest d. It forms e^(d ln 10) - 1 as w + p and
// multiplies 1 + w + p into the row as a double pair, rounding once to double and then to float.
float eq_exp10(float g) {
    // 10^g = 10^a * e^(d ln 10), a = j/128 from the table and |d| <= 2^-8
    // exact with at most 24 bits, so d times the 29-bit leading part of ln 10
    // is exact too.
    const double x = g;
    // Also catches NaN. Past ±0.75, j would leave the rows -96..96.
    if (!(x >= -0.75 && x <= 0.75)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // Rounds x * 128 to nearest, ties away from zero. Examples: g = 0.3 gives about 38.4 + 0.5, so
    // j = 38; g = -0.75 gives -96.5, truncated to j = -96, the first row.
    const int j = static_cast<int>(x * 128.0 + (x < 0.0 ? -0.5 : 0.5));
    // For g = 0.3, d is about 0.3 - 38/128 = 0.003125. |d| never exceeds half a step of 1/128.
    const double d = x - static_cast<double>(j) / 128.0;
    const double w_hi = d * LN10_HI;
    const double w_lo = d * LN10_LO;
    // The rounded w feeds only p and k.lo * w, terms of order w^2 and 2^-53 w. The leading term
    // k.hi * w keeps w_hi and w_lo apart.
    const double w = w_hi + w_lo;
    // e^w - 1 - w, to w^8.
    const double p =
        w * w *
        (0.5 +
         w * (1.0 / 6.0 +
              w * (1.0 / 24.0 +
                   w * (1.0 / 120.0 + w * (1.0 / 720.0 + w * (1.0 / 5040.0 + w * (1.0 / 40320.0)))))));
    // j + 96 maps -96..96 onto rows 0..192. For example, j = 0 reads row 96, which is exactly 1
    // with no correction.
    const Exp10Entry &k = EXP10[j + 96];
    double product, product_lo, hi, lo;
    // k.hi has 53 bits, so its product with w_hi is formed exactly as product + product_lo.
    two_product(k.hi, w_hi, product, product_lo);
    // k.hi and k.hi * w_hi, the two largest terms, summed exactly into hi + lo.
    two_sum(k.hi, product, hi, lo);
    const double result =
        hi + (lo + ((product_lo + k.lo) + (k.hi * w_lo + k.lo * w) + (k.hi + k.lo) * p));
    // The pair was first rounded to double. This second rounding to float matches the header's
    // to_float(pow(10.0, double(g))).
    return static_cast<float>(result);
}
