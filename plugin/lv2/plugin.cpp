// The LV2 shell around the plugin core: two plugins, mono and stereo, with a
// control port for each of the 31 values, the state interface holding the
// settings file's text, and a file parameter a host shows as a file chooser.
// Every host feature is optional: without urid:map (lv2apply passes none)
// the plugin is its control ports and nothing else.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "plugin/core.h"
#include "plugin/lv2/uris.h"
#include "settings/settings_file.h"

namespace {

using namespace tolvane::plugin;
namespace lv2 = tolvane::plugin::lv2;

constexpr size_t PATH_BYTES = 4096;

struct Urids {
    LV2_URID atom_path, atom_string, atom_urid, atom_object, atom_sequence;
    LV2_URID patch_set, patch_get, patch_property, patch_value;
    LV2_URID settings_file, settings_text, settings_controls;
    LV2_URID log_error, log_note;
};

// What the worker hands back to the audio thread: a setting read and checked.
struct Loaded {
    Setting setting;
    char path[PATH_BYTES];
};

// A restored setting on its way to the audio thread, with the controls as
// they were when it was restored.
struct Pending {
    Setting setting;
    uint32_t seen[PARAMETERS];
};
enum PendingState { EMPTY, WRITING, READY, TAKING };

struct Instance {
    int channels = 2;
    double rate = 48000.0;
    Core core;
    const float *controls[PARAMETERS] = {};
    const float *in[2] = {};
    float *out[2] = {};
    const LV2_Atom_Sequence *control = nullptr;
    LV2_Atom_Sequence *notify = nullptr;
    // The control values last seen: only a change is applied, so that a
    // setting loaded from state or a file holds until a control moves. A
    // load takes the controls as they are then as seen: a control the host
    // sets afterwards (Ardour restores a copy's state, then sets its
    // controls) is applied over the loaded setting.
    uint32_t seen[PARAMETERS] = {};
    bool seen_any = false;
    // Hosts restore state while the audio thread runs (Ardour does, to copy
    // a plugin's state into the instances it adds): the setting is handed
    // over and applied at the start of the next block.
    Pending pending{};
    std::atomic<int> pending_state{EMPTY};

    LV2_URID_Map *map = nullptr;
    LV2_Log_Log *log = nullptr;
    LV2_Worker_Schedule *schedule = nullptr;
    Urids urids{};
    LV2_Atom_Forge forge{};
    char path[PATH_BYTES] = {};  // the settings file loaded last, if any
    bool path_changed = false;

