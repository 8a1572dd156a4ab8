// The CLAP shell around the plugin core: two plugins, mono and stereo, the 31
// values as parameters applied at their sample offsets, the settings file's
// text as state, a settings file loaded as a preset, latency 0 and a tail
// from the bands' poles.
//
// Threads, as CLAP names them: process(), and flush() while processing, are
// the audio thread's and touch only the core and atomics; everything else is
// the main thread's. A setting loaded on the main thread while the plugin
// processes is handed over through `pending` and applied at the next block.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <clap/clap.h>

#include "plugin/core.h"

namespace {

using namespace tolvane::plugin;

constexpr const char *FEATURES_STEREO[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                           CLAP_PLUGIN_FEATURE_EQUALIZER,
                                           CLAP_PLUGIN_FEATURE_STEREO, nullptr};
constexpr const char *FEATURES_MONO[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT,
                                         CLAP_PLUGIN_FEATURE_EQUALIZER,
                                         CLAP_PLUGIN_FEATURE_MONO, nullptr};

// The identifiers never change between versions: a DAW's project names the
// plugin by them, and its parameters by their index.
const clap_plugin_descriptor_t DESCRIPTORS[] = {
    {CLAP_VERSION_INIT, "tolvane.eq.stereo", "tolvane EQ (stereo)", "tolvane", "", "", "",
     TOLVANE_VERSION,
     "The game's equaliser itself: 16-bit in, the engine's filters bit for bit, 16-bit out",
     FEATURES_STEREO},
    {CLAP_VERSION_INIT, "tolvane.eq.mono", "tolvane EQ (mono)", "tolvane", "", "", "",
     TOLVANE_VERSION,
     "The game's equaliser itself: 16-bit in, the engine's filters bit for bit, 16-bit out",
     FEATURES_MONO},
};

struct Plugin {
    clap_plugin_t clap;
    const clap_host_t *host;
    const clap_host_log_t *log = nullptr;
    const clap_host_params_t *host_params = nullptr;
    int channels;
    bool active = false;  // the main thread's
    Core core;
    // What get_value() answers on the main thread while the audio thread owns
    // the core.
    std::atomic<float> shown[PARAMETERS];
    // A whole setting the main thread loaded while the plugin is active: the
    // audio thread takes it at its next block. The slot is EMPTY, FULL (the
    // main thread may still replace it), or held by one side while it copies.
    // The tail, as the audio thread last found it after a change.
    std::atomic<uint32_t> tail{0};
    bool tail_stale = true;  // the audio thread's
    const clap_host_tail_t *host_tail = nullptr;
    enum : int { EMPTY, FULL, TAKING, FILLING };
    Setting pending{};
    std::atomic<int> slot{EMPTY};

    Plugin(const clap_host_t *h, int c) : clap{}, host(h), channels(c) {
        for (int i = 0; i < PARAMETERS; ++i) {
            shown[i].store(core.parameter_value(i), std::memory_order_relaxed);
        }
    }

    // Main thread: the host's log, or standard error without one.
    void report(clap_log_severity severity, const std::string &text) const {
        if (log != nullptr) {
            log->log(host, severity, ("tolvane: " + text).c_str());
        } else {
            std::fprintf(stderr, "tolvane: %s\n", text.c_str());
        }
    }

    // Audio thread (or the main thread when inactive): never waits.
    void take_pending() {
        int full = FULL;
        if (slot.compare_exchange_strong(full, TAKING, std::memory_order_acquire)) {
            core.apply(pending);
            slot.store(EMPTY, std::memory_order_release);
            tail_stale = true;
        }
    }

    // After changes: the tail again, and the host told when it moved.
    void update_tail() {
        if (tail_stale) {
            tail_stale = false;
            const uint32_t now = core.tail_frames();
            if (tail.exchange(now, std::memory_order_relaxed) != now && host_tail != nullptr) {
                host_tail->changed(host);
            }
        }
    }

