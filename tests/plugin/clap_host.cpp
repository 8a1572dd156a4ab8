// A strict CLAP host for tests: it loads any .clap file and holds the plugin
// to CLAP's rules rather than to what one plugin happens to do. It checks the
// entry, the factory and the descriptors; calls the plugin in the order CLAP
// allows, main-thread calls from the main thread and processing from an
// audio thread of its own; feeds parameter changes at offsets inside blocks
// of changing length; saves and loads state through streams that take and
// give a few bytes a call; and feeds bad state.
//
//   clap-host PLUGIN.clap - list      (the ids the factory makes, a line each)
//   clap-host PLUGIN.clap ID check
//   clap-host PLUGIN.clap ID render IN.wav OUT.wav [--blocks N,N,...]
//       [--preset SETTINGS] [--set NAME=VALUE]... [--at FRAME NAME=VALUE]...
//       [--state-round-trip] [--in-place] [--compare REFERENCE.wav]
//
// render writes the output as 16-bit WAV and fails where a sample is not
// exactly k/32768. Exit status 0 when every check held, 1 otherwise, 2 for a
// bad command line.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <clap/clap.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Count of failed checks across the whole run. fail() raises it, and each command turns it into
// the exit status, which is 0 only while it stays zero.
int failures = 0;

// Prints one failure line to stderr from printf-style arguments and counts it. It never stops the
// run, so later checks still report.
void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "clap-host: FAIL: ");
    std::vfprintf(stderr, format, args);
    std::fprintf(stderr, "\n");
    va_end(args);
    ++failures;
}

// The do/while(0) makes the macro act as one statement, even after an unbraced if. The message
// arguments are evaluated only when the condition is false.
#define EXPECT(condition, ...)    \
    do {                          \
        if (!(condition)) {       \
            fail(__VA_ARGS__);    \
        }                         \
    } while (0)

// ---- threads: which one is which, as the host's thread-check says

std::thread::id main_thread;
// Set only inside the thread that Instance::process starts. So is_audio_thread answers true there,
// and false on the main thread and on any thread the plugin makes itself.
thread_local bool on_audio_thread = false;

// main_thread is recorded at the start of main, so this compares the caller's thread with the
// thread that runs the commands.
bool is_main_thread(const clap_host_t *) { return std::this_thread::get_id() == main_thread; }
bool is_audio_thread(const clap_host_t *) { return on_audio_thread; }
// Handed to the plugin through host_get_extension. The host's own callbacks below use the same two
// functions to hold the plugin to its thread rules.
const clap_host_thread_check_t THREAD_CHECK = {is_main_thread, is_audio_thread};

// ---- what the host offers the plugin

std::atomic<int> rescans{0}, tail_changes{0};

// The severity is printed as its number, not as a name.
void host_log(const clap_host_t *, clap_log_severity severity, const char *message) {
    std::fprintf(stderr, "plugin log (%d): %s\n", static_cast<int>(severity), message);
}
const clap_host_log_t LOG = {host_log};

// A rescan from any thread but the main one is counted as a failure; the call is still tallied
// either way.
void params_rescan(const clap_host_t *host, clap_param_rescan_flags) {
    EXPECT(is_main_thread(host), "params.rescan called off the main thread");
    ++rescans;
}
void params_clear(const clap_host_t *host, clap_id, clap_param_clear_flags) {
    EXPECT(is_main_thread(host), "params.clear called off the main thread");
}
// Flush requests are ignored: the host calls flush itself where it needs values applied (render's
// --set, load without the state extension, and events past the end of process).
void params_request_flush(const clap_host_t *) {}
const clap_host_params_t PARAMS = {params_rescan, params_clear, params_request_flush};

// Tail changes are expected only during processing, on the host's audio thread. A call from the
// main thread counts as a failure.
void tail_changed(const clap_host_t *host) {
    EXPECT(is_audio_thread(host), "tail.changed called off the audio thread");
    ++tail_changes;
}
const clap_host_tail_t TAIL = {tail_changed};

void latency_changed(const clap_host_t *host) {
    EXPECT(is_main_thread(host), "latency.changed called off the main thread");
}
const clap_host_latency_t LATENCY = {latency_changed};

// Only the thread is checked; nothing is saved because of the mark.
void state_mark_dirty(const clap_host_t *host) {
    EXPECT(is_main_thread(host), "state.mark_dirty called off the main thread");
}
const clap_host_state_t STATE = {state_mark_dirty};

// Holds the message from the last preset_on_error, so render can print why --preset was refused.
// It stays empty until then.
std::string preset_error;
void preset_on_error(const clap_host_t *host, uint32_t, const char *, const char *, int32_t,
                     const char *msg) {
    EXPECT(is_main_thread(host), "preset-load.on_error called off the main thread");
    // A null message is stored as "(no message)", so the later %s never receives null.
    preset_error = msg != nullptr ? msg : "(no message)";
}
void preset_loaded(const clap_host_t *host, uint32_t, const char *, const char *) {
    EXPECT(is_main_thread(host), "preset-load.loaded called off the main thread");
}
const clap_host_preset_load_t PRESET_LOAD = {preset_on_error, preset_loaded};