    // Off the audio thread only: the log call may format and allocate.
    void report(bool error, const char *format, ...) __attribute__((format(printf, 3, 4))) {
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        if (log != nullptr) {
            log->printf(log->handle, error ? urids.log_error : urids.log_note, "tolvane: %s\n", text);
        } else {
            std::fprintf(stderr, "tolvane: %s\n", text);
        }
    }
};

uint32_t bits(float value) {
    uint32_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

template <int CHANNELS>
LV2_Handle instantiate(const LV2_Descriptor *, double rate, const char *, const LV2_Feature *const *features) {
    auto *self = new (std::nothrow) Instance;
    if (self == nullptr) {
        return nullptr;
    }
    self->channels = CHANNELS;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const char *uri = features[i]->URI;
        if (std::strcmp(uri, LV2_URID__map) == 0) {
            self->map = static_cast<LV2_URID_Map *>(features[i]->data);
        } else if (std::strcmp(uri, LV2_LOG__log) == 0) {
            self->log = static_cast<LV2_Log_Log *>(features[i]->data);
        } else if (std::strcmp(uri, LV2_WORKER__schedule) == 0) {
            self->schedule = static_cast<LV2_Worker_Schedule *>(features[i]->data);
        }
    }
    if (self->map != nullptr) {
        LV2_URID_Map *m = self->map;
        const auto id = [m](const char *uri) { return m->map(m->handle, uri); };
        self->urids = {id(LV2_ATOM__Path), id(LV2_ATOM__String), id(LV2_ATOM__URID),
                       id(LV2_ATOM__Object), id(LV2_ATOM__Sequence), id(LV2_PATCH__Set),
                       id(LV2_PATCH__Get), id(LV2_PATCH__property), id(LV2_PATCH__value),
                       id(lv2::URI_SETTINGS_FILE), id(lv2::URI_SETTINGS_TEXT),
                       id(lv2::URI_SETTINGS_CONTROLS), id(LV2_LOG__Error),
                       id(LV2_LOG__Note)};
        lv2_atom_forge_init(&self->forge, self->map);
    } else {
        self->log = nullptr;  // its entry types are URIDs: no map, no log
    }
    self->rate = rate;
    self->core.activate(rate);
    return self;
}

void connect_port(LV2_Handle handle, uint32_t port, void *data) {
    auto *self = static_cast<Instance *>(handle);
    const int channels = self->channels;
    const int p = static_cast<int>(port);
    if (p < PARAMETERS) {
        self->controls[p] = static_cast<const float *>(data);
    } else if (p < lv2::audio_out(channels, 0)) {
        self->in[p - lv2::audio_in(0)] = static_cast<const float *>(data);
    } else if (p < lv2::control_port(channels)) {
        self->out[p - lv2::audio_out(channels, 0)] = static_cast<float *>(data);
    } else if (p == lv2::control_port(channels)) {
        self->control = static_cast<const LV2_Atom_Sequence *>(data);
    } else if (p == lv2::notify_port(channels)) {
        self->notify = static_cast<LV2_Atom_Sequence *>(data);
    }
}

void activate(LV2_Handle handle) {
    auto *self = static_cast<Instance *>(handle);
    // Every activation starts from silence, at the rate the host gave.
    self->core.activate(self->rate);
}

void read_controls(Instance *self) {
    for (int i = 0; i < PARAMETERS; ++i) {
        if (self->controls[i] == nullptr) {
            continue;
        }
        const float value = *self->controls[i];
        if (!self->seen_any || bits(value) != self->seen[i]) {
            self->seen[i] = bits(value);
            self->core.set_parameter(i, value);
        }
    }
    self->seen_any = true;
}

// The controls as they are now, as seen: a setting loaded from state or a
// file holds until one of them moves.
void snapshot_controls(const Instance *self, uint32_t *seen) {
    for (int i = 0; i < PARAMETERS; ++i) {
        // A control not connected yet counts as at its default.
        seen[i] = bits(self->controls[i] != nullptr ? *self->controls[i] : parameter(i).facts->default_value);
    }
}

// Audio thread: a restored setting, if one waits.
void take_pending(Instance *self) {
    int ready = READY;
    if (!self->pending_state.compare_exchange_strong(ready, TAKING, std::memory_order_acquire)) {
        return;
    }
    self->core.apply(self->pending.setting);
    std::memcpy(self->seen, self->pending.seen, sizeof self->seen);
    self->seen_any = true;
    self->pending_state.store(EMPTY, std::memory_order_release);
}

// Any other thread: hands a restored setting over, replacing one not taken yet.
void hand_over(Instance *self, const Pending &pending) {
    for (;;) {
        int empty = EMPTY, ready = READY;
        if (self->pending_state.compare_exchange_weak(empty, WRITING, std::memory_order_acquire) ||
            self->pending_state.compare_exchange_weak(ready, WRITING, std::memory_order_acquire)) {
            break;
        }
        std::this_thread::yield();  // the audio thread is taking the last one
    }
    self->pending = pending;
    self->pending_state.store(READY, std::memory_order_release);
}

// patch:Set of the file parameter: the worker reads the file.
void read_messages(Instance *self) {
    if (self->map == nullptr || self->control == nullptr) {
        return;
    }
    const Urids &u = self->urids;
    LV2_ATOM_SEQUENCE_FOREACH(self->control, event) {
        if (event->body.type != u.atom_object) {
            continue;
        }
        const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
        if (object->body.otype == u.patch_get) {
            self->path_changed = true;  // answered below, on the notify port
            continue;
        }
        if (object->body.otype != u.patch_set) {
            continue;
        }
        const LV2_Atom *property = nullptr;
        const LV2_Atom *value = nullptr;
        lv2_atom_object_get(object, u.patch_property, &property, u.patch_value, &value, 0);
        if (property == nullptr || property->type != u.atom_urid ||
            reinterpret_cast<const LV2_Atom_URID *>(property)->body != u.settings_file ||
            value == nullptr || value->type != u.atom_path || self->schedule == nullptr) {
            continue;
        }
        self->schedule->schedule_work(self->schedule->handle, value->size, LV2_ATOM_BODY_CONST(value));
    }
}

// Tells the host which file the setting came from, after a load or when asked.
void write_notify(Instance *self) {
    if (self->notify == nullptr) {
        return;
    }
    const uint32_t capacity = self->notify->atom.size;
    if (self->map == nullptr) {
        // No map: an empty sequence without types the host could read.
        self->notify->atom.size = 0;
        return;
    }
    lv2_atom_forge_set_buffer(&self->forge, reinterpret_cast<uint8_t *>(self->notify), capacity);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&self->forge, &sequence, 0);
    if (self->path_changed && self->path[0] != '\0') {
        const Urids &u = self->urids;
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time(&self->forge, 0);
        lv2_atom_forge_object(&self->forge, &frame, 0, u.patch_set);
        lv2_atom_forge_key(&self->forge, u.patch_property);
        lv2_atom_forge_urid(&self->forge, u.settings_file);
        lv2_atom_forge_key(&self->forge, u.patch_value);
        lv2_atom_forge_path(&self->forge, self->path, static_cast<uint32_t>(std::strlen(self->path)));
        lv2_atom_forge_pop(&self->forge, &frame);
    }
    self->path_changed = false;
    lv2_atom_forge_pop(&self->forge, &sequence);
}

