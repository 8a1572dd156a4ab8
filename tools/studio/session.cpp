/*
 * Keeps the studio's editing state: one sample voice that holds every property as the page sets
 * it, the settings file's path, the file's text as last read or written (`on_disk_`), and
 * `saved_`, a snapshot of the properties at the last load or save. Each public method takes
 * `mutex_` before it touches the voice or these fields, and the `*_locked` helpers expect it held.
 * `put_property` turns a JSON value into a property value and applies it to the voice. Saving and
 * reloading first compare the file on disk with `on_disk_`, to catch edits made elsewhere.
 * `version_` grows on each change so the page knows when to fetch again, and "changed" compares
 * the current properties with `saved_`.
 */
#include "tools/studio/session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "host/utf8_path.h"
#include "settings/inaudible.h"
#include "tools/output_file.h"
#include "tools/response.h"
#include "tools/studio/http.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

using namespace studio_http;

namespace {

// Pairs the JSON value with a word for its kind; both go to `convert_value` together.
std::pair<GivenValue, std::string> given_of(const nlohmann::json &value) {
    using json = nlohmann::json;
    switch (value.type()) {
    case json::value_t::number_float:
        return {value.get<double>(), "a fraction"};
    case json::value_t::number_integer:
        return {value.get<int64_t>(), "an integer"};
    case json::value_t::number_unsigned:
        // An unsigned number up to INT64_MAX stays an integer. A larger one, such as 2^64-1,
        // becomes a double but keeps the word "an integer".
        if (value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
            return {static_cast<int64_t>(value.get<uint64_t>()), "an integer"};
        }
        return {static_cast<double>(value.get<uint64_t>()), "an integer"};
    case json::value_t::string:
        return {value.get<std::string>(), "text"};
    case json::value_t::boolean:
        return {value.get<bool>(), "true or false"};
    // Lists, objects and null carry no value, only their word, so `convert_value` gets a monostate
    // for them.
    case json::value_t::array:
        return {std::monostate{}, "a list"};
    case json::value_t::object:
        return {std::monostate{}, "an object"};
    default:
        return {std::monostate{}, "null"};
    }
}

}  // namespace

Session::Session(const host::Provider &provider, std::optional<fs::path> settings, int rate)
    : provider_(provider),
      properties_(sample_properties(provider)),
      rate_(rate),
      voice_(std::make_unique<host::Voice>(provider, rate)),
      settings_path_(std::move(settings)) {
    // Without a path the voice keeps the provider's defaults. A path whose file is absent leaves
    // `on_disk_` empty, and a save then expects no file there.
    if (settings_path_) {
        on_disk_ = read_text_file_if_present(*settings_path_, "settings file");
        if (on_disk_) {
            load(*on_disk_);
        }
    }
    // Taken after the load, so a page opened at once shows nothing changed.
    saved_ = properties_locked();
    find_recovery();
}

Session::~Session() { stop_journal(); }

Session::json Session::state() {
    std::lock_guard lock(mutex_);
    return state_locked();
}

Session::json Session::version() {
    std::lock_guard lock(mutex_);
    return json{{"version", version_}, {"changed", properties_locked() != saved_}};
}

// {"disk": "same", "changed" (another editor wrote it, or created it),
// "removed" or "none" (no settings file)}, and for a changed file a digest
// of what is there, so that a page asks once about each new content.
Session::json Session::disk() {
    std::lock_guard lock(mutex_);
    if (!settings_path_) {
        return json{{"disk", "none"}};
    }
    std::optional<std::string> now;
    try {
        now = read_text_file_if_present(*settings_path_, "settings file");
    } catch (const ToolError &) {
        return json{{"disk", "same"}};  // unreadable for a moment: nothing to offer yet
    }
    // Two empty optionals compare equal, so a file that is still absent counts as "same".
    if (now == on_disk_) {
        return json{{"disk", "same"}};
    }
    if (!now) {
        return json{{"disk", "removed"}};
    }
    // 16 hex digits plus the terminating NUL. The same content gives the same digest in this
    // process, so the page can tell it has already asked about it.
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(*now)));
    return json{{"disk", "changed"}, {"digest", digest}};
}

Settings Session::current_settings() {
    std::lock_guard lock(mutex_);
    return current_locked();
}

// The lock is held only while the stored values are read; the response is computed outside it, so
// puts and saves need not wait for it.
Session::json Session::response(double rate, int points) {
    StoredValues values;
    {
        std::lock_guard lock(mutex_);
        values = read_stored(*voice_, provider_);
    }
    const Response response = compute_response(values, rate, points);
    // The lerp value passes through `float_text` and back, so the number the page gets matches
    // that text form.
    return json{{"rate", rate},
                {"lerp", std::strtod(float_text(response.lerp).c_str(), nullptr)},
                {"frequency", response.hz},
                {"preset0_db", response.preset_db[0]},
                {"preset1_db", response.preset_db[1]},
                {"mix_db", response.mix_db}};
}

