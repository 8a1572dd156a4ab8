/*
 * Wraps one engine voice for the plugin: each parameter is read or written through
 * FLTSMP_sample_property by its token. Values are converted between the host's floats and the
 * engine's float or int32 storage. Settings text is checked by applying it to a scratch voice and
 * reading back what that voice stores. Core owns its voice, its rate and a 16-bit buffer. activate
 * reopens the voice and reapplies the kept setting, and process runs float audio through the
 * engine as PCM16 in pieces of CHUNK frames.
 */
#include "plugin/core.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "eq/eq_entries.h"
#include "settings/apply.h"
#include "settings/error.h"
#include "settings/pcm16.h"
#include "settings/settings_file.h"

namespace tolvane::plugin {

namespace {

using settings::PropertyFacts;

int32_t token(int index) { return parameter(index).facts->token; }
bool is_float(int index) { return parameter(index).facts->subtype == SUBTYPE_FLOAT; }

// Only the first pointer is passed, so the call reads. The value comes back as float or int32 by
// the parameter's subtype, and an int is widened so that every parameter fits Setting's float
// array.
float stored(const EqSampleState &state, int index) {
    // The entry only reads through the state here; it takes no const.
    void *voice = const_cast<EqSampleState *>(&state);
    if (is_float(index)) {
        float value = 0.0f;
        FLTSMP_sample_property(voice, token(index), &value, nullptr, nullptr);
        return value;
    }
    int32_t value = 0;
    FLTSMP_sample_property(voice, token(index), &value, nullptr, nullptr);
    return static_cast<float>(value);
}

// Returns the engine's value after the write, taken from the third pointer, so a clamped value is
// what the caller sees. A toggle turns on from 0.5: 0.49 stores 0 and 0.5 stores 1.
float store(EqSampleState &state, int index, float value) {
    if (std::isnan(value)) {
        return stored(state, index);
    }
    if (is_float(index)) {
        float after = 0.0f;
        FLTSMP_sample_property(&state, token(index), nullptr, &value, &after);
        return after;
    }
    int32_t whole;
    if (parameter(index).kind == Kind::toggle) {
        whole = value >= 0.5f ? 1 : 0;
    } else {
        // Clamped to the integer range first: the engine clamps the rest.
        const double limited = std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0);
        whole = static_cast<int32_t>(std::nearbyint(limited));
    }
    int32_t after = 0;
    FLTSMP_sample_property(&state, token(index), nullptr, &whole, &after);
    return static_cast<float>(after);
}

// Opens the state with no sample data; the constructor, activate and parse_setting each start a
// voice this way.
void open_voice(EqSampleState &state) { eq_open_sample(nullptr, 0, &state); }

}  // namespace

// Defaults come from the property facts; no voice is read.
Setting default_setting() {
    Setting setting{};
    for (int i = 0; i < PARAMETERS; ++i) {
        setting.values[i] = parameter(i).facts->default_value;
    }
    return setting;
}

bool parse_setting(std::string_view text, const std::string &name, Setting &setting,
                   std::string &reason) {
    try {
        const settings::Settings parsed = settings::parse_settings(text, name, settings::properties());
        alignas(16) EqSampleState voice;
        open_voice(voice);
        // A single report refuses the whole text and leaves `setting` untouched; only the first
        // report becomes the reason.
        const std::vector<std::string> reports =
            settings::apply_settings({&FLTSMP_sample_property, &voice}, parsed);
        if (!reports.empty()) {
            reason = reports.front();
            return false;
        }
        for (int i = 0; i < PARAMETERS; ++i) {
            setting.values[i] = stored(voice, i);
        }
        return true;
    } catch (const settings::Error &error) {
        reason = error.what();
    } catch (const std::exception &error) {
        reason = name + ": " + error.what();
    }
    return false;
}

bool read_settings_file(const std::string &path, Setting &setting, std::string &reason) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        reason = path + ": cannot open";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    // Only a stream error refuses here; an empty file goes on to the parser, which decides.
    if (file.bad()) {
        reason = path + ": cannot read";
        return false;
    }
    return parse_setting(text.str(), path, setting, reason);
}

Core::Core() : pcm_{} {
    open_voice(state_);
    // The first block then finds the bands designed, and the engine's choice
    // of kernel made, outside the audio thread.
    activate(rate_);
}

void Core::activate(double rate) {
    const double whole = std::nearbyint(rate);
    // 44100.4 becomes 44100. NaN, 0 or 3e9 fail the range test and fall back to 48000.
    rate_ = whole >= 1.0 && whole <= 2147483647.0 ? static_cast<int32_t>(whole) : 48000;
    // Redesigning at a new rate clears the histories; at the same rate it
    // would not, so the state is opened afresh with the setting kept.
    const Setting kept = setting();
    open_voice(state_);
    apply(kept);
    // No frames: the bands take the rate now.
    FLTSMP_sample_process(&state_, nullptr, nullptr, 0, rate_, 0);
}