void run(LV2_Handle handle, uint32_t frames) {
    auto *self = static_cast<Instance *>(handle);
    take_pending(self);
    read_controls(self);
    read_messages(self);
    const int channels = self->channels;
    bool connected = true;
    for (int c = 0; c < channels; ++c) {
        connected = connected && self->in[c] != nullptr && self->out[c] != nullptr;
    }
    if (connected) {
        self->core.process(self->in, self->out, channels, frames);
    }
    write_notify(self);
}

void cleanup(LV2_Handle handle) { delete static_cast<Instance *>(handle); }

// Off the audio thread: the file read, parsed and checked.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, uint32_t size, const void *data) {
    auto *self = static_cast<Instance *>(handle);
    try {
        std::string path(static_cast<const char *>(data), size);
        path = path.c_str();  // a path atom's body ends with its terminator
        auto loaded = std::make_unique<Loaded>();
        std::string reason;
        if (path.size() >= PATH_BYTES) {
            self->report(true, "%s: the path is too long; the setting is kept", path.c_str());
            return LV2_WORKER_SUCCESS;
        }
        if (!read_settings_file(path, loaded->setting, reason)) {
            self->report(true, "%s; the setting is kept", reason.c_str());
            return LV2_WORKER_SUCCESS;
        }
        std::memcpy(loaded->path, path.c_str(), path.size() + 1);
        self->report(false, "loaded %s", path.c_str());
        return respond(respond_handle, sizeof(Loaded), loaded.get());
    } catch (const std::exception &error) {
        self->report(true, "cannot load a settings file: %s", error.what());
        return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status work_response(LV2_Handle handle, uint32_t size, const void *data) {
    auto *self = static_cast<Instance *>(handle);
    if (size != sizeof(Loaded)) {
        return LV2_WORKER_ERR_UNKNOWN;
    }
    const auto *loaded = static_cast<const Loaded *>(data);
    self->core.apply(loaded->setting);
    std::memcpy(self->path, loaded->path, sizeof self->path);
    self->path_changed = true;
    snapshot_controls(self, self->seen);
    self->seen_any = true;
    return LV2_WORKER_SUCCESS;
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state_handle,
                      uint32_t, const LV2_Feature *const *) {
    auto *self = static_cast<Instance *>(handle);
    if (self->map == nullptr) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    try {
        // The setting as the next block would play it: a control the host
        // moved since the last block (Ardour saves right after setting
        // them) counts, so that the state and the controls saved beside it agree.
        Core now;
        const bool waiting = self->pending_state.load(std::memory_order_acquire) == READY;
        now.apply(waiting ? self->pending.setting : self->core.setting());
        const uint32_t *seen = waiting ? self->pending.seen : self->seen;
        for (int i = 0; i < PARAMETERS; ++i) {
            if (self->controls[i] != nullptr && ((!waiting && !self->seen_any) || bits(*self->controls[i]) != seen[i])) {
                now.set_parameter(i, *self->controls[i]);
            }
        }
        const std::string text = now.state_text();
        // The control values the saved setting accounts for: a restore takes
        // a control that differs from these as moved since, and applies it.
        std::string controls;
        for (int i = 0; i < PARAMETERS; ++i) {
            const float value = self->controls[i] != nullptr ? *self->controls[i] : parameter(i).facts->default_value;
            controls.append(i == 0 ? "" : " ").append(tolvane::settings::float_text(value));
        }
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        const LV2_State_Status status = store(state_handle, self->urids.settings_text, text.c_str(),
                                              text.size() + 1, self->urids.atom_string, flags);
        if (status != LV2_STATE_SUCCESS) {
            return status;
        }
        return store(state_handle, self->urids.settings_controls, controls.c_str(), controls.size() + 1,
                     self->urids.atom_string, flags);
    } catch (const std::exception &error) {
        self->report(true, "cannot save the setting: %s", error.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state_handle, uint32_t, const LV2_Feature *const *) {
    auto *self = static_cast<Instance *>(handle);
    if (self->map == nullptr) {
        return LV2_STATE_ERR_NO_FEATURE;
    }
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void *data = retrieve(state_handle, self->urids.settings_text, &size, &type, &flags);
    if (data == nullptr) {
        return LV2_STATE_ERR_NO_PROPERTY;
    }
    if (type != self->urids.atom_string) {
        self->report(true, "the saved state is not text; the setting is kept");
        return LV2_STATE_ERR_BAD_TYPE;
    }
    try {
        // The stored text ends with its terminator; a truncated one may not.
        std::string text(static_cast<const char *>(data), size);
        if (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        Setting setting;
        std::string reason;
        if (!parse_setting(text, "saved state", setting, reason)) {
            self->report(true, "%s; the setting is kept", reason.c_str());
            return LV2_STATE_ERR_UNKNOWN;
        }
        Pending pending;
        pending.setting = setting;
        snapshot_controls(self, pending.seen);
        // The controls as they were when the state was saved, where it says:
        // a host that restores a copy's state and then sets the controls (or
        // sets them first: Ardour does either) has every moved one applied.
        size_t controls_size = 0;
        const void *controls = retrieve(state_handle, self->urids.settings_controls, &controls_size, &type, &flags);
        if (controls != nullptr && type == self->urids.atom_string) {
            const std::string values(static_cast<const char *>(controls), controls_size);
            const char *at = values.c_str();
            uint32_t saved[PARAMETERS];
            int read = 0;
            for (char *end = nullptr; read < PARAMETERS; ++read, at = end) {
                const float value = std::strtof(at, &end);
                if (end == at) {
                    break;
                }
                saved[read] = bits(value);
            }
            if (read == PARAMETERS) {
                std::memcpy(pending.seen, saved, sizeof saved);
            }
        }
        hand_over(self, pending);
        return LV2_STATE_SUCCESS;
    } catch (const std::exception &error) {
        self->report(true, "cannot restore the setting: %s", error.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void *extension_data(const char *uri) {
    static const LV2_State_Interface state = {save, restore};
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    if (std::strcmp(uri, LV2_STATE__interface) == 0) {
        return &state;
    }
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) {
        return &worker;
    }
    return nullptr;
}

const LV2_Descriptor DESCRIPTORS[] = {
    {lv2::URI_STEREO, instantiate<2>, connect_port, activate, run, nullptr, cleanup, extension_data},
    {lv2::URI_MONO, instantiate<1>, connect_port, activate, run, nullptr, cleanup, extension_data},
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index) {
    return index < std::size(DESCRIPTORS) ? &DESCRIPTORS[index] : nullptr;
}
