// A host of our own for the LV2 bundle's shared object, for what lv2apply
// does not exercise: features given or not, block lengths changing between
// calls, in-place buffers, controls moved between blocks, the state
// interface saving and restoring (and fed bad data), and the file parameter
// loaded through the worker. Expected output comes from the plugin core
// itself, which tests/plugin/core_test.cpp holds to the render's path.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

namespace {

namespace fs = std::filesystem;
using namespace tolvane::plugin;

// Reads the whole file as raw bytes, with no newline translation, so a saved text can be compared
// or stored exactly as it lies on disk.
std::string read_text(const fs::path &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Example settings are looked up under the source tree's examples directory, so the tests do not
// depend on the working directory.
fs::path example(const char *name) { return fs::path(TOLVANE_SOURCE_DIR) / "examples" / name; }

// Declared ahead because its body needs Host, which is defined below, while log_printf and Host's
// log feature both need its address.
int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *format, va_list args);
// The variadic entry of the log feature only packs its arguments and hands them to log_vprintf, so
// both entries end up in the same captured log.
int log_printf(LV2_Log_Handle h, LV2_URID type, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = log_vprintf(h, type, format, args);
    va_end(args);
    return n;
}

// What a full host gives: URIDs, a log, and a worker run at once, its
// response delivered before the next block as the host's would be.
struct Host {
    // URI to URID, filled on first use; ids are handed out from 1 upward, so 0 is never returned.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> log;
    // Worker responses are copied here as they arrive and handed to the plugin by Plugin::run only
    // after its block has finished.
    std::vector<std::vector<uint8_t>> responses;
    // Both are set by the Plugin constructor; schedule needs them, so a Host serves one instance
    // at a time.
    LV2_Handle instance = nullptr;
    const LV2_Worker_Interface *worker = nullptr;

    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                         auto *host = static_cast<Host *>(h);
                         // emplace leaves an existing entry alone, so a URI mapped twice keeps its
                         // first id; a new one gets the map's size plus one, for example 1, 2 and
                         // 3 for the first three URIs.
                         auto [it, added] = host->ids.emplace(uri, static_cast<LV2_URID>(host->ids.size() + 1));
                         return it->second;
                     }};
    LV2_Log_Log log_feature{this, log_printf, log_vprintf};
    LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size,
                                          const void *data) -> LV2_Worker_Status {
                                     auto *host = static_cast<Host *>(h);
                                     // The work runs at once, inside the plugin's own run call,
                                     // and not on another thread; each response it makes is queued
                                     // in responses.
                                     return host->worker->work(
                                         host->instance,
                                         [](LV2_Worker_Respond_Handle r, uint32_t n, const void *d) {
                                             // The respond handle is the Host itself, since it is
                                             // passed as the handle argument of work below.
                                             auto *self = static_cast<Host *>(r);
                                             const auto *bytes = static_cast<const uint8_t *>(d);
                                             self->responses.emplace_back(bytes, bytes + n);
                                             return LV2_WORKER_SUCCESS;
                                         },
                                         host, size, data);
                                 }};
    // Every handle here points at this Host, so a Host must stay where it was built: a copy would
    // still send its callbacks to the original.
    LV2_Feature map_f{LV2_URID__map, &map}, log_f{LV2_LOG__log, &log_feature},
        work_f{LV2_WORKER__schedule, &schedule};
    // The list ends with a null entry, as LV2 feature lists must.
    const LV2_Feature *features[4] = {&map_f, &log_f, &work_f, nullptr};

    // Goes through the same map the plugin uses, so ids from here match those in the plugin's
    // messages and saved state.
    LV2_URID id(const char *uri) { return map.map(this, uri); }
    // Joins the captured lines without separators, so a test can search for a piece of text in
    // every message logged so far.
    std::string all_log() const {
        std::string text;
        for (const std::string &line : log) {
            text += line;
        }
        return text;
    }
};

int log_vprintf(LV2_Log_Handle h, LV2_URID, const char *format, va_list args) {
    char text[4096];
    // vsnprintf cuts a longer message to 4095 characters plus the terminator; the return value is
    // still the untruncated length.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    static_cast<Host *>(h)->log.emplace_back(text);
    return n;
}

