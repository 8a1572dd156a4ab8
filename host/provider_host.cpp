/*
 * Loads a provider library, optionally from a private temporary copy, and finds its one export. It
 * attaches by calling RIB_Main, takes the handle the broker allocated during that call, and
 * resolves twelve entries by name into fn_. When a host floating-point state is set, the loaded
 * RIB_Main and the resolved table are replaced by watched versions tied to a slot, which the
 * constructor takes and the destructor releases. Voice sizes its driver and sample memory from the
 * provider's own answers and makes every call through the provider's fn().
 */
#include "host/provider_host.h"

#include "host/fp_state.h"
#include "host/utf8_path.h"
#include "host/watched_entries.h"

#include <atomic>
#include <iterator>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tolvane::host {

namespace {

#ifdef _WIN32
// The system text ends in a line break, which is stripped; when no text comes back, the numeric
// error code stands in.
std::string system_error_text() {
    char buffer[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, buffer, sizeof buffer, nullptr);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text.empty() ? "error " + std::to_string(GetLastError()) : text;
}

void *load_module(const std::string &path, std::string &error) {
    // The path goes through utf8_path so non-ASCII names survive. With an absolute path,
    // LOAD_WITH_ALTERED_SEARCH_PATH looks for the library's own dependencies in its folder first.
    HMODULE module = LoadLibraryExW(utf8_path(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = system_error_text();
    }
    return reinterpret_cast<void *>(module);
}
void *find_symbol(void *module, const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void unload_module(void *module) { FreeLibrary(static_cast<HMODULE>(module)); }
std::string executable_path() {
    // 32768 wide characters is the longest extended-length path Windows allows.
    wchar_t buffer[32768] = {};
    GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    return path_text(fs::path(buffer));
}
int process_id() { return static_cast<int>(GetCurrentProcessId()); }
#else
void *load_module(const std::string &path, std::string &error) {
    // RTLD_NOW binds every symbol at load, so an unresolved one fails here rather than at its
    // first call. RTLD_LOCAL keeps the library's symbols out of the way of libraries loaded later.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        error = dlerror();
    }
    return module;
}
void *find_symbol(void *module, const char *name) { return dlsym(module, name); }
void unload_module(void *module) { dlclose(module); }
// read_symlink throws std::filesystem::error where /proc is unavailable.
std::string executable_path() { return path_text(fs::read_symlink("/proc/self/exe")); }
int process_id() { return static_cast<int>(getpid()); }
#endif

// Names the copy from the process id and a running count. The third copy in process 4711 is
// tolvane-4711-2.flt. The atomic counter keeps concurrent copies apart, and overwrite_existing
// replaces a leftover from an earlier process that had the same id.
std::string private_copy_of(const std::string &path) {
    static std::atomic<int> counter{0};
    const fs::path copy = fs::temp_directory_path() /
                          ("tolvane-" + std::to_string(process_id()) + "-" +
                           std::to_string(counter++) + ".flt");
    std::error_code ec;
    fs::copy_file(utf8_path(path), copy, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        throw std::runtime_error("cannot copy " + path + ": " + ec.message());
    }
    return path_text(copy);
}

}  // namespace

std::string beside_program(const std::string &name) {
    return path_text(utf8_path(executable_path()).parent_path() / utf8_path(name));
}

namespace {

// Where a program looks for its provider when it is not named: beside it,
// then in the folder above. The Windows archive keeps its tools in a folder
// of their own, below the provider's: their stand-in mss32.dll must never
// sit beside a game's.
std::pair<fs::path, fs::path> provider_places() {
    // For a program at /x/tools/check, beside is /x/tools/tolvane.flt. The parent of that file is
    // /x/tools, and its parent gives /x/tolvane.flt.
    const fs::path beside = utf8_path(beside_program("tolvane.flt"));
    return {beside, beside.parent_path().parent_path() / "tolvane.flt"};
}

}  // namespace

std::string default_provider_path() {
    const auto [beside, above] = provider_places();
    std::error_code ec;
    // The folder above is chosen only when nothing is beside the program and a file is above. If
    // neither exists, the path beside is returned, which is how the constructor recognises the
    // unnamed case. The error_code overloads count an unreadable folder as missing instead of
    // throwing.
    return path_text(!fs::exists(beside, ec) && fs::exists(above, ec) ? above : beside);
}

void HostDriverRecord::set_rate(int32_t rate) {
    // memcpy writes the four bytes at offset 20 with no alignment or aliasing requirement on the
    // byte array.
    std::memcpy(bytes + HOST_DRIVER_RATE_OFFSET, &rate, sizeof rate);
}

Provider::Provider(const std::string &path, bool private_copy, bool attach_now)
    : path_(path), private_copy_(private_copy) {
    if (!fs::exists(utf8_path(path))) {
        if (path == default_provider_path()) {
            // Not named, and in neither place it is looked for: say both.
            const auto [beside, above] = provider_places();
            throw std::runtime_error("no tolvane.flt beside this program (" + path_text(beside) +
                                     ") nor in the folder above it (" + path_text(above) +
                                     "): put the provider there, or name it with --provider FILE");
        }
        throw std::runtime_error(path + ": no such file");
    }
    // path_ stays the name used in messages; loaded_path_ is what is loaded and, for a copy, later
    // removed.
    loaded_path_ = private_copy ? private_copy_of(path) : path;
    std::string error;
    module_ = load_module(loaded_path_, error);
    if (module_ == nullptr) {
        if (private_copy_) {
            fs::remove(utf8_path(loaded_path_));
        }
        throw std::runtime_error(path + ": cannot load: " + error);
    }
    rib_main_ = reinterpret_cast<RIB_Main_fn *>(find_symbol(module_, RIB_MAIN_EXPORT_NAME));
    if (rib_main_ == nullptr) {
        unload_module(module_);
        if (private_copy_) {
            fs::remove(utf8_path(loaded_path_));
        }
        throw std::runtime_error(path + ": exports no " RIB_MAIN_EXPORT_NAME);
    }
    // Watching is decided once, at construction: a state chosen later leaves this provider
    // unwatched. Replacing rib_main_ makes attach and detach run watched too.
    if (host_fp_state() != nullptr) {
        watch_slot_ = take_watch_slot();
        if (watch_slot_ < 0) {
            unload_module(module_);
            if (private_copy_) {
                fs::remove(utf8_path(loaded_path_));
            }
            throw std::runtime_error(path + ": too many providers loaded to watch them all");
        }
        rib_main_ = watch_rib_main(watch_slot_, rib_main_);
    }
    // Cleanup order: detach comes first because attach sets attached_ before it can throw, so the
    // provider unregisters while still loaded. The module is unloaded before its copy is removed,
    // and the slot is released last.
    try {
        if (attach_now) {
            attach();
        }
    } catch (...) {
        detach();
        unload_module(module_);
        if (private_copy_) {
            fs::remove(utf8_path(loaded_path_));
        }
        if (watch_slot_ >= 0) {
            release_watch_slot(watch_slot_);
        }
        throw;
    }
}

// Mirrors the constructor's cleanup. The error_code overload keeps a failed removal from throwing
// out of the destructor.
Provider::~Provider() {
    detach();
    unload_module(module_);
    if (private_copy_) {
        std::error_code ec;
        fs::remove(utf8_path(loaded_path_), ec);
    }
    if (watch_slot_ >= 0) {
        release_watch_slot(watch_slot_);
    }
}

// Counts broker calls before and after RIB_Main and scans only the new ones. If the count was 10
// before and 21 after (one alloc plus ten registers), indices 10 to 20 are scanned, so a re-attach
// picks its own handle, not an earlier one.
HPROVIDER Provider::attach(int32_t flag) {
    const size_t first = host_call_count();
    rib_main_(0, flag, 0, 0, 0);
    attached_ = true;
    // The handle is the one the broker handed out during this attach.
    const size_t last = host_call_count();
    bool found = false;
    for (size_t i = first; i < last && !found; ++i) {
        BrokerCall call;
        if (host_call(i, &call) && call.kind == BROKER_ALLOC) {
            handle_ = call.handle;
            found = true;
        }
    }
    // attached_ is already true here, so a caller's detach still undoes the registration.
    if (!found) {
        throw std::runtime_error(path_ + ": RIB_Main did not ask the broker for a handle");
    }
    resolve();
    return handle_;
}

// Only an attached provider is told to detach, so a second detach, or the destructor after a
// failed attach, calls RIB_Main no more than once.
void Provider::detach() {
    if (attached_) {
        rib_main_(0, 0, 0, 0, 0);
        attached_ = false;
    }
}

InterfaceEntry Provider::entry(const char *interface_name, const char *entry_name) const {
    InterfaceEntry found;
    // Looks up under the current handle_, which changes at each attach.
    if (!host_find_entry(handle_, interface_name, entry_name, &found)) {
        throw std::runtime_error(path_ + ": registered no \"" + entry_name + "\" in \"" +
                                 interface_name + "\"");
    }
    return found;
}

std::vector<InterfaceEntry> Provider::entries(const char *interface_name) const {
    // The first call, with no buffer, only counts the entries; the second fills a vector of that
    // size.
    std::vector<InterfaceEntry> out(host_entries(handle_, interface_name, nullptr, 0));
    host_entries(handle_, interface_name, out.data(), out.size());
    return out;
}

int32_t Provider::sample_token(const std::string &name) const {
    const InterfaceEntry e = entry(INTERFACE_SAMPLE, name.c_str());
    if (e.kind != ENTRY_PROPERTY) {
        throw std::runtime_error(path_ + ": \"" + name + "\" is not a property");
    }
    // A property's value slot holds its token, not a value.
    return static_cast<int32_t>(e.value);
}

void Provider::resolve() {
    auto function = [this](const char *interface_name, const char *name) {
        const InterfaceEntry e = entry(interface_name, name);
        if (e.kind != ENTRY_FUNCTION) {
            throw std::runtime_error(path_ + ": \"" + name + "\" is not a function");
        }
        return e.value;
    };
    // Each slot is cast to its own pointer type, so one lambda serves every field.
    auto filter = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            function(INTERFACE_FILTER, name));
    };
    auto sample = [&](auto &slot, const char *name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            function(INTERFACE_SAMPLE, name));
    };
    filter(fn_.provider_property, "PROVIDER_property");
    filter(fn_.startup, "FLT_startup");
    filter(fn_.error, "FLT_error");
    filter(fn_.shutdown, "FLT_shutdown");
    filter(fn_.open_driver, "FLT_open_driver");
    filter(fn_.close_driver, "FLT_close_driver");
    filter(fn_.premix_process, "FLT_premix_process");
    filter(fn_.postmix_process, "FLT_postmix_process");
    sample(fn_.open_sample, "FLTSMP_open_sample");
    sample(fn_.close_sample, "FLTSMP_close_sample");
    sample(fn_.sample_process, "FLTSMP_sample_process");
    sample(fn_.sample_property, "FLTSMP_sample_property");
    // Wrapping happens only after all twelve raw addresses are found; any missing name has already
    // thrown.
    if (watch_slot_ >= 0) {
        fn_ = watch_entries(watch_slot_, fn_);
    }
}

