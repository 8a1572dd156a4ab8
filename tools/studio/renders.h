// What the studio plays: the audio files named on the command line (or the
// demo signal, made in memory), rendered whole through the provider a few at
// a time and kept for the page's audio element, or handed to the page as
// 16-bit samples for its own engine.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/provider_host.h"
#include "tools/settings.h"
#include "tools/studio/studio.h"

namespace tolvane::tools {

// An audio file the page may play.
struct Source {
    std::string name;
    std::optional<std::filesystem::path> path;  // none: the demo signal
    std::string bytes;                          // the demo signal as a WAV file
    SF_INFO info{};
};

// Renders run a few at a time; a few more wait their turn, and the rest are
// told to come back, so a flood of requests never piles up without bound.
class RenderGate {
public:
    RenderGate(unsigned running, unsigned waiting) : max_running_(running), max_waiting_(waiting) {}
    bool enter();
    void leave();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned running_ = 0, waiting_ = 0;
    const unsigned max_running_, max_waiting_;
};

class Renders {
public:
    using json = nlohmann::json;

    // Opens every audio file of `options` (the demo signal without any).
    Renders(const host::Provider &provider, const StudioOptions &options);

    const std::vector<Source> &sources() const { return sources_; }
    // The files' part of GET /api/state.
    json files() const;
    // The source `file=I` names; none when absent, refused (400) when
    // `required` or not an index.
    const Source *source_of(const httplib::Request &req, httplib::Response &res, bool required);

    // GET /api/render: a render of the setting `current` gives (asked only
    // when it is needed), or a kept one again.
    void get_render(const httplib::Request &req, httplib::Response &res,
                    const std::function<Settings()> &current);
    // GET /api/pcm
    void get_pcm(const httplib::Request &req, httplib::Response &res);

private:
    // A render kept for a while under its id, so that an audio element can
    // stream it, seek in it and play it on while the next is made.
    struct KeptRender {
        uint64_t id = 0;
        std::string bytes;
        std::string peak;
        int64_t saturated = 0;
    };
    std::shared_ptr<const KeptRender> keep(const std::shared_ptr<KeptRender> &render);
    void send_kept(const std::string &id, httplib::Response &res);
    static void send(const std::shared_ptr<const KeptRender> &render, httplib::Response &res);

    const host::Provider &provider_;
    const int32_t lerp_token_;
    std::vector<Source> sources_;
    RenderGate gate_;
    std::mutex kept_mutex_;
    std::vector<std::shared_ptr<const KeptRender>> kept_;
    uint64_t last_kept_ = 0;
};

}  // namespace tolvane::tools