class Library {
public:
    // RTLD_NOW resolves every symbol at load time, so a missing symbol makes dlopen fail here and
    // not later in a test; on failure the handle is null and descriptor returns null.
    Library() : handle_(dlopen(TOLVANE_LV2_SO, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    // Walks the library's descriptor list by index until it ends, returning the entry whose URI
    // matches, or null.
    const LV2_Descriptor *descriptor(const char *uri) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
        auto *entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
        for (uint32_t i = 0; entry != nullptr && entry(i) != nullptr; ++i) {
            if (std::strcmp(entry(i)->URI, uri) == 0) {
                return entry(i);
            }
        }
        return nullptr;
    }

private:
    void *handle_;
};

// One instance with its ports: controls, in-place audio, message buffers.
struct Plugin {
    // d must outlive the Plugin; the Library that owns the shared object has to stay alive at
    // least as long.
    const LV2_Descriptor *d;
    Host *host;
    int channels;
    LV2_Handle h = nullptr;
    // One float per parameter, connected in order to ports 0 to PARAMETERS minus 1; the tests move
    // controls by writing here.
    float controls[PARAMETERS];
    std::vector<float> audio[2];
    // Atoms are 64-bit aligned, so both message buffers are aligned to 8 bytes.
    alignas(8) uint8_t control_buffer[8192];
    alignas(8) uint8_t notify_buffer[8192];

    Plugin(const LV2_Descriptor *d, Host *host, int channels, double rate) : d(d), host(host), channels(channels) {
        // Without a host the plugin gets a null feature list, so it runs with no URID map, no log
        // and no worker.
        h = d->instantiate(d, rate, TOLVANE_LV2_BUNDLE, host != nullptr ? host->features : nullptr);
        if (host != nullptr) {
            host->instance = h;
            // The worker interface may be null; run checks for that before delivering responses.
            host->worker = static_cast<const LV2_Worker_Interface *>(d->extension_data(LV2_WORKER__interface));
        }
        for (int i = 0; i < PARAMETERS; ++i) {
            // Every control starts at its parameter's default, the same values a plugin would show
            // before any host sets them.
            controls[i] = parameter(i).facts->default_value;
            d->connect_port(h, static_cast<uint32_t>(i), &controls[i]);
        }
        clear_messages();
        if (host != nullptr) {
            // Message ports need URIDs to form atoms, so they are connected only when a host is
            // present.
            d->connect_port(h, static_cast<uint32_t>(lv2::control_port(channels)), control_buffer);
            d->connect_port(h, static_cast<uint32_t>(lv2::notify_port(channels)), notify_buffer);
        }
        d->activate(h);
    }
    ~Plugin() {
        // deactivate is optional in a descriptor, so it is called only when present; cleanup is
        // always called.
        d->deactivate != nullptr ? d->deactivate(h) : void();
        d->cleanup(h);
    }