int32_t Provider::sample_state_size() const {
    int32_t size = 0;
    // A provider that does not answer writes nothing, leaving 0.
    fn_.provider_property(TOKEN_SAMPLE_STATE_SIZE, &size, nullptr, nullptr);
    return size;
}

int32_t Provider::driver_state_size() const {
    int32_t size = 0;
    fn_.provider_property(TOKEN_DRIVER_STATE_SIZE, &size, nullptr, nullptr);
    return size;
}

// Sizes are rounded up to whole 8-byte words: 100 bytes gives (100 + 7) / 8 = 13 words, or 104
// bytes. Members are initialised in declaration order, so the provider is queried before either
// vector exists.
Voice::Voice(const Provider &provider, int32_t rate)
    : provider_(provider),
      host_driver_(rate),
      driver_((provider.driver_state_size() + 7) / 8),
      state_((provider.sample_state_size() + 7) / 8) {
    // The driver is opened first because open_sample reads the rate through it from host_driver_.
    if (provider_.fn().open_driver(0, 0, 0, host_driver_.bytes, driver_.data()) == nullptr ||
        provider_.fn().open_sample(driver_.data(), 0, state_.data()) == nullptr) {
        throw std::runtime_error(provider_.path() + ": cannot open a sample state");
    }
}

float Voice::set_float(int32_t token, float value) {
    float after = 0.0f;
    // No before slot is passed; after receives the clamped value the provider stored.
    provider_.fn().sample_property(state(), token, nullptr, &value, &after);
    return after;
}

int32_t Voice::set_int(int32_t token, int32_t value) {
    int32_t after = 0;
    provider_.fn().sample_property(state(), token, nullptr, &value, &after);
    return after;
}

float Voice::get_float(int32_t token) {
    float value = 0.0f;
    // With no new value the store is skipped, so the before slot returns the current value
    // unchanged.
    provider_.fn().sample_property(state(), token, &value, nullptr, nullptr);
    return value;
}

int32_t Voice::get_int(int32_t token) {
    int32_t value = 0;
    provider_.fn().sample_property(state(), token, &value, nullptr, nullptr);
    return value;
}

void Voice::process(const int16_t *source, int16_t *destination, int32_t frames, int32_t rate,
                    bool stereo) {
    provider_.fn().sample_process(state(), source, destination, frames, rate, stereo ? 1 : 0);
}

}  // namespace tolvane::host
