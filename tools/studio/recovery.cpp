// Unsaved changes outlive the studio, as an editor's recovery journal: while
// the setting differs from what was last read or saved, every property is
// kept in a hidden file beside the settings file, written as the setting
// changes (so a killed studio loses at most the last second) and once more
// when it stops, which the terminal says; the next studio on the same file
// offers the page to restore them or to discard them. A save, a discard, or
// edits taken back remove the file. The settings file itself is never touched.
#include <cstdio>
#include <mutex>
#include <system_error>

#include "host/utf8_path.h"
#include "tools/output_file.h"
#include "tools/studio/http.h"
#include "tools/studio/session.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

using namespace studio_http;

// ".NAME.unsaved" beside NAME; without a settings file, one for the folder
// the studio runs in.
fs::path Session::recovery_path() const {
    if (!settings_path_) {
        return fs::path(".tolvane-studio.unsaved");
    }
    std::string name = ".";
    name += path_text(settings_path_->filename());
    name += ".unsaved";
    return settings_path_->parent_path() / utf8_path(name);
}

// A recovery file left by a studio that stopped: offered while it differs
// from what was read (one that cannot be read is left alone and said so).
void Session::find_recovery() {
    const fs::path path = recovery_path();
    try {
        const std::optional<std::string> text = read_text_file_if_present(path, "recovery file");
        if (!text) {
            return;
        }
        auto voice = std::make_unique<host::Voice>(provider_, rate_);
        apply_settings(*voice, parse_settings(*text, path_text(path), properties_));
        json kept = properties_of(*voice);
        if (kept != saved_) {
            recovered_ = std::move(kept);
        }
    } catch (const ToolError &error) {
        reports_.push_back(std::string("unsaved changes could not be read back: ") + error.what());
    }
}

Session::json Session::recovery_locked() {
    if (!recovered_) {
        return nullptr;
    }
    json changes = json::array();
    for (const Property &property : properties_) {
        if ((*recovered_)[property.name] != saved_[property.name]) {
            changes.push_back(property.name);
        }
    }
    return json{{"file", path_text(recovery_path())}, {"properties", *recovered_}, {"changes", changes}};
}

void Session::drop_recovery() {
    std::error_code ignored;
    fs::remove(recovery_path(), ignored);
    recovered_.reset();
}

Session::json Session::properties_of(host::Voice &voice) {
    json properties = json::object();
    for (const Property &property : properties_) {
        properties[property.name] = stored(property, voice);
    }
    return properties;
}

void Session::post_recovery(const std::string &request, httplib::Response &res) {
    json body;
    try {
        body = json::parse(request);
    } catch (const json::parse_error &) {
        return refuse(res, 400, "the body is not JSON: send {\"restored\": true} or {\"discard\": true}");
    }
    std::lock_guard lock(mutex_);
    if (body.is_object() && body.value("discard", false) == true) {
        drop_recovery();
    } else if (body.is_object() && body.value("restored", false) == true) {
        recovered_.reset();  // the file stays until the restored edits are saved
    } else {
        return refuse(res, 400, "send {\"restored\": true} or {\"discard\": true}");
    }
    reply(res, 200, json{{"recovery", nullptr}});
}

void Session::changed_locked() {
    if (journal_stop_) {
        return;
    }
    // Started at the first change, from a request's thread: after the
    // studio has set up its Ctrl-C handling, whose signals a thread made
    // earlier would take.
    if (!journal_.joinable()) {
        journal_ = std::thread([this] { journal_loop(); });
    }
    const auto now = std::chrono::steady_clock::now();
    if (!journal_due_) {
        journal_due_ = true;
        first_unwritten_ = now;
    }
    last_change_ = now;
    journal_wake_.notify_one();
}

void Session::journal_loop() {
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    while (!journal_stop_) {
        journal_wake_.wait(lock, [this] { return journal_due_ || journal_stop_; });
        // A drag changes the setting sixty times a second: one write when it
        // pauses, and at least one a second while it goes on.
        while (!journal_stop_) {
            const auto due = std::min(last_change_ + 200ms, first_unwritten_ + 1s);
            if (std::chrono::steady_clock::now() >= due) {
                break;
            }
            journal_wake_.wait_until(lock, due);
        }
        if (journal_stop_) {
            break;
        }
        journal_due_ = false;
        journal_locked();
    }
}

// Written under the session's lock: a save or a discard that removes the
// file cannot fall between the check and the write.
void Session::journal_locked() {
    if (recovered_) {
        return;  // an earlier studio's edits, offered and not yet answered
    }
    const fs::path path = recovery_path();
    std::error_code ignored;
    if (properties_locked() == saved_) {
        fs::remove(path, ignored);
        return;
    }
    try {
        write_recovery_locked();
        journal_failure_.clear();
    } catch (const std::exception &error) {
        if (journal_failure_ != error.what()) {
            journal_failure_ = error.what();
            std::printf("unsaved changes to %s cannot be kept as they are made: %s\n",
                        setting_name().c_str(), error.what());
            std::fflush(stdout);
        }
    }
}

std::string Session::setting_name() const {
    return settings_path_ ? path_text(*settings_path_) : std::string("the new setting");
}

// Every property as stored, whole beside the recovery file and renamed over
// it: the journal and the stop write it alike.
void Session::write_recovery_locked() {
    PendingOutput pending(recovery_path(), true);
    pending.write(settings_text(current_locked().values,
                                "Unsaved changes to " + setting_name() +
                                    ": the next tolvane studio on it offers to restore them."));
    pending.commit();
}

void Session::stop_journal() {
    if (journal_stop_) {
        return;  // stopped already (hold_writes keeps the lock from then on)
    }
    {
        std::lock_guard lock(mutex_);
        journal_stop_ = true;
    }
    journal_wake_.notify_one();
    if (journal_.joinable()) {
        journal_.join();
    }
}

void Session::hold_writes() {
    stop_journal();
    mutex_.lock();
    const json now = properties_locked();
    const std::string settings = setting_name();
    if (now == saved_) {
        // What was offered and not answered is still kept; anything else has
        // been saved or taken back.
        if (!recovered_) {
            std::error_code ignored;
            fs::remove(recovery_path(), ignored);
        }
        return;
    }
    std::string names;
    size_t count = 0;
    for (const Property &property : properties_) {
        if (now[property.name] != saved_[property.name]) {
            if (count < 4) {
                names += (count ? ", " : "") + property.name;
            }
            ++count;
        }
    }
    if (count > 4) {
        names += " and " + std::to_string(count - 4) + " more";
    }
    const fs::path path = recovery_path();
    try {
        write_recovery_locked();
    } catch (const std::exception &error) {
        std::printf("unsaved changes to %s (%s) could not be kept: %s\n", settings.c_str(),
                    names.c_str(), error.what());
        return;
    }
    std::printf("unsaved changes to %s (%s) are kept in %s: the next tolvane studio %s offers "
                "to restore them\n",
                settings.c_str(), names.c_str(), path_text(path).c_str(),
                settings_path_ ? path_text(*settings_path_).c_str() : "here");
}

}  // namespace tolvane::tools