// Answers exactly these seven extension ids, by exact string match, and null for any other. The
// plugin gets pointers to file-level constants that live for the whole run.
const void *host_get_extension(const clap_host_t *, const char *id) {
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &THREAD_CHECK;
    if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &LOG;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &PARAMS;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &TAIL;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &LATENCY;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &STATE;
    if (std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0) return &PRESET_LOAD;
    return nullptr;
}
// Restart, process and callback requests are accepted and ignored: the host drives every call in
// its own fixed order.
void host_request_restart(const clap_host_t *) {}
void host_request_process(const clap_host_t *) {}
void host_request_callback(const clap_host_t *) {}

// Fields in clap_host_t order: the CLAP version, no host data, then name, vendor, an empty url,
// the version string, and the four callbacks above.
const clap_host_t HOST = {CLAP_VERSION_INIT, nullptr, "tolvane strict test host", "tolvane", "",
                          "1.0", host_get_extension, host_request_restart,
                          host_request_process, host_request_callback};

// ---- the plugin file

const clap_plugin_entry_t *load_entry(const std::string &path) {
#ifdef _WIN32
    // The library is not unloaded anywhere: the entry and the factory it gives stay in use until
    // the process exits.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        std::fprintf(stderr, "clap-host: %s: cannot load (error %lu)\n", path.c_str(), GetLastError());
        std::exit(1);
    }
    auto *entry = reinterpret_cast<const clap_plugin_entry_t *>(GetProcAddress(module, "clap_entry"));
#else
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than in the
    // middle of a test. RTLD_LOCAL keeps the plugin's symbols out of later lookups by other
    // libraries.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "clap-host: %s: cannot load: %s\n", path.c_str(), dlerror());
        std::exit(1);
    }
    auto *entry = static_cast<const clap_plugin_entry_t *>(dlsym(module, "clap_entry"));
#endif
    // Every load failure is fatal with status 1 rather than counted, since nothing else can be
    // checked without the entry.
    if (entry == nullptr) {
        std::fprintf(stderr, "clap-host: %s: exports no clap_entry\n", path.c_str());
        std::exit(1);
    }
    return entry;
}

// ---- events: a sorted list the plugin reads

struct EventList {
    // Handed to the plugin in vector order, so callers must add events in time order, as CLAP
    // requires of an input list.
    std::vector<clap_event_param_value_t> events;
    // The clap_input_events_t carries this object as ctx; size and get cast it back to reach the
    // vector.
    static uint32_t size(const clap_input_events_t *list) {
        return static_cast<uint32_t>(static_cast<EventList *>(list->ctx)->events.size());
    }
    static const clap_event_header_t *get(const clap_input_events_t *list, uint32_t index) {
        auto &events = static_cast<EventList *>(list->ctx)->events;
        // An index past the end gives null instead of reading out of range.
        return index < events.size() ? &events[index].header : nullptr;
    }
    // The returned struct points at this EventList, so the list must outlive every plugin call
    // made through it. Each caller keeps both in the same scope.
    clap_input_events_t input() { return {this, size, get}; }
};

// Returning true tells the plugin each output event was taken; the events themselves are dropped.
bool push_nothing(const clap_output_events_t *, const clap_event_header_t *) { return true; }
const clap_output_events_t NO_OUTPUT = {nullptr, push_nothing};

