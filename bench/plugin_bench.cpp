// The plugin core's processing per frame against the provider's block
// processing (the engine's own entry, on 16-bit PCM), on the same signal and
// setting, in the same run: what the 16-bit rule, the float conversions and
// the planar layout cost a DAW. Prints the fastest of 15 interleaved runs of
// each (the least disturbed by other work on the machine) and their ratio.
//
//   bench_plugin SETTINGS [SECONDS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eq/eq_entries.h"
#include "eq/eq_state.h"
#include "plugin/core.h"
#include "settings/pcm16.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tolvane::plugin;

constexpr int RATE = 48000;

template <typename F>
double ns_per_frame(F &&run_once, int64_t frames) {
    const auto start = Clock::now();
    run_once();
    const std::chrono::duration<double, std::nano> took = Clock::now() - start;
    return took.count() / static_cast<double>(frames);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_plugin SETTINGS [SECONDS]\n");
        return 2;
    }
    Setting setting;
    std::string reason;
    if (!read_settings_file(argv[1], setting, reason)) {
        std::fprintf(stderr, "bench_plugin: %s\n", reason.c_str());
        return 1;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
    const int64_t frames = static_cast<int64_t>(seconds * RATE);
    // Music-like: two tones and noise, well inside full scale.
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    uint32_t noise = 1;
    for (int64_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / RATE;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.1;
        left[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t) + n);
        right[static_cast<size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 330.0 * t) - n);
    }
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    int64_t clipped = 0, nans = 0;
    for (int64_t i = 0; i < frames; ++i) {
        pcm[static_cast<size_t>(2 * i)] = tolvane::settings::to_pcm16(left[static_cast<size_t>(i)], clipped, nans);
        pcm[static_cast<size_t>(2 * i + 1)] = tolvane::settings::to_pcm16(right[static_cast<size_t>(i)], clipped, nans);
    }
    std::vector<float> out_left(left.size()), out_right(right.size());
    std::vector<int16_t> out_pcm(pcm.size());

    Core core;
    core.activate(RATE);
    core.apply(setting);
    // The provider's voice with the same setting, through the same entry.
    alignas(16) EqSampleState voice;
    {
        eq_open_sample(nullptr, 0, &voice);
        for (int i = 0; i < PARAMETERS; ++i) {
            const auto *facts = parameter(i).facts;
            if (facts->subtype == SUBTYPE_FLOAT) {
                FLTSMP_sample_property(&voice, facts->token, nullptr, &setting.values[i], nullptr);
            } else {
                const int32_t whole = static_cast<int32_t>(setting.values[i]);
                FLTSMP_sample_property(&voice, facts->token, nullptr, &whole, nullptr);
            }
        }
    }

    std::printf("plugin core against the provider's block processing, stereo, %s, %.0f s at %d Hz\n", argv[1],
                seconds, RATE);
    std::printf("%8s %16s %16s %8s\n", "block", "provider ns/frame", "plugin ns/frame", "ratio");
    for (int block : {64, 256, 1024, 8192}) {
        const auto provider = [&] {
            for (int64_t done = 0; done < frames; done += block) {
                const int n = static_cast<int>(std::min<int64_t>(block, frames - done));
                FLTSMP_sample_process(&voice, pcm.data() + 2 * done, out_pcm.data() + 2 * done, n, RATE, 1);
            }
        };
        const auto plugin = [&] {
            for (int64_t done = 0; done < frames; done += block) {
                const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(block, frames - done));
                const float *in[2] = {left.data() + done, right.data() + done};
                float *out[2] = {out_left.data() + done, out_right.data() + done};
                core.process(in, out, 2, n);
            }
        };
        provider();  // warm both: caches, the kernel's choice
        plugin();
        // Interleaved runs, so that a load change on the machine falls on both.
        std::vector<double> ps, qs;
        for (int round = 0; round < 15; ++round) {
            ps.push_back(ns_per_frame(provider, frames));
            qs.push_back(ns_per_frame(plugin, frames));
        }
        std::sort(ps.begin(), ps.end());
        std::sort(qs.begin(), qs.end());
        const double p = ps.front(), q = qs.front();
        std::printf("%8d %16.2f %16.2f %7.2fx\n", block, p, q, q / p);
    }
    // The two agree, so the comparison is of the same work.
    for (int64_t i = 0; i < frames; ++i) {
        if (tolvane::settings::from_pcm16(out_pcm[static_cast<size_t>(2 * i)]) != out_left[static_cast<size_t>(i)] ||
            tolvane::settings::from_pcm16(out_pcm[static_cast<size_t>(2 * i + 1)]) != out_right[static_cast<size_t>(i)]) {
            std::printf("the outputs differ at frame %lld\n", static_cast<long long>(i));
            return 1;
        }
    }
    return 0;
}