    // Leaves an empty input sequence: its size covers only the body header, so it holds no events.
    void clear_messages() {
        auto *sequence = reinterpret_cast<LV2_Atom_Sequence *>(control_buffer);
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        // With no host the type stays 0, as there is no URID map to name atom:Sequence.
        sequence->atom.type = host != nullptr ? host->id(LV2_ATOM__Sequence) : 0;
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    void set_setting(const Setting &setting) {
        // Copies exactly PARAMETERS floats, so setting.values must hold at least that many; the
        // plugin sees them at its next run.
        std::memcpy(controls, setting.values, sizeof controls);
    }

    // Processes `input` (interleaved) in blocks of the given lengths in turn,
    // in place; returns the output interleaved.
    std::vector<float> play(const std::vector<float> &input, const std::vector<int> &lengths) {
        // Frames come from the interleaved length, for example 10 samples at 2 channels give 5
        // frames.
        const size_t frames = input.size() / static_cast<size_t>(channels);
        for (int c = 0; c < channels; ++c) {
            audio[c].assign(frames, 0.0f);
            for (size_t i = 0; i < frames; ++i) {
                audio[c][i] = input[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
            }
        }
        size_t turn = 0;
        for (size_t done = 0; done < frames;) {
            // Lengths are taken in turn, cycling, and the last block is clipped: 20000 frames with
            // the first test's eight lengths uses 17614 in one pass, then 1, then 8192 cut to the
            // 2385 left. lengths must be non-empty and hold no zero, or the loop would never
            // finish.
            const size_t n = std::min(static_cast<size_t>(lengths[turn++ % lengths.size()]), frames - done);
            for (int c = 0; c < channels; ++c) {
                // Input and output of each channel get the same address, so processing is in
                // place, and that address moves by done every block, so the plugin sees new
                // pointers on each call.
                d->connect_port(h, static_cast<uint32_t>(lv2::audio_in(c)), audio[c].data() + done);
                d->connect_port(h, static_cast<uint32_t>(lv2::audio_out(channels, c)), audio[c].data() + done);
            }
            run(static_cast<uint32_t>(n));
            done += n;
        }
        std::vector<float> out(input.size());
        for (size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = audio[c][i];
            }
        }
        return out;
    }

    void run(uint32_t frames) {
        auto *notify = reinterpret_cast<LV2_Atom_Sequence *>(notify_buffer);
        // Before each block the notify port is told its capacity, the buffer less the atom header;
        // the plugin writes its sequence over it.
        notify->atom.size = sizeof notify_buffer - sizeof(LV2_Atom);
        d->run(h, frames);
        // Clearing after the block delivers a message sent with send_file exactly once.
        clear_messages();
        if (host != nullptr && host->worker != nullptr) {
            // Responses the worker made during this block are delivered after it, before the next
            // run, as the worker feature requires.
            for (const auto &response : host->responses) {
                host->worker->work_response(h, static_cast<uint32_t>(response.size()), response.data());
            }
            host->responses.clear();
        }
    }

    // A patch:Set of the file parameter, delivered with the next block.
    void send_file(const std::string &path) {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &host->map);
        // Writes over the control buffer; run empties it again after the block that reads it.
        lv2_atom_forge_set_buffer(&forge, control_buffer, sizeof control_buffer);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, host->id(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, host->id(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, host->id(lv2::URI_SETTINGS_FILE));
        lv2_atom_forge_key(&forge, host->id(LV2_PATCH__value));
        // The path atom's length counts the terminating zero, for example 6 for a five-character
        // path.
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size() + 1));
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // The path the notify port last announced, or "".
    std::string notified_path() {
        const auto *sequence = reinterpret_cast<const LV2_Atom_Sequence *>(notify_buffer);
        std::string path;
        // Takes patch:value from each event in turn, treating each as an object, so the last event
        // with a value wins; with none the result stays empty.
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
            const auto *object = reinterpret_cast<const LV2_Atom_Object *>(&event->body);
            const LV2_Atom *value = nullptr;
            lv2_atom_object_get(object, host->id(LV2_PATCH__value), &value, 0);
            if (value != nullptr) {
                path = static_cast<const char *>(LV2_ATOM_BODY_CONST(value));
            }
        }
        return path;
    }

    // May be null if the plugin has no state extension; the tests call through it without
    // checking.
    const LV2_State_Interface *state() const {
        return static_cast<const LV2_State_Interface *>(d->extension_data(LV2_STATE__interface));
    }
};

// A store for the state interface: key to (type, bytes).
struct Stored {
    std::map<uint32_t, std::pair<uint32_t, std::string>> values;
    // Keeps its own copy of the bytes with their type; flags are ignored.
    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void *value, size_t size, uint32_t type,
                                  uint32_t) {
        static_cast<Stored *>(h)->values[key] = {type, std::string(static_cast<const char *>(value), size)};
        return LV2_STATE_SUCCESS;
    }
    // Returns a pointer into the stored string, valid while this Stored is unchanged; a missing
    // key gives null, which the plugin reads as absent. Every value found is reported as plain old
    // data and portable.
    static const void *retrieve(LV2_State_Handle h, uint32_t key, size_t *size, uint32_t *type, uint32_t *flags) {
        auto &values = static_cast<Stored *>(h)->values;
        const auto found = values.find(key);
        if (found == values.end()) {
            return nullptr;
        }
        *size = found->second.second.size();
        *type = found->second.first;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return found->second.second.data();
    }
};

std::vector<float> signal(int frames, int channels) {
    std::vector<float> values(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < values.size(); ++i) {
        // The phase runs over the interleaved index, so in stereo the two channels differ, for
        // example left takes samples 0, 2, 4.
        values[i] = static_cast<float>(0.8 * std::sin(static_cast<double>(i) * 0.05) +
                                       0.2 * std::sin(static_cast<double>(i) * 0.9));
    }
    // Bad samples at fixed indices check that hosting handles them as the core does; the buffer
    // needs more than 400 samples, and in stereo all four land in the left channel, frames 50,
    // 100, 150 and 200.
    values[100] = std::numeric_limits<float>::quiet_NaN();
    values[200] = std::numeric_limits<float>::infinity();
    values[300] = -std::numeric_limits<float>::infinity();
    values[400] = 3.0f;
    return values;
}