// Builds a value change `time` frames into its block. Note id, port, channel and key are all -1,
// the wildcard, so the value applies to the parameter as a whole.
clap_event_param_value_t param_event(uint32_t time, clap_id id, double value) {
    clap_event_param_value_t e{};
    e.header = {sizeof e, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

// ---- streams that move a few bytes a call, as a host may

struct Stream {
    // The serialised state: write appends to it, and read consumes it starting at read_at.
    std::string bytes;
    size_t read_at = 0;
    // At most this many bytes move per call. Example: a 20-byte write from the plugin takes three
    // calls, moving 7, 7 and 6 bytes, so a plugin must loop until everything is moved.
    size_t step = 7;
    static int64_t write(const clap_ostream_t *stream, const void *buffer, uint64_t size) {
        auto *self = static_cast<Stream *>(stream->ctx);
        // Returns the count actually taken, which may be fewer than asked; the plugin must call
        // again with the rest.
        const size_t n = std::min<size_t>(size, self->step);
        self->bytes.append(static_cast<const char *>(buffer), n);
        return static_cast<int64_t>(n);
    }
    static int64_t read(const clap_istream_t *stream, void *buffer, uint64_t size) {
        auto *self = static_cast<Stream *>(stream->ctx);
        // Limited by the request, the step and the bytes left. At the end n is 0, which tells the
        // plugin the stream is over. Example: 10 bytes at step 5 read back as 5, 5, then 0.
        const size_t n = std::min<size_t>({size, self->step, self->bytes.size() - self->read_at});
        std::memcpy(buffer, self->bytes.data() + self->read_at, n);
        self->read_at += n;
        return static_cast<int64_t>(n);
    }
    clap_ostream_t output() { return {this, write}; }
    // Rewinds, so every input() reads again from the first byte.
    clap_istream_t input() {
        read_at = 0;
        return {this, read};
    }
};

// ---- one plugin instance, its lifecycle checked

class Instance {
public:
    // Creates and initialises one plugin, then gathers its extensions, ports and parameters. A
    // failed expectation is counted and construction goes on; only a factory that makes no plugin
    // ends the run, with status 1.
    Instance(const clap_plugin_factory_t *factory, const std::string &id) {
        plugin_ = factory->create_plugin(factory, &HOST, id.c_str());
        if (plugin_ == nullptr) {
            std::fprintf(stderr, "clap-host: the factory made no plugin %s\n", id.c_str());
            std::exit(1);
        }
        // The plugin made must report the very id it was asked for.
        EXPECT(plugin_->desc != nullptr && id == plugin_->desc->id, "the plugin's descriptor is not %s",
               id.c_str());
        EXPECT(plugin_->init(plugin_), "init failed");
        ports_ = static_cast<const clap_plugin_audio_ports_t *>(
            plugin_->get_extension(plugin_, CLAP_EXT_AUDIO_PORTS));
        params_ = static_cast<const clap_plugin_params_t *>(plugin_->get_extension(plugin_, CLAP_EXT_PARAMS));
        state_ = static_cast<const clap_plugin_state_t *>(plugin_->get_extension(plugin_, CLAP_EXT_STATE));
        presets_ = static_cast<const clap_plugin_preset_load_t *>(
            plugin_->get_extension(plugin_, CLAP_EXT_PRESET_LOAD));
        // A plugin must answer an id it does not know with null.
        EXPECT(plugin_->get_extension(plugin_, "no.such.extension") == nullptr,
               "an unknown extension was answered");
        EXPECT(ports_ != nullptr, "no audio-ports extension");
        clap_audio_port_info_t in{}, out{};
        // Port 0 in each direction is taken as the main port; its info fills in and out.
        EXPECT(ports_->count(plugin_, true) >= 1 && ports_->get(plugin_, 0, true, &in),
               "no main input port");
        EXPECT(ports_->count(plugin_, false) >= 1 && ports_->get(plugin_, 0, false, &out),
               "no main output port");
        // The channel count comes from the main output port. process passes the same count for the
        // main input, which the check below requires to match.
        channels_ = static_cast<int>(out.channel_count);
        // Every port the plugin declares gets buffers (a side chain's stay
        // silent): the main ones carry the audio.
        for (bool is_input : {true, false}) {
            // Starts at 1 because port 0 is the main one. The extra ports' channel counts are kept
            // in declaration order, inputs and outputs separately.
            for (uint32_t i = 1; i < ports_->count(plugin_, is_input); ++i) {
                clap_audio_port_info_t extra{};
                EXPECT(ports_->get(plugin_, i, is_input, &extra), "no info for port %u", i);
                (is_input ? extra_in_ : extra_out_).push_back(extra.channel_count);
            }
        }
        // Only mono or stereo main ports with matching counts pass. process keeps room for at most
        // two channel pointers per main buffer.
        EXPECT(in.channel_count == out.channel_count && channels_ >= 1 && channels_ <= 2,
               "ports of %u in and %u out channels", in.channel_count, out.channel_count);
        if (params_ != nullptr) {
            // Names map to ids for --set and --at. A later parameter with the same name replaces
            // the earlier one in ids_, while infos_ keeps every parameter.
            for (uint32_t i = 0; i < params_->count(plugin_); ++i) {
                clap_param_info_t info{};
                EXPECT(params_->get_info(plugin_, i, &info), "no info for parameter %u", i);
                ids_[info.name] = info.id;
                infos_.push_back(info);
            }
        }
    }
    // A plugin still active is deactivated first, since CLAP forbids destroying an active plugin.
    ~Instance() {
        if (active_) {
            deactivate();
        }
        plugin_->destroy(plugin_);
    }
    // Not copyable, because a copy would destroy the same plugin twice.
    Instance(const Instance &) = delete;

    int channels() const { return channels_; }
    const clap_plugin_params_t *params() const { return params_; }
    const std::vector<clap_param_info_t> &infos() const { return infos_; }
    const clap_plugin_t *plugin() const { return plugin_; }
    bool has_state_extension() const { return state_ != nullptr; }

    // An unknown name is a command-line error and exits with status 2.
    clap_id id_of(const std::string &name) const {
        const auto found = ids_.find(name);
        if (found == ids_.end()) {
            std::fprintf(stderr, "clap-host: the plugin has no parameter \"%s\"\n", name.c_str());
            std::exit(2);
        }
        return found->second;
    }

    // Blocks may be 1 to 8192 frames, and process sizes its buffers to 8192. So every block length
    // given to process must lie within these bounds.
    void activate(double rate) {
        EXPECT(!active_, "activate while active");
        EXPECT(plugin_->activate(plugin_, rate, 1, 8192), "activate failed");
        active_ = true;
    }
    // active_ is cleared, so the destructor and activate see the plugin as inactive afterwards.
    void deactivate() {
        plugin_->deactivate(plugin_);
        active_ = false;
    }

    // Planar float audio through the plugin on an audio thread of the
    // host's: start_processing, one process call a block, stop_processing.
    // `events` are in frames from the start; each goes to its block with the
    // offset inside it.
    void process(std::vector<std::vector<float>> &audio, const std::vector<uint32_t> &blocks,
                 std::vector<std::pair<uint64_t, clap_event_param_value_t>> events, bool in_place) {
        // The sort is stable, so two changes at the same frame reach the plugin in the order
        // given.
        EXPECT(active_, "processing while inactive");
        std::stable_sort(events.begin(), events.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // Runs on a new thread marked as the audio thread. join makes the main thread wait, so
        // main-thread calls never overlap processing, and the by-reference captures outlive the
        // thread.
        std::thread audio_thread([&] {
            on_audio_thread = true;
            EXPECT(plugin_->start_processing(plugin_), "start_processing failed");
            // The first channel's length sets the frame count; planar and noise make every channel
            // the same length.
            const uint64_t frames = audio[0].size();
            // Used only when not in place. Each is 8192 frames, the largest block activate
            // allowed.
            std::vector<std::vector<float>> out(audio.size(), std::vector<float>(8192));
            // Buffers for the other ports: each channel 8192 frames.
            auto buffers = [](const std::vector<uint32_t> &ports, std::vector<std::vector<float>> &store,
                              std::vector<std::vector<float *>> &ptrs) {
                // One store per port holds all its channels back to back, channel c at offset
                // c*8192. ptrs holds the per-channel pointers that clap_audio_buffer_t needs.
                for (uint32_t channels : ports) {
                    store.emplace_back(static_cast<size_t>(channels) * 8192);
                    ptrs.emplace_back();
                    for (uint32_t c = 0; c < channels; ++c) ptrs.back().push_back(store.back().data() + c * 8192);
                }
            };
            // silence feeds the extra input ports; spare receives the extra outputs, whose
            // contents are never read.
            std::vector<std::vector<float>> silence, spare;
            std::vector<std::vector<float *>> silence_ptrs, spare_ptrs;
            buffers(extra_in_, silence, silence_ptrs);
            buffers(extra_out_, spare, spare_ptrs);
            size_t next = 0, block_index = 0;
            // Block lengths cycle through `blocks`, and the last block is cut to what is left.
            // Example: 48000 frames with {1,7,64,300,8192,2,1024}: the list sums to 9590, and five
            // passes make 47950. Then come blocks of 1 and 7, and a block of 42 instead of 64.
            for (uint64_t at = 0; at < frames; ++block_index) {
                const uint32_t n = static_cast<uint32_t>(
                    std::min<uint64_t>(blocks[block_index % blocks.size()], frames - at));
                EventList list;
                for (; next < events.size() && events[next].first < at + n; ++next) {
                    clap_event_param_value_t e = events[next].second;
                    // The time is the offset inside the block. Example: a change at frame 500, in
                    // a block starting at 450, goes in with time 50.
                    e.header.time = static_cast<uint32_t>(events[next].first < at ? 0 : events[next].first - at);
                    list.events.push_back(e);
                }
                float *in_ptrs[2], *out_ptrs[2];
                for (size_t c = 0; c < audio.size(); ++c) {
                    in_ptrs[c] = audio[c].data() + at;
                    // In place, input and output point at the same memory, so the plugin must read
                    // each sample before it overwrites it.
                    out_ptrs[c] = in_place ? in_ptrs[c] : out[c].data();
                }
                // The main port comes first, matching port 0 as the plugin declared it, then the
                // extra ports. Constant mask and latency are 0.
                std::vector<clap_audio_buffer_t> in_buffers{{in_ptrs, nullptr, static_cast<uint32_t>(audio.size()), 0, 0}};
                std::vector<clap_audio_buffer_t> out_buffers{{out_ptrs, nullptr, static_cast<uint32_t>(audio.size()), 0, 0}};
                for (size_t k = 0; k < extra_in_.size(); ++k) {
                    std::fill_n(silence[k].begin(), n * extra_in_[k], 0.0f);
                    in_buffers.push_back({silence_ptrs[k].data(), nullptr, extra_in_[k], 0, 0});
                }
                for (size_t k = 0; k < extra_out_.size(); ++k) {
                    out_buffers.push_back({spare_ptrs[k].data(), nullptr, extra_out_[k], 0, 0});
                }
                const clap_input_events_t in_events = list.input();
                clap_process_t process{};
                // steady_time counts frames from the start of this process call, so it equals the
                // block's first frame.
                process.steady_time = static_cast<int64_t>(at);
                process.frames_count = n;
                process.audio_inputs = in_buffers.data();
                process.audio_outputs = out_buffers.data();
                process.audio_inputs_count = static_cast<uint32_t>(in_buffers.size());
                process.audio_outputs_count = static_cast<uint32_t>(out_buffers.size());
                process.in_events = &in_events;
                process.out_events = &NO_OUTPUT;
                // Any status but CLAP_PROCESS_ERROR is accepted. Silence or sleep statuses do not
                // stop later blocks.
                const clap_process_status status = plugin_->process(plugin_, &process);
                EXPECT(status != CLAP_PROCESS_ERROR, "process failed at frame %llu",
                       static_cast<unsigned long long>(at));
                // Out-of-place output is copied back over the input, so the caller finds the
                // processed audio in `audio` either way.
                if (!in_place) {
                    for (size_t c = 0; c < audio.size(); ++c) {
                        std::copy_n(out[c].begin(), n, audio[c].begin() + static_cast<ptrdiff_t>(at));
                    }
                }
                at += n;
            }
            // Changes past the end still reach the plugin.
            if (next < events.size()) {
                EventList list;
                for (; next < events.size(); ++next) {
                    list.events.push_back(events[next].second);
                    list.events.back().header.time = 0;
                }
                const clap_input_events_t in_events = list.input();
                if (params_ != nullptr) {
                    params_->flush(plugin_, &in_events, &NO_OUTPUT);
                }
            }
            // Called after the last block and any flush, closing the start_processing made at the
            // top of this thread.
            plugin_->stop_processing(plugin_);
        });
        audio_thread.join();
    }

    // The plugin's state; without the state extension, its parameters' values
    // as "id value" lines, which is what a host keeps of such a plugin.
    std::string save() {
        // Without the state extension, save writes one "id value" line per writable parameter.
        // %.17g gives enough digits for a double to read back exactly. Example: id 3 at 0.4 is
        // written as "3 0.40000000000000002".
        if (state_ == nullptr) {
            std::string text;
            for (const clap_param_info_t &info : infos_) {
                if (info.flags & CLAP_PARAM_IS_READONLY) {
                    continue;  // a meter: nothing to restore
                }
                double value = 0.0;
                EXPECT(params_->get_value(plugin_, info.id, &value), "no value for %s", info.name);
                char line[64];
                std::snprintf(line, sizeof line, "%u %.17g\n", info.id, value);
                text += line;
            }
            return text;
        }
        // With the extension, the plugin writes through the 7-byte stream, and the bytes collected
        // are the state.
        Stream stream;
        const clap_ostream_t out = stream.output();
        EXPECT(state_->save(plugin_, &out), "state save failed");
        return stream.bytes;
    }
    // step sets the bytes per read: check uses the default 5, and 1 for a byte at a time. Returns
    // whether the plugin, or the text parser, accepted the state.
    bool load(const std::string &bytes, size_t step = 5) {
        if (state_ == nullptr) {
            if (params_ == nullptr) {
                // A plugin with neither extension has nothing to restore, so only an empty state
                // is taken.
                return bytes.empty();
            }
            EventList list;
            std::istringstream lines(bytes);
            unsigned id = 0;
            double value = 0.0;
            // Reads pairs until the text runs out or fails to parse. Only a clean end of input
            // means the whole text was pairs, and nothing reaches the plugin before that is known.
            while (lines >> id >> value) {
                list.events.push_back(param_event(0, id, value));
            }
            if (!lines.eof()) {
                return false;  // not what save() writes
            }
            const clap_input_events_t in = list.input();
            // Flushing from the main thread, with every time 0, sets the values without any
            // processing.
            params_->flush(plugin_, &in, &NO_OUTPUT);
            return true;
        }
        Stream stream;
        stream.bytes = bytes;
        stream.step = step;
        const clap_istream_t in = stream.input();
        return state_->load(plugin_, &in);
    }
    // Loads a file preset by path, with no load key. A missing extension is counted as a failure
    // and gives false.
    bool load_preset(const std::string &path) {
        EXPECT(presets_ != nullptr, "no preset-load extension");
        return presets_ != nullptr &&
               presets_->from_location(plugin_, CLAP_PRESET_DISCOVERY_LOCATION_FILE, path.c_str(), nullptr);
    }

private:
    const clap_plugin_t *plugin_ = nullptr;
    const clap_plugin_audio_ports_t *ports_ = nullptr;
    const clap_plugin_params_t *params_ = nullptr;
    const clap_plugin_state_t *state_ = nullptr;
    const clap_plugin_preset_load_t *presets_ = nullptr;
    std::map<std::string, clap_id> ids_;
    std::vector<clap_param_info_t> infos_;
    // Overwritten in the constructor with the main output port's channel count.
    int channels_ = 2;
    std::vector<uint32_t> extra_in_, extra_out_;  // channels of the ports after the main ones
    bool active_ = false;
};

// ---- 16-bit WAV

struct Wav {
    // Both are overwritten by read_wav from the file's fmt chunk.
    int rate = 48000, channels = 2;
    std::vector<int16_t> samples;  // interleaved
};

// Reads four bytes at `at` as little-endian. Example: the bytes 44 AC 00 00 give 44100.
uint32_t le32(const std::string &b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Walks the chunks after the 12-byte RIFF header. fmt gives channels, rate, and whether the format
// is PCM (format 1) with 16-bit samples; data gives the samples.
Wav read_wav(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Wav wav;
    bool pcm16 = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const uint32_t size = le32(b, at + 4);
        if (id == "fmt ") {
            wav.channels = static_cast<unsigned char>(b[at + 10]);
            wav.rate = static_cast<int>(le32(b, at + 12));
            pcm16 = b[at + 8] == 1 && b[at + 22] == 16;
        } else if (id == "data") {
            // Takes no more than the bytes left in the file, and only whole samples, so an odd
            // byte count drops the last byte.
            const size_t n = std::min<size_t>(size, b.size() - at - 8) / 2;
            wav.samples.resize(n);
            std::memcpy(wav.samples.data(), b.data() + at + 8, n * 2);
        }
        // Chunks are padded to even length, so an odd size skips one more byte. Example: a 9-byte
        // chunk at 12 moves `at` to 12+8+9+1 = 30.
        at += 8 + size + (size & 1);
    }
    // The RIFF tag is checked only after the walk. Any mismatch counts as bad input, exit status
    // 2.
    if (b.substr(0, 4) != "RIFF" || !pcm16 || wav.channels < 1 || wav.channels > 2) {
        std::fprintf(stderr, "clap-host: %s: not a 16-bit PCM WAV of 1 or 2 channels\n", path.c_str());
        std::exit(2);
    }
    return wav;
}

// Writes a 44-byte header, then the samples. The RIFF size is 36 plus the data bytes, and fmt is
// 16 bytes of PCM. Example: stereo at 48000 gives a byte rate of 192000 and a block align of 4.
void write_wav(const std::string &path, const Wav &wav) {
    auto le = [](std::string &s, uint32_t v, int bytes) {
        // Appends the lowest `bytes` bytes of v, least significant first.
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    const uint32_t data = static_cast<uint32_t>(wav.samples.size() * 2);
    std::string b = "RIFF";
    le(b, 36 + data, 4);
    b += "WAVEfmt ";
    le(b, 16, 4), le(b, 1, 2), le(b, wav.channels, 2), le(b, wav.rate, 4);
    le(b, wav.rate * wav.channels * 2, 4), le(b, wav.channels * 2, 2), le(b, 16, 2);
    b += "data";
    le(b, data, 4);
    b.append(reinterpret_cast<const char *>(wav.samples.data()), data);
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Deinterleaves: sample i goes to channel i % channels, frame i / channels, scaled by 1/32768 so
// int16 maps onto [-1, 1).
std::vector<std::vector<float>> planar(const Wav &wav) {
    std::vector<std::vector<float>> audio(wav.channels, std::vector<float>(wav.samples.size() / wav.channels));
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        audio[i % wav.channels][i / wav.channels] = static_cast<float>(wav.samples[i]) / 32768.0f;
    }
    return audio;
}

// ---- the commands

const clap_plugin_factory_t *open_factory(const std::string &path) {
    // Follows CLAP's order: the version is checked, then init, and only after a successful init is
    // get_factory called.
    const clap_plugin_entry_t *entry = load_entry(path);
    EXPECT(clap_version_is_compatible(entry->clap_version), "the entry's CLAP version %u.%u.%u",
           entry->clap_version.major, entry->clap_version.minor, entry->clap_version.revision);
    if (!entry->init(path.c_str())) {
        std::fprintf(stderr, "clap-host: %s: the entry's init failed\n", path.c_str());
        std::exit(1);
    }
    // An unknown factory id must give null.
    EXPECT(entry->get_factory("no.such.factory") == nullptr, "an unknown factory was answered");
    auto *factory = static_cast<const clap_plugin_factory_t *>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr) {
        std::fprintf(stderr, "clap-host: %s: no plugin factory\n", path.c_str());
        std::exit(1);
    }
    const uint32_t count = factory->get_plugin_count(factory);
    EXPECT(count > 0, "the factory holds no plugin");
    // Each descriptor needs a non-empty id and name and a compatible CLAP version.
    for (uint32_t i = 0; i < count; ++i) {
        const clap_plugin_descriptor_t *d = factory->get_plugin_descriptor(factory, i);
        EXPECT(d != nullptr && d->id != nullptr && *d->id && d->name != nullptr && *d->name &&
                   clap_version_is_compatible(d->clap_version),
               "descriptor %u is incomplete", i);
    }
    // CLAP lets a factory answer an unknown id with null; some make a plugin
    // anyway (of their one kind). Said, not held against them.
    if (const clap_plugin_t *stray = factory->create_plugin(factory, &HOST, "no.such.plugin")) {
        // Reported on stderr only, not counted; the stray plugin is destroyed at once, without
        // init.
        std::fprintf(stderr, "clap-host: note: the factory made a plugin for an unknown id\n");
        stray->destroy(stray);
    }
    return factory;
}

// Uniform integers in ±20000 scaled by 1/32768, so every sample is exactly k/32768 and under about
// 0.61 of full scale. Equal seeds give equal audio.
std::vector<std::vector<float>> noise(int channels, size_t frames, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::vector<std::vector<float>> audio(channels, std::vector<float>(frames));
    for (auto &channel : audio) {
        for (float &s : channel) s = static_cast<float>(sample(random)) / 32768.0f;
    }
    return audio;
}

// What any plugin must bear: its parameters described and read back, its
// state saved and loaded in short pieces to the same sound, bad state
// refused without harm, blocks of any length, a rate change.
int check(const clap_plugin_factory_t *factory, const std::string &id) {
    // Lengths from 1 to 8192 cover single frames, odd sizes and the largest block activate
    // allowed; process cycles through them.
    const std::vector<uint32_t> blocks = {1, 7, 64, 300, 8192, 2, 1024};
    // This instance has its parameters checked and moved, and its saved state becomes the
    // reference for the rest.
    Instance first(factory, id);
    if (const clap_plugin_params_t *params = first.params()) {
        for (const clap_param_info_t &info : first.infos()) {
            double value = 0.0;
            // Every value read must lie within its declared min..max.
            EXPECT(params->get_value(first.plugin(), info.id, &value), "no value for %s", info.name);
            EXPECT(value >= info.min_value && value <= info.max_value, "%s is %g, outside %g..%g",
                   info.name, value, info.min_value, info.max_value);
            char text[256] = {};
            // The default's text must read back as a finite number wherever text_to_value exists
            // and accepts it. A refusal is not a failure.
            if (params->value_to_text(first.plugin(), info.id, info.default_value, text, sizeof text)) {
                double back = 0.0;
                EXPECT(!params->text_to_value ||
                           !params->text_to_value(first.plugin(), info.id, text, &back) ||
                           std::isfinite(back),
                       "%s: \"%s\" reads back as no number", info.name, text);
            }
        }
    }
    first.activate(48000);
    std::vector<std::pair<uint64_t, clap_event_param_value_t>> moves;
    if (!first.infos().empty()) {
        // Every parameter moved somewhere inside a block.
        uint64_t at = 37;
        for (const clap_param_info_t &info : first.infos()) {
            if (info.flags & CLAP_PARAM_IS_READONLY) {
                continue;
            }
            // Moves each value 40% of the way from min to max, rounded for stepped parameters.
            // Example: stepped 0..10 gives 4, continuous 0..1 gives 0.4.
            const double mid = info.min_value + (info.max_value - info.min_value) * 0.4;
            moves.push_back({at, param_event(0, info.id, (info.flags & CLAP_PARAM_IS_STEPPED) ? std::round(mid) : mid)});
            at += 211;
        }
    }
    // A second of noise at 48000 Hz carries the moves in, so the state saved next holds the moved
    // values.
    auto warm = noise(first.channels(), 48000, 1);
    first.process(warm, blocks, moves, false);
    const std::string saved = first.save();
    // A plugin with the state extension must save something. Without it, empty text is allowed, as
    // when no parameter is writable.
    EXPECT(!saved.empty() || !first.has_state_extension(), "the saved state is empty");

    // The saved state loads into a fresh instance and saves the same; two
    // instances loaded from it sound the same.
    Instance second(factory, id), third(factory, id);
    // Both load the same saved text: second in 5-byte pieces, third one byte at a time.
    EXPECT(second.load(saved), "the saved state was refused on loading");
    EXPECT(third.load(saved, 1), "the saved state was refused a byte at a time");
    // Loading and saving again must give the same bytes, so nothing in the state is lost on the
    // way.
    EXPECT(second.save() == saved, "the state loaded saves differently");
    second.activate(48000);
    third.activate(48000);
    auto a = noise(first.channels(), 20000, 2), b = a;
    second.process(a, blocks, {}, false);
    third.process(b, blocks, {}, false);
    // Same state, same noise (b is a copy of a), same blocks and no events, so the outputs must be
    // equal bit for bit.
    EXPECT(a == b, "two instances of one state sound different");

    // Garbage, a truncated state, an empty one: refused or taken, never a
    // crash; refused, the setting stays.
    const std::string bad[] = {"\x01\x02garbage\xff", saved.substr(0, saved.size() / 2), std::string(),
                               std::string(10000, 'x')};
    // A refused state must leave the setting as it was, checked by saving again. A taken one must
    // be followed by a successful reload of the good state, so each case starts from it.
    for (const std::string &state : bad) {
        if (!second.load(state)) {
            EXPECT(second.save() == saved, "a refused state changed the setting");
        } else {
            EXPECT(second.load(saved), "the good state was refused after a bad one");
        }
    }

    // Another rate: re-activated, it processes.
    second.deactivate();
    // The plugin is deactivated before activating at the new rate. 5000 frames in 333-frame blocks
    // make 15 full blocks and a last one of 5.
    second.activate(44100);
    auto c = noise(first.channels(), 5000, 3);
    second.process(c, {333}, {}, false);
    for (const auto &channel : c) {
        for (float s : channel) {
            EXPECT(std::isfinite(s), "a sample that is not a number at 44100 Hz");
            // The first non-finite sample ends the check with 1, so it is one failure rather than
            // one per sample.
            if (!std::isfinite(s)) return 1;
        }
    }
    // The summary covers every failure counted so far, including those found in open_factory.
    std::printf("clap-host: %s: %s\n", id.c_str(), failures == 0 ? "every check held" : "checks failed");
    return failures == 0 ? 0 : 1;
}

int render(const clap_plugin_factory_t *factory, const std::string &id, int argc, char **argv) {
    // argv here starts after the command, so IN.wav and OUT.wav are argv[0] and argv[1].
    if (argc < 2) {
        return 2;
    }
    const std::string in_path = argv[0], out_path = argv[1];
    std::vector<uint32_t> blocks = {1024};
    std::string preset;
    std::vector<std::pair<std::string, double>> sets;
    std::vector<std::pair<uint64_t, std::pair<std::string, double>>> moves;
    bool round_trip = false, in_place = false;
    std::string compare;
    auto name_value = [](const std::string &text) {
        // Splits at the last '='; the value is read by strtod, and text that is no number gives 0.
        // Example: "Gain=-6" gives ("Gain", -6).
        const size_t eq = text.rfind('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "clap-host: %s: give NAME=VALUE\n", text.c_str());
            std::exit(2);
        }
        return std::make_pair(text.substr(0, eq), std::strtod(text.c_str() + eq + 1, nullptr));
    };
    // An option needing a value checks that enough words follow. Without them it falls through to
    // the unknown-option error, status 2.
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--blocks" && i + 1 < argc) {
            blocks.clear();
            std::stringstream list(argv[++i]);
            // Example: "--blocks 64,300,1" replaces the default 1024 with three lengths, cycled in
            // that order.
            for (std::string n; std::getline(list, n, ',');) blocks.push_back(static_cast<uint32_t>(std::stoul(n)));
        } else if (word == "--preset" && i + 1 < argc) {
            preset = argv[++i];
        } else if (word == "--set" && i + 1 < argc) {
            sets.push_back(name_value(argv[++i]));
        } else if (word == "--at" && i + 2 < argc) {
            const uint64_t frame = std::stoull(argv[++i]);
            moves.push_back({frame, name_value(argv[++i])});
        } else if (word == "--state-round-trip") {
            round_trip = true;
        } else if (word == "--in-place") {
            in_place = true;
        } else if (word == "--compare" && i + 1 < argc) {
            compare = argv[++i];
        } else {
            std::fprintf(stderr, "clap-host: %s: not an option of render\n", word.c_str());
            return 2;
        }
    }
    // read_wav exits with status 2 itself when the file is not 16-bit PCM of 1 or 2 channels.
    Wav wav = read_wav(in_path);
    auto instance = std::make_unique<Instance>(factory, id);
    // A mismatch is counted, and render goes on.
    EXPECT(instance->channels() == wav.channels, "a %d-channel plugin for a %d-channel file",
           instance->channels(), wav.channels);
    // The preset loads before the --set values, so those override whatever the preset set.
    if (!preset.empty()) {
        EXPECT(instance->load_preset(preset), "the preset %s was refused: %s", preset.c_str(),
               preset_error.c_str());
    }
    // Values set before the file: through flush, as a host sets them while
    // nothing plays.
    if (!sets.empty()) {
        EventList list;
        for (const auto &[name, value] : sets) list.events.push_back(param_event(0, instance->id_of(name), value));
        const clap_input_events_t in = list.input();
        instance->params()->flush(instance->plugin(), &in, &NO_OUTPUT);
    }
    // Saves the configured instance's state, then replaces it. The new instance is made before the
    // old one is destroyed, and it gets only what the state holds.
    if (round_trip) {
        // The setting as a project keeps it, in a fresh instance.
        const std::string saved = instance->save();
        instance = std::make_unique<Instance>(factory, id);
        EXPECT(instance->load(saved), "the saved state was refused");
    }
    std::vector<std::pair<uint64_t, clap_event_param_value_t>> events;
    // Names are resolved against the instance that will process; after a round trip, that is the
    // fresh one.
    for (const auto &[frame, nv] : moves) events.push_back({frame, param_event(0, instance->id_of(nv.first), nv.second)});
    // Activated at the input file's sample rate.
    instance->activate(wav.rate);
    auto audio = planar(wav);
    instance->process(audio, blocks, events, in_place);
    // Each sample times 32768 must be a whole number within int16's range; the first that is not
    // ends render before OUT.wav is written. Example: 0.5 gives 16384 and passes, while 0.50001
    // fails.
    for (size_t i = 0; i < wav.samples.size(); ++i) {
        const double scaled = static_cast<double>(audio[i % wav.channels][i / wav.channels]) * 32768.0;
        if (scaled != std::floor(scaled) || scaled < -32768.0 || scaled > 32767.0) {
            fail("sample %zu is %.9g, not k/32768", i, scaled / 32768.0);
            return 1;
        }
        // Exact, since scaled is a whole number within range.
        wav.samples[i] = static_cast<int16_t>(scaled);
    }
    // Written with the input file's rate and channel count.
    write_wav(out_path, wav);
    if (!compare.empty()) {
        // Sample for sample against another program's render of the same.
        const Wav reference = read_wav(compare);
        EXPECT(reference.samples.size() == wav.samples.size(), "%zu samples, %s has %zu",
               wav.samples.size(), compare.c_str(), reference.samples.size());
        // When the sizes differ, the comparison runs over the shorter length; the size mismatch is
        // its own failure above.
        const size_t n = std::min(reference.samples.size(), wav.samples.size());
        size_t differ = 0, first = n;
        for (size_t i = 0; i < n; ++i) {
            if (reference.samples[i] != wav.samples[i]) {
                first = std::min(first, i);
                ++differ;
            }
        }
        // first / channels turns the interleaved index into a frame. Example: index 9 in a stereo
        // file is frame 4.
        EXPECT(differ == 0, "%zu of %zu samples differ from %s, the first at frame %zu (%d, not %d)",
               differ, n, compare.c_str(), first / wav.channels, first < n ? wav.samples[first] : 0,
               first < n ? reference.samples[first] : 0);
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

// Set first, so every later thread check compares against the thread that runs the commands.
int main(int argc, char **argv) {
    main_thread = std::this_thread::get_id();
#ifdef _WIN32
    // The arguments as UTF-8 ("A · Band 1 · Gain"), not the ANSI code page's.
    int wide_count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    // Static, so the strings behind the new argv live as long as the program.
    static std::vector<std::string> words;
    static std::vector<char *> pointers;
    for (int i = 0; i < wide_count; ++i) {
        // With -1 as the length, the size counts the terminating null, so the string gets size - 1
        // characters. The second call writes the null into std::string's own terminator slot.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), size, nullptr, nullptr);
        words.push_back(word);
    }
    // Pointers are taken only after every word is pushed, since growing `words` could move the
    // strings.
    for (std::string &word : words) {
        pointers.push_back(word.data());
    }
    argc = wide_count;
    argv = pointers.data();
#endif
    // argv[1] is the plugin, argv[2] the id and argv[3] the command, so list still needs a word in
    // the id's place.
    if (argc < 4) {
        std::fprintf(stderr, "usage: clap-host PLUGIN.clap ID check | render IN.wav OUT.wav [options]\n");
        return 2;
    }
    const clap_plugin_factory_t *factory = open_factory(argv[1]);
    const std::string command = argv[3];
    if (command == "list") {
        // Printed after open_factory's checks; failures found there still set the exit status.
        for (uint32_t i = 0; i < factory->get_plugin_count(factory); ++i) {
            std::printf("%s\n", factory->get_plugin_descriptor(factory, i)->id);
        }
        return failures == 0 ? 0 : 1;
    }
    if (command == "check") {
        return check(factory, argv[2]);
    }
    if (command == "render") {
        // render receives only the words after the command.
        return render(factory, argv[2], argc - 4, argv + 4);
    }
    std::fprintf(stderr, "clap-host: %s: not a command\n", command.c_str());
    return 2;
}