// An index out of range returns 0 and leaves the voice untouched.
float Core::set_parameter(int index, float value) {
    if (index < 0 || index >= PARAMETERS) {
        return 0.0f;
    }
    return store(state_, index, value);
}

float Core::parameter_value(int index) const {
    return index >= 0 && index < PARAMETERS ? stored(state_, index) : 0.0f;
}

void Core::apply(const Setting &setting) {
    for (int i = 0; i < PARAMETERS; ++i) {
        store(state_, i, setting.values[i]);
    }
}

Setting Core::setting() const {
    Setting now{};
    for (int i = 0; i < PARAMETERS; ++i) {
        now.values[i] = stored(state_, i);
    }
    return now;
}

std::string setting_text(const Setting &setting, const std::string &comment) {
    const std::vector<settings::Property> properties = settings::properties();
    std::vector<settings::PropertyValue> values;
    for (int i = 0; i < PARAMETERS; ++i) {
        settings::PropertyValue value{properties[static_cast<size_t>(i)], 0.0f, 0, "", ""};
        if (is_float(i)) {
            value.float_value = setting.values[i];
        } else {
            value.int_value = static_cast<int32_t>(setting.values[i]);
        }
        values.push_back(value);
    }
    return settings::settings_text(values, comment);
}

std::string Core::state_text() const { return setting_text(setting(), "tolvane plugin state"); }

// Counts only presets that run at the current weights from state_.lerp. Enabled bands of a preset
// add up in series, and the longest preset wins.
uint32_t Core::tail_frames() const {
    const EqWeights weights = eq_preset_weights(state_.lerp);
    double longest = 0.0;
    for (int p = 0; p < EQ_PRESETS; ++p) {
        if (!eq_preset_runs(weights.preset[p])) {
            continue;
        }
        double frames = 0.0;
        for (int b = 0; b < EQ_BANDS_PER_PRESET; ++b) {
            const EqBand &band = state_.bands[p * EQ_BANDS_PER_PRESET + b];
            if (!band.enabled) {
                continue;
            }
            // The poles of 1 + a1 z^-1 + a2 z^-2: the larger magnitude rules.
            const double a1 = band.a1, a2 = band.a2, disc = a1 * a1 - 4.0 * a2;
            // Negative discriminant: complex poles of magnitude sqrt(a2). For a1 = -1.8, a2 =
            // 0.81, disc is 0 and the double pole has radius 0.9, giving ceil(-11.09 / -0.1054) =
            // 106 frames, plus 2 = 108.
            const double radius = disc < 0.0 ? std::sqrt(a2)
                                             : std::max(std::fabs(-a1 + std::sqrt(disc)),
                                                        std::fabs(-a1 - std::sqrt(disc))) / 2.0;
            if (!(radius < 1.0)) {
                return UINT32_MAX;  // rings for ever (or is not a number)
            }
            if (radius > 0.0) {
                // Smallest n with radius^n below half a 16-bit step of full scale.
                frames += std::ceil(std::log(0.5 / 32768.0) / std::log(radius));
            }
            frames += 2.0;  // the zeros' two frames of memory
        }
        longest = std::max(longest, frames);
    }
    // UINT32_MAX is kept for endless ringing, so a finite tail that large is capped one below it.
    return longest >= static_cast<double>(UINT32_MAX) ? UINT32_MAX - 1 : static_cast<uint32_t>(longest);
}

void Core::process(const float *const *in, float *const *out, int channels, uint32_t frames) {
    // Any count but 2 is handled as mono: only in[0] and out[0] are used.
    const bool stereo = channels == 2;
    for (uint32_t done = 0; done < frames;) {
        // n never exceeds CHUNK, so n interleaved stereo frames fit pcm_, which holds 2 * CHUNK
        // samples.
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, CHUNK));
        // The chunk is read whole before any of it is written: in place is safe.
        if (stereo) {
            settings::to_pcm16_interleaved(in[0] + done, in[1] + done, pcm_, n);
        } else {
            settings::to_pcm16_block(in[0] + done, pcm_, n);
        }
        // The last argument tells the engine the buffer is interleaved stereo; input and output
        // share pcm_.
        FLTSMP_sample_process(&state_, pcm_, pcm_, n, rate_, stereo ? 1 : 0);
        if (stereo) {
            float *left = out[0] + done, *right = out[1] + done;
            for (int i = 0; i < n; ++i) {
                left[i] = settings::from_pcm16(pcm_[2 * i]);
                right[i] = settings::from_pcm16(pcm_[2 * i + 1]);
            }
        } else {
            float *mono = out[0] + done;
            for (int i = 0; i < n; ++i) {
                mono[i] = settings::from_pcm16(pcm_[i]);
            }
        }
        done += static_cast<uint32_t>(n);
    }
}

}  // namespace tolvane::plugin