// Parsing and conversion need no lock; only applying the value and reading it back run under
// `mutex_`.
void Session::put_property(const httplib::Request &req, httplib::Response &res) {
    json body;
    try {
        body = json::parse(req.body);
    } catch (const json::parse_error &) {
        return refuse(res, 400, "the body is not JSON: send {\"name\": ..., \"value\": ...}");
    }
    if (!body.is_object() || !body.contains("name") || !body["name"].is_string() ||
        !body.contains("value")) {
        return refuse(res, 400, "send {\"name\": PROPERTY, \"value\": VALUE}");
    }
    const std::string name = body["name"];
    const json &value = body["value"];
    PropertyValue converted;
    try {
        const Property &property = find_property(properties_, name);
        const auto [given, kind] = given_of(value);
        converted = convert_value(property, given, kind, "");
    } catch (const ToolError &error) {
        return refuse(res, 400, error.what());
    }
    std::lock_guard lock(mutex_);
    // Comparing the stored value before and after means a value equal to the current one, or one
    // that stores the same as it, leaves `version_` alone. The same value sent twice raises it
    // only once.
    const json before = stored(converted.property);
    apply_value(*voice_, converted);
    const json after = stored(converted.property);
    if (after != before) {
        ++version_;
        changed_locked();
    }
    reply(res, 200, json{{"name", name}, {"given", value}, {"stored", after},
                         {"version", version_}, {"changed", properties_locked() != saved_},
                         {"unheard", settings::inaudible_notes(current_locked().values)}});
}

void Session::post_save(const std::string &request, httplib::Response &res) {
    json body = json::object();
    // An empty body counts as {}, which saves to the current settings file.
    if (!request.empty()) {
        try {
            body = json::parse(request);
        } catch (const json::parse_error &) {
            return refuse(res, 400, "the body is not JSON");
        }
    }
    if (!body.is_object()) {
        return refuse(res, 400, "send {}, {\"overwrite\": true} or {\"name\": FILE}");
    }
    // Only the JSON boolean true asks to overwrite.
    const bool overwrite = body.contains("overwrite") && body["overwrite"] == true;
    std::lock_guard lock(mutex_);
    std::optional<fs::path> target = settings_path_;
    std::optional<std::string> known = on_disk_;
    if (body.contains("name")) {
        // A name that is not a string becomes empty and is refused just below.
        const std::string name =
            body["name"].is_string() ? body["name"].get<std::string>() : std::string();
        // A plain name, beside the settings file (or in the folder the
        // studio was started in): the page chooses no other place to write.
        if (name.empty() || name.size() > 200 || name.find_first_of("/\\:") != std::string::npos ||
            name.front() == '.' || utf8_path(name).extension() != ".toml") {
            return refuse(res, 400,
                          "name a settings file in the settings file's folder, as NAME.toml "
                          "(no folders)");
        }
        target = settings_path_ ? settings_path_->parent_path() / utf8_path(name) : utf8_path(name);
        // Only the settings file itself has a known content. Any other target is expected to be
        // absent, so a file already there is a conflict of the kind "exists".
        known = target == settings_path_ ? on_disk_ : std::nullopt;
    }
    if (!target) {
        return refuse(res, 400, "this studio has no settings file yet: send {\"name\": FILE}");
    }
    if (is_read_only(*target)) {
        // Someone's decision to keep it as it is: the page offers another name.
        reply(res, 409, json{{"error", path_text(*target) +
                                           " is read-only: make it writable, or save the "
                                           "setting under another name"},
                             {"conflict", "read-only"}});
        return;
    }
    std::optional<std::string> now;
    try {
        now = read_text_file_if_present(*target, "settings file");
    } catch (const ToolError &error) {
        return refuse(res, 500, error.what());
    }
    // The file's content now must match `known`, or `overwrite` must be set. With no known content
    // and no file on disk, the two match and the file is created.
    if (now != known && !overwrite) {
        // The page offers a way out for each: another name, a reload, or
        // writing the file again.
        const char *conflict = !known ? "exists" : now ? "changed" : "removed";
        const std::string what =
            !known ? " already exists: choose another name, or overwrite it"
            : now  ? " changed on disk since the studio read it: reload it, or overwrite it"
                   : " was removed since the studio read it: write it again, or leave it";
        reply(res, 409, json{{"error", path_text(*target) + what}, {"conflict", conflict}});
        return;
    }
    // The file the studio read is a designer's document: it changes only
    // where the setting did, and so does a copy saved under another name. A
    // studio that read no file writes one whole.
    std::string text;
    try {
        // With a file that was read, its text is edited even when saving under a new name, so the
        // copy keeps that file's layout and comments.
        text = on_disk_ && settings_path_
                   ? edited_settings_text(*on_disk_, path_text(*settings_path_),
                                          read_from(*on_disk_), current_locked().values)
                   : settings_text(current_locked().values,
                                   "Saved by tolvane studio: every property as the provider "
                                   "stored it.");
    } catch (const ToolError &error) {
        return refuse(res, 500, error.what());
    }
    try {
        // Session fields change only after `commit` succeeds, so a failed write leaves the path,
        // `on_disk_` and `saved_` as they were.
        PendingOutput pending(*target, true);
        pending.write(text);
        pending.commit();
    } catch (const std::exception &error) {
        return refuse(res, 500, error.what());
    }
    drop_recovery();  // of the file before a first name too
    // The saved file becomes the settings file: later saves, reloads and disk checks use it.
    settings_path_ = target;
    on_disk_ = text;
    saved_ = properties_locked();
    ++version_;
    changed_locked();
    reply(res, 200, json{{"saved", path_text(*target)}, {"version", version_}});
}