Setting setting_of(const char *name) {
    Setting setting;
    std::string reason;
    // EXPECT rather than ASSERT: a file that fails to read records the failure with its reason and
    // returns a default Setting, so the test still runs on.
    EXPECT_TRUE(read_settings_file(example(name).string(), setting, reason)) << reason;
    return setting;
}

// What the core gives for a setting and input at a rate, in one block.
std::vector<float> expected(const Setting &setting, const std::vector<float> &input, int channels, double rate) {
    // A fresh Core for each call, activated and set before processing, is the reference every test
    // compares a hosted instance against.
    Core core;
    core.activate(rate);
    core.apply(setting);
    const size_t frames = input.size() / static_cast<size_t>(channels);
    std::vector<float> planes[2];
    for (int c = 0; c < channels; ++c) {
        planes[c].resize(frames);
        for (size_t i = 0; i < frames; ++i) {
            planes[c][i] = input[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
        }
    }
    // For one channel both entries point to the same plane, so the second is never a different
    // buffer.
    float *buffers[2] = {planes[0].data(), planes[channels - 1].data()};
    // The whole input goes through in one block and in place, which is what lets the hosted output
    // be held to it however the host split the blocks.
    core.process(buffers, buffers, channels, static_cast<uint32_t>(frames));
    std::vector<float> out(input.size());
    for (size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = planes[c][i];
        }
    }
    return out;
}