    // A setting from state or a preset: applied now when nothing processes,
    // else handed to the audio thread. Either way the host hears of the values.
    void adopt(const Setting &setting) {
        for (int i = 0; i < PARAMETERS; ++i) {
            shown[i].store(setting.values[i], std::memory_order_relaxed);
        }
        if (active) {
            // A load the audio thread has not taken yet is replaced; one it
            // is copying is waited for, the few microseconds that takes.
            for (;;) {
                int was = slot.load(std::memory_order_relaxed);
                if (was != TAKING &&
                    slot.compare_exchange_weak(was, FILLING, std::memory_order_acquire)) {
                    break;
                }
            }
            pending = setting;
            slot.store(FULL, std::memory_order_release);
        } else {
            core.apply(setting);
            tail.store(core.tail_frames(), std::memory_order_relaxed);
        }
        if (host_params != nullptr) {
            host_params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
        }
    }

    void apply_event(const clap_event_header_t *event) {
        if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE) {
            return;
        }
        const auto *value = reinterpret_cast<const clap_event_param_value_t *>(event);
        if (value->param_id < static_cast<clap_id>(PARAMETERS)) {
            const int index = static_cast<int>(value->param_id);
            shown[index].store(core.set_parameter(index, static_cast<float>(value->value)),
                               std::memory_order_relaxed);
            tail_stale = true;
        }
    }
};

Plugin *self(const clap_plugin_t *plugin) { return static_cast<Plugin *>(plugin->plugin_data); }

// ---- audio ports

uint32_t ports_count(const clap_plugin_t *, bool) { return 1; }

