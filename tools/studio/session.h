// The setting the studio edits: one sample state holding every property as
// the provider stored it, the settings file Save writes and Reload reads,
// and the version pages poll. Every method takes the session's lock.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "tools/settings.h"

namespace tolvane::tools {

class Session {
public:
    using json = nlohmann::json;

    // Reads `settings` when it exists; the voice runs at `rate`.
    Session(const host::Provider &provider, std::optional<std::filesystem::path> settings,
            int rate);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const std::optional<std::filesystem::path> &settings_path() const { return settings_path_; }
    // What the provider clamped when the file was read.
    const std::vector<std::string> &reports() const { return reports_; }

    // Waits for a save or reload under way, then lets none start. Unsaved
    // changes are kept in the recovery file, and said so on the terminal.
    void hold_writes();

    // The setting's part of GET /api/state.
    json state();
    // What a page polls: whether anything changed since it last looked.
    json version();
    // Whether the settings file on disk is still the one last read or saved.
    json disk();
    // Every property as stored: what a render applies, and what Save writes.
    Settings current_settings();
    // GET /api/response's numbers at `rate`.
    json response(double rate, int points);

    void put_property(const httplib::Request &req, httplib::Response &res);
    void post_save(const std::string &request, httplib::Response &res);
    void post_reload(httplib::Response &res);
    // The page's answer to the recovery offered: {"restored": true} (the page
    // made its values edits) or {"discard": true} (the file is removed).
    void post_recovery(const std::string &request, httplib::Response &res);

private:
    void load(const std::string &text);
    // Unsaved changes outlive the studio (recovery.cpp): kept when it stops,
    // offered by the next one on the same file, removed by a save or a discard.
    std::filesystem::path recovery_path() const;
    void find_recovery();
    json recovery_locked();
    void drop_recovery();
    json properties_of(host::Voice &voice);
    // The recovery journal (recovery.cpp): written as the setting changes,
    // a moment after the last change and never later than a second after
    // the first unwritten one, so that a killed studio loses nothing.
    void changed_locked();
    void journal_loop();
    void journal_locked();
    void write_recovery_locked();
    // The settings file's path as messages give it, or "the new setting".
    std::string setting_name() const;
    void stop_journal();
    json stored(const Property &property, host::Voice &voice);
    std::vector<PropertyValue> read_from(const std::string &text);
    json state_locked();
    json properties_locked();
    json stored(const Property &property);
    Settings current_locked();

    const host::Provider &provider_;
    const std::vector<Property> properties_;
    const int rate_;
    std::mutex mutex_;  // the sample state and the settings file
    std::unique_ptr<host::Voice> voice_;
    std::optional<std::filesystem::path> settings_path_;
    std::optional<std::string> on_disk_;  // the file as last read or saved; none: absent
    json saved_;            // every property as last read or saved (the defaults at first)
    uint64_t version_ = 0;  // raised by every change of a stored value, save and reload
    std::vector<std::string> reports_;
    std::optional<json> recovered_;  // the properties a stopped studio kept, until answered
    std::condition_variable journal_wake_;
    bool journal_due_ = false;
    std::atomic<bool> journal_stop_{false};  // read before the lock by a second stop
    std::chrono::steady_clock::time_point first_unwritten_, last_change_;
    std::string journal_failure_;  // said once on the terminal
    std::thread journal_;           // started by the first change
};

}  // namespace tolvane::tools