bool same(const std::vector<float> &a, const std::vector<float> &b) {
    // Bitwise comparison: results must match exactly, NaNs included when their bits agree, and a
    // sign difference on zero counts as a difference.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Any count other than 2 selects the mono plugin.
const char *uri(int channels) { return channels == 2 ? lv2::URI_STEREO : lv2::URI_MONO; }

TEST(Lv2Host, BothPluginsWithAndWithoutFeaturesAnyBlockLength) {
    Library library;
    for (int channels : {1, 2}) {
        const LV2_Descriptor *d = library.descriptor(uri(channels));
        ASSERT_NE(d, nullptr) << dlerror();
        const Setting setting = setting_of("telephone-to-full.toml");
        const std::vector<float> input = signal(20000, channels);
        for (bool features : {false, true}) {
            // The Host is declared before the Plugin, so the instance is cleaned up first, while
            // the host it may call back into still exists; without features the Host is built but
            // never handed over.
            Host host;
            Plugin plugin(d, features ? &host : nullptr, channels, 44100.0);
            plugin.set_setting(setting);
            const std::vector<float> got = plugin.play(input, {1, 8192, 3, 4096, 257, 1, 64, 5000});
            EXPECT_TRUE(same(got, expected(setting, input, channels, 44100.0)))
                << channels << " channel(s), features " << features;
        }
    }
}

// A saved state as another host maps its URIs.
Stored remap(const Stored &stored, const Host &from, Host &to) {
    // Looks an id up by value in the old host's map, a linear search that gives the URI the old id
    // stood for.
    const auto uri = [&](uint32_t id) {
        for (const auto &[name, value] : from.ids) {
            if (value == id) {
                return name;
            }
        }
        return std::string();
    };
    Stored mapped;
    for (const auto &[key, value] : stored.values) {
        // Key and type are both URIDs, so both are translated; the stored bytes are kept as they
        // are.
        mapped.values[to.id(uri(key).c_str())] = {to.id(uri(value.first).c_str()), value.second};
    }
    return mapped;
}

TEST(Lv2Host, StateSavedRestoresTheSameSettingInAFreshInstance) {
    Library library;
    const LV2_Descriptor *d = library.descriptor(lv2::URI_STEREO);
    ASSERT_NE(d, nullptr);
    const std::vector<float> input = signal(6000, 2);
    Setting setting = setting_of("warm-to-bright.toml");
    setting.values[0] = 0.375f;
    // Saved right after the controls are set, before a block ran them.
    Host host;
    Stored stored;
    {
        Plugin plugin(d, &host, 2, 48000.0);
        // A zero-length block before the controls are set, so the save below sees controls that no
        // processing block has yet read.
        plugin.run(0);
        plugin.set_setting(setting);
        ASSERT_EQ(plugin.state()->save(plugin.h, Stored::store, &stored, 0, nullptr), LV2_STATE_SUCCESS);
    }
    // operator[] adds an empty entry when the key is missing, so a save without the settings text
    // fails the check that follows and does not crash.
    const auto &text = stored.values[host.id(lv2::URI_SETTINGS_TEXT)].second;
    // The first value set to 0.375 must show up as this line of the saved text, proving that save
    // reads the controls as they are at that moment.
    EXPECT_NE(text.find("Lerp = 0.375"), std::string::npos) << text;
    // A host restores the controls with the state, before it or after.
    for (bool controls_first : {true, false}) {
        // A new Host hands out URIDs in a different order from the first, so the saved state has
        // to be remapped before it is restored.
        Host second;
        Plugin plugin(d, &second, 2, 48000.0);
        const Stored mapped = remap(stored, host, second);
        if (controls_first) {
            plugin.set_setting(setting);
        }
        ASSERT_EQ(plugin.state()->restore(plugin.h, Stored::retrieve, const_cast<Stored *>(&mapped), 0, nullptr),
                  LV2_STATE_SUCCESS);
        if (!controls_first) {
            plugin.set_setting(setting);
        }
        EXPECT_TRUE(same(plugin.play(input, {512}), expected(setting, input, 2, 48000.0))) << controls_first;
        // Then a control moved is applied over it.
        plugin.controls[0] = 0.0f;
        Setting moved = setting;
        moved.values[0] = 0.0f;
        // Re-activated so that the playback below starts from the same point as the fresh Core
        // that expected() runs.
        plugin.d->activate(plugin.h);
        EXPECT_TRUE(same(plugin.play(input, {512}), expected(moved, input, 2, 48000.0))) << controls_first;
    }
    // A copy's state restored into an instance whose controls the host has
    // set otherwise, before or after (Ardour, adding an instance per
    // channel): the controls count.
    Setting other = setting_of("underwater.toml");
    // Here the controls and the restored state disagree, and in either order the output must
    // follow the controls, not the state.
    for (bool controls_first : {true, false}) {
        Host third;
        Plugin copy(d, &third, 2, 48000.0);
        const Stored mapped = remap(stored, host, third);
        if (controls_first) {
            copy.set_setting(other);
        }
        ASSERT_EQ(copy.state()->restore(copy.h, Stored::retrieve, const_cast<Stored *>(&mapped), 0, nullptr),
                  LV2_STATE_SUCCESS);
        if (!controls_first) {
            copy.set_setting(other);
        }
        EXPECT_TRUE(same(copy.play(input, {512}), expected(other, input, 2, 48000.0))) << controls_first;
    }
}

// A setting loaded from a file, which the controls do not show, is what a
// saved and restored project plays: the controls restored as they were saved.
TEST(Lv2Host, SettingsFileLoadedIsWhatTheRestoredStatePlays) {
    Library library;
    const LV2_Descriptor *d = library.descriptor(lv2::URI_STEREO);
    ASSERT_NE(d, nullptr);
    Host host;
    Stored stored;
    {
        Plugin plugin(d, &host, 2, 48000.0);
        // The file goes in as a patch:Set; the first run reads it and lets the worker load it, and
        // the second runs once its response has been delivered.
        plugin.send_file(example("telephone-to-full.toml").string());
        plugin.run(0);
        plugin.run(0);
        ASSERT_EQ(plugin.state()->save(plugin.h, Stored::store, &stored, 0, nullptr), LV2_STATE_SUCCESS);
    }
    Host second;
    // A new instance with a new Host, so restore has to bring the loaded file's setting by itself,
    // through URIDs remapped for this host.
    Plugin plugin(d, &second, 2, 48000.0);  // controls at their defaults, as saved
    const Stored mapped = remap(stored, host, second);
    ASSERT_EQ(plugin.state()->restore(plugin.h, Stored::retrieve, const_cast<Stored *>(&mapped), 0, nullptr),
              LV2_STATE_SUCCESS);
    const std::vector<float> input = signal(5000, 2);
    EXPECT_TRUE(same(plugin.play(input, {300}), expected(setting_of("telephone-to-full.toml"), input, 2, 48000.0)));
}

TEST(Lv2Host, BadStateIsRefusedWithItsReasonInTheLogAndTheSettingKept) {
    Library library;
    const LV2_Descriptor *d = library.descriptor(lv2::URI_MONO);
    ASSERT_NE(d, nullptr);
    const std::string good = read_text(example("underwater.toml"));
    struct Case {
        const char *what;
        std::string text;
        bool as_string;        // stored as atom:String, or another type
        LV2_State_Status status;
        const char *logged;    // a piece of the log line
    } cases[] = {
        {"garbage", std::string("\x7f\x00\x13garbage", 10), true, LV2_STATE_ERR_UNKNOWN, "saved state"},
        {"truncated", good.substr(0, good.find("= 0") + 1), true, LV2_STATE_ERR_UNKNOWN, "saved state"},
        {"out of range", "Lerp = 7.0\n", true, LV2_STATE_ERR_UNKNOWN, "stored by the provider as 1"},
        {"foreign", "[server]\nport = 80\n", true, LV2_STATE_ERR_UNKNOWN, "saved state"},
        {"not text", good, false, LV2_STATE_ERR_BAD_TYPE, "not text"},
    };
    const Setting setting = setting_of("underwater.toml");
    const std::vector<float> input = signal(4000, 1);
    for (const Case &c : cases) {
        Host host;
        Plugin plugin(d, &host, 1, 48000.0);
        plugin.set_setting(setting);
        // A zero-length block first, so the controls' setting is taken in before the bad state
        // tries to replace it.
        plugin.run(0);
        Stored stored;
        stored.values[host.id(lv2::URI_SETTINGS_TEXT)] = {
            host.id(c.as_string ? LV2_ATOM__String : LV2_ATOM__Chunk), c.text + '\0'};
        // Each bad state must give its own status, leave a line holding its reason and the word
        // "kept" in the log, and leave the controls' setting playing.
        EXPECT_EQ(plugin.state()->restore(plugin.h, Stored::retrieve, &stored, 0, nullptr), c.status) << c.what;
        EXPECT_NE(host.all_log().find(c.logged), std::string::npos) << c.what << ": " << host.all_log();
        EXPECT_NE(host.all_log().find("kept"), std::string::npos) << c.what;
        EXPECT_TRUE(same(plugin.play(input, {100}), expected(setting, input, 1, 48000.0))) << c.what;
    }
    // Nothing stored at all: nothing to restore, nothing changes.
    Host host;
    Plugin plugin(d, &host, 1, 48000.0);
    Stored empty;
    // With no settings text stored at all, restore reports that the property is missing.
    EXPECT_EQ(plugin.state()->restore(plugin.h, Stored::retrieve, &empty, 0, nullptr), LV2_STATE_ERR_NO_PROPERTY);
    // Without urid:map there are no keys: refused, not a crash.
    Plugin bare(d, nullptr, 1, 48000.0);
    // Without urid:map the plugin cannot form a key for its state, so save must answer with a
    // missing-feature status.
    EXPECT_EQ(bare.state()->save(bare.h, Stored::store, &empty, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
}

TEST(Lv2Host, SettingsFileLoadedThroughTheFileParameterBadOnesRefused) {
    Library library;
    const LV2_Descriptor *d = library.descriptor(lv2::URI_STEREO);
    ASSERT_NE(d, nullptr);
    // The process id in the directory name keeps test runs that happen at the same time out of
    // each other's files.
    const fs::path dir = fs::temp_directory_path() / ("tolvane-lv2-host-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path bad = dir / "bad.toml";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is sent.
    std::ofstream(bad) << "\"0 Freq 9\" = 100.0\n";
    Host host;
    Plugin plugin(d, &host, 2, 48000.0);
    const std::vector<float> input = signal(3000, 2);
    const std::string file = example("warm-to-bright.toml").string();
    plugin.send_file(file);
    plugin.run(0);  // the worker reads it; its response arrives before the next block
    plugin.run(0);  // and the notify port says which file the setting came from
    // The second run's notify output must name the file the setting came from, exactly as it was
    // sent.
    EXPECT_EQ(plugin.notified_path(), file);
    const Setting loaded = setting_of("warm-to-bright.toml");
    EXPECT_TRUE(same(plugin.play(input, {256}), expected(loaded, input, 2, 48000.0)));
    // One unreadable file and one that does not exist; each must be logged with its path and leave
    // the loaded setting in place.
    for (const fs::path &path : {bad, dir / "missing.toml"}) {
        // The log is cleared before each attempt, so the checks see only this attempt's lines.
        host.log.clear();
        plugin.send_file(path.string());
        plugin.run(0);
        EXPECT_NE(host.all_log().find(path.string()), std::string::npos) << host.all_log();
        EXPECT_NE(host.all_log().find("kept"), std::string::npos) << host.all_log();
        // Re-activated so that playback starts from the same point as the fresh Core used for the
        // expected output.
        plugin.d->activate(plugin.h);
        EXPECT_TRUE(same(plugin.play(input, {256}), expected(loaded, input, 2, 48000.0))) << path;
    }
    // Removed only here, so the directory stays behind if the test stops early.
    fs::remove_all(dir);
}

}  // namespace