bool ports_get(const clap_plugin_t *plugin, uint32_t index, bool is_input,
               clap_audio_port_info_t *info) {
    if (index != 0) {
        return false;
    }
    const int channels = self(plugin)->channels;
    info->id = is_input ? 0 : 1;
    std::snprintf(info->name, sizeof info->name, "%s", is_input ? "In" : "Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = static_cast<uint32_t>(channels);
    info->port_type = channels == 2 ? CLAP_PORT_STEREO : CLAP_PORT_MONO;
    info->in_place_pair = is_input ? 1 : 0;
    return true;
}

const clap_plugin_audio_ports_t AUDIO_PORTS = {ports_count, ports_get};

// ---- parameters

uint32_t params_count(const clap_plugin_t *) { return PARAMETERS; }

bool params_info(const clap_plugin_t *, uint32_t index, clap_param_info_t *info) {
    if (index >= static_cast<uint32_t>(PARAMETERS)) {
        return false;
    }
    const Parameter &p = parameter(static_cast<int>(index));
    *info = {};
    info->id = index;
    info->flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (p.kind != Kind::continuous) {
        info->flags |= CLAP_PARAM_IS_STEPPED;
    }
    if (p.kind == Kind::enumeration) {
        info->flags |= CLAP_PARAM_IS_ENUM;
    }
    std::snprintf(info->name, sizeof info->name, "%s", p.name.c_str());
    // The module path a DAW groups by: "A · Band 2".
    std::snprintf(info->module, sizeof info->module, "%s", p.group.c_str());
    info->min_value = p.facts->minimum;
    info->max_value = p.facts->maximum;
    info->default_value = p.facts->default_value;
    return true;
}

bool params_value(const clap_plugin_t *plugin, clap_id id, double *value) {
    if (id >= static_cast<clap_id>(PARAMETERS)) {
        return false;
    }
    *value = self(plugin)->shown[id].load(std::memory_order_relaxed);
    return true;
}

bool params_to_text(const clap_plugin_t *, clap_id id, double value, char *text, uint32_t size) {
    return id < static_cast<clap_id>(PARAMETERS) &&
           value_text(static_cast<int>(id), value, text, size);
}

bool params_from_text(const clap_plugin_t *, clap_id id, const char *text, double *value) {
    return id < static_cast<clap_id>(PARAMETERS) &&
           value_from_text(static_cast<int>(id), text, *value);
}

void params_flush(const clap_plugin_t *plugin, const clap_input_events_t *in,
                  const clap_output_events_t *) {
    Plugin *p = self(plugin);
    p->take_pending();
    const uint32_t count = in->size(in);
    for (uint32_t i = 0; i < count; ++i) {
        p->apply_event(in->get(in, i));
    }
    p->update_tail();
}

const clap_plugin_params_t PARAMS = {params_count, params_info, params_value, params_to_text,
                                     params_from_text, params_flush};

// ---- state: the settings file's text

bool state_save(const clap_plugin_t *plugin, const clap_ostream_t *stream) {
    try {
        Plugin *p = self(plugin);
        // The values as the host last saw them: the core may be the audio
        // thread's right now.
        Setting setting;
        for (int i = 0; i < PARAMETERS; ++i) {
            setting.values[i] = p->shown[i].load(std::memory_order_relaxed);
        }
        const std::string text = setting_text(setting, "tolvane plugin state");
        for (size_t done = 0; done < text.size();) {
            const int64_t wrote = stream->write(stream, text.data() + done, text.size() - done);
            if (wrote <= 0) {
                p->report(CLAP_LOG_ERROR, "the host took no more of the state");
                return false;
            }
            done += static_cast<size_t>(wrote);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool state_load(const clap_plugin_t *plugin, const clap_istream_t *stream) {
    Plugin *p = self(plugin);
    try {
        std::string text;
        char buffer[4096];
        for (;;) {
            const int64_t got = stream->read(stream, buffer, sizeof buffer);
            if (got < 0) {
                p->report(CLAP_LOG_ERROR, "the state could not be read; the setting is kept");
                return false;
            }
            if (got == 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
            if (text.size() > (1u << 20)) {
                p->report(CLAP_LOG_ERROR, "the state is larger than any setting; the setting is kept");
                return false;
            }
        }
        if (text.empty()) {
            // A host that saved nothing: no setting to take.
            p->report(CLAP_LOG_ERROR, "the saved state is empty; the setting is kept");
            return false;
        }
        Setting setting;
        std::string reason;
        if (!parse_setting(text, "the saved state", setting, reason)) {
            p->report(CLAP_LOG_ERROR, reason + "; the setting is kept");
            return false;
        }
        p->adopt(setting);
        return true;
    } catch (...) {
        p->report(CLAP_LOG_ERROR, "the state could not be loaded; the setting is kept");
        return false;
    }
}

const clap_plugin_state_t STATE = {state_save, state_load};

// ---- a settings file as a preset

bool preset_load(const clap_plugin_t *plugin, uint32_t kind, const char *location,
                 const char *load_key) {
    Plugin *p = self(plugin);
    const clap_host_preset_load_t *host_presets = static_cast<const clap_host_preset_load_t *>(
        p->host->get_extension(p->host, CLAP_EXT_PRESET_LOAD));
    auto refuse = [&](const std::string &reason) {
        p->report(CLAP_LOG_ERROR, reason + "; the setting is kept");
        if (host_presets != nullptr) {
            host_presets->on_error(p->host, kind, location, load_key, 0, reason.c_str());
        }
        return false;
    };
    try {
        if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr) {
            return refuse("a preset is a settings file: give its path");
        }
        Setting setting;
        std::string reason;
        if (!read_settings_file(location, setting, reason)) {
            return refuse(reason);
        }
        p->adopt(setting);
        if (host_presets != nullptr) {
            host_presets->loaded(p->host, kind, location, load_key);
        }
        return true;
    } catch (...) {
        return refuse("the preset could not be loaded");
    }
}

const clap_plugin_preset_load_t PRESET_LOAD = {preset_load};

// ---- latency and tail

uint32_t latency_get(const clap_plugin_t *) { return 0; }
const clap_plugin_latency_t LATENCY = {latency_get};

uint32_t tail_get(const clap_plugin_t *plugin) {
    return self(plugin)->tail.load(std::memory_order_relaxed);
}
const clap_plugin_tail_t TAIL = {tail_get};

// ---- the plugin

bool init(const clap_plugin_t *plugin) {
    Plugin *p = self(plugin);
    p->log = static_cast<const clap_host_log_t *>(p->host->get_extension(p->host, CLAP_EXT_LOG));
    p->host_params =
        static_cast<const clap_host_params_t *>(p->host->get_extension(p->host, CLAP_EXT_PARAMS));
    p->host_tail =
        static_cast<const clap_host_tail_t *>(p->host->get_extension(p->host, CLAP_EXT_TAIL));
    p->tail.store(p->core.tail_frames(), std::memory_order_relaxed);
    return true;
}

void destroy(const clap_plugin_t *plugin) { delete self(plugin); }

bool activate(const clap_plugin_t *plugin, double rate, uint32_t, uint32_t) {
    Plugin *p = self(plugin);
    p->take_pending();
    p->core.activate(rate);
    p->tail.store(p->core.tail_frames(), std::memory_order_relaxed);
    p->tail_stale = false;
    p->active = true;
    return true;
}

void deactivate(const clap_plugin_t *plugin) { self(plugin)->active = false; }

bool start_processing(const clap_plugin_t *) { return true; }

void stop_processing(const clap_plugin_t *) {}

void reset(const clap_plugin_t *plugin) {
    Plugin *p = self(plugin);
    // Histories from silence, the setting kept: the same as a fresh activation.
    p->core.activate(p->core.rate());
}

clap_process_status process(const clap_plugin_t *plugin, const clap_process_t *process) {
    Plugin *p = self(plugin);
    p->take_pending();
    if (process->audio_inputs_count < 1 || process->audio_outputs_count < 1 ||
        process->audio_inputs[0].data32 == nullptr || process->audio_outputs[0].data32 == nullptr ||
        static_cast<int>(process->audio_inputs[0].channel_count) != p->channels ||
        static_cast<int>(process->audio_outputs[0].channel_count) != p->channels) {
        return CLAP_PROCESS_ERROR;
    }
    const clap_input_events_t *events = process->in_events;
    const uint32_t count = events != nullptr ? events->size(events) : 0;
    const uint32_t frames = process->frames_count;
    const float *in[2];
    float *out[2];
    // Each change takes effect at its frame: the block is split there.
    uint32_t at = 0, next = 0;
    while (at < frames) {
        while (next < count) {
            const clap_event_header_t *event = events->get(events, next);
            if (event->time > at) {
                break;
            }
            p->apply_event(event);
            ++next;
        }
        uint32_t end = frames;
        if (next < count) {
            end = std::min(frames, events->get(events, next)->time);
        }
        for (int c = 0; c < p->channels; ++c) {
            in[c] = process->audio_inputs[0].data32[c] + at;
            out[c] = process->audio_outputs[0].data32[c] + at;
        }
        p->core.process(in, out, p->channels, end - at);
        at = end;
    }
    // Changes at or past the block's end belong to it too.
    for (; next < count; ++next) {
        p->apply_event(events->get(events, next));
    }
    p->update_tail();
    return CLAP_PROCESS_CONTINUE;
}

const void *get_extension(const clap_plugin_t *, const char *id) {
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &AUDIO_PORTS;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
        return &PRESET_LOAD;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &TAIL;
    return nullptr;
}

void on_main_thread(const clap_plugin_t *) {}

// ---- the factory and the entry

uint32_t factory_count(const clap_plugin_factory_t *) { return 2; }

const clap_plugin_descriptor_t *factory_descriptor(const clap_plugin_factory_t *, uint32_t index) {
    return index < 2 ? &DESCRIPTORS[index] : nullptr;
}

const clap_plugin_t *factory_create(const clap_plugin_factory_t *, const clap_host_t *host,
                                    const char *id) {
    if (host == nullptr || id == nullptr || !clap_version_is_compatible(host->clap_version)) {
        return nullptr;
    }
    for (int i = 0; i < 2; ++i) {
        if (std::strcmp(id, DESCRIPTORS[i].id) == 0) {
            Plugin *p = new (std::nothrow) Plugin(host, i == 0 ? 2 : 1);
            if (p == nullptr) {
                return nullptr;
            }
            p->clap = {&DESCRIPTORS[i], p,        init,    destroy,       activate,
                       deactivate,      start_processing, stop_processing, reset,
                       process,         get_extension,    on_main_thread};
            return &p->clap;
        }
    }
    return nullptr;
}

const clap_plugin_factory_t FACTORY = {factory_count, factory_descriptor, factory_create};

bool entry_init(const char *) { return true; }
void entry_deinit() {}
const void *entry_factory(const char *id) {
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &FACTORY : nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, entry_init,
                                                              entry_deinit, entry_factory};