void Session::post_reload(httplib::Response &res) {
    std::lock_guard lock(mutex_);
    if (!settings_path_) {
        return refuse(res, 400, "this studio has no settings file to reload");
    }
    std::optional<std::string> text;
    try {
        text = read_text_file_if_present(*settings_path_, "settings file");
    } catch (const ToolError &) {
    }
    if (!text) {
        return refuse(res, 409, path_text(*settings_path_) + ": cannot be read");
    }
    try {
        // `load` replaces the voice only after parsing and applying succeed, so a file that fails
        // to load leaves the current setting in place.
        load(*text);
    } catch (const ToolError &error) {
        return refuse(res, 400, error.what());
    }
    on_disk_ = text;
    saved_ = properties_locked();
    ++version_;
    changed_locked();
    json body = state_locked();
    // The reports from this load go to the page with the new state.
    body["reports"] = reports_;
    reply(res, 200, body);
}

// Every property as reading `text` into a fresh sample state leaves it.
std::vector<PropertyValue> Session::read_from(const std::string &text) {
    // Uses a voice of its own, so the values come from the file alone and not from edits made in
    // the studio. It needs `settings_path_` set, because the path names the file in errors.
    host::Voice voice(provider_, rate_);
    apply_settings(voice, parse_settings(text, path_text(*settings_path_), properties_));
    std::vector<PropertyValue> values;
    for (const Property &property : properties_) {
        values.push_back(stored_value(voice, property));
    }
    return values;
}

// A fresh sample state with the file's values, as `render` starts.
void Session::load(const std::string &text) {
    // Needs `settings_path_` set; the constructor and `post_reload` check this before calling.
    const Settings settings = parse_settings(text, path_text(*settings_path_), properties_);
    auto voice = std::make_unique<host::Voice>(provider_, rate_);
    reports_ = apply_settings(*voice, settings);
    voice_ = std::move(voice);
}

Session::json Session::state_locked() {
    const json properties = properties_locked();
    return json{{"rate", rate_},
                {"version", version_},
                {"changed", properties != saved_},
                {"saved_properties", saved_},
                {"settings", settings_path_ ? json(path_text(*settings_path_)) : json(nullptr)},
                {"recovery", recovery_locked()},
                {"unheard", settings::inaudible_notes(current_locked().values)},
                {"properties", properties}};
}

Session::json Session::properties_locked() {
    json properties = json::object();
    for (const Property &property : properties_) {
        properties[property.name] = stored(property);
    }
    return properties;
}

// A property as the page shows it: a number (null for one that is not
// finite), a type's word, a switch.
Session::json Session::stored(const Property &property) {
    return stored(property, *voice_);
}

Session::json Session::stored(const Property &property, host::Voice &voice) {
    const PropertyValue now = stored_value(voice, property);
    // JSON has no NaN or infinity, so such values go to the page as null.
    if (property.subtype == SUBTYPE_FLOAT) {
        return std::isfinite(now.float_value)
                   ? json(std::strtod(float_text(now.float_value).c_str(), nullptr))
                   : json(nullptr);
    }
    if (property.subtype == SUBTYPE_BOOLEAN) {
        return now.int_value != 0;
    }
    // An integer within the word list shows as its word; any other integer, such as -1, is sent as
    // the number itself.
    const auto &words = filter_type_words();
    return now.int_value >= 0 && static_cast<size_t>(now.int_value) < words.size()
               ? json(words[static_cast<size_t>(now.int_value)])
               : json(now.int_value);
}

Settings Session::current_locked() {
    // Without a settings file the setting is named "studio".
    Settings settings{path_text(settings_path_.value_or("studio")), {}};
    for (const Property &property : properties_) {
        settings.values.push_back(stored_value(*voice_, property));
    }
    return settings;
}

}  // namespace tolvane::tools
