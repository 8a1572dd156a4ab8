// The plugin core: one voice of the engine (eq/, the provider's very code),
// fed the host's float audio through the 16-bit rule and handing it back as
// k/32768, so that a DAW hears what the game plays. Every plugin format is a
// thin shell around it.
//
// Threads: process() and set_parameter() and apply() are the audio thread's
// and never allocate, lock, call the system or throw. parse_setting(),
// read_settings_file() and state_text() are for any other thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eq/eq_state.h"
#include "plugin/parameters.h"

namespace tolvane::plugin {

// A whole setting: the 31 values as the engine stores them (types and
// switches as whole numbers), in parameter order.
struct Setting {
    float values[PARAMETERS];
};

// The setting a settings file's text makes on a fresh voice, or false with
// the reason: not a settings file, a syntax error, an unknown property, a
// value of the wrong kind, or one out of range (which the engine would clamp:
// a file is refused rather than played differently from what it says).
bool parse_setting(std::string_view text, const std::string &name, Setting &setting,
                   std::string &reason);
// The same for a file on disk; an unreadable file is refused with its reason.
bool read_settings_file(const std::string &path, Setting &setting, std::string &reason);

// The default setting of a fresh voice.
Setting default_setting();

// A setting as a settings file states it: every property, exactly; `comment`
// heads it.
std::string setting_text(const Setting &setting, const std::string &comment);

class Core {
public:
    // Frames converted and processed at once: any block is cut into these.
    static constexpr int CHUNK = 1024;

    Core();

    // The host's sample rate: the bands are designed for it now, and every
    // channel's history starts from silence. The setting stays.
    void activate(double rate);

    // Stores a value as the engine clamps it (a type rounded to the nearest
    // whole number, a switch on from 0.5); returns what was stored. A value
    // that is not a number is refused and the old one kept.
    float set_parameter(int index, float value);
    float parameter_value(int index) const;

    // Every value of a setting, as set_parameter would store them.
    void apply(const Setting &setting);
    Setting setting() const;
    // The setting as a settings file states it: every property, exactly.
    std::string state_text() const;

    // The rate the bands are designed for.
    int32_t rate() const { return rate_; }

    // How long the output rings on after the input falls silent, in frames:
    // until every running band's slowest pole has decayed from full scale to
    // under half a 16-bit step, the cascade's bands one after another.
    uint32_t tail_frames() const;

    // `channels` 1 or 2 buffers of `frames` samples each; `out` may be `in`.
    void process(const float *const *in, float *const *out, int channels, uint32_t frames);

private:
    alignas(16) EqSampleState state_;
    int32_t rate_ = 48000;
    int16_t pcm_[CHUNK * 2];
};

}  // namespace tolvane::plugin
