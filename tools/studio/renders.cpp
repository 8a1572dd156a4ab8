/*
 * Serves the studio's audio over HTTP. The constructor builds the source list: the named audio
 * files, or an 8-second stereo demo WAV made in memory. get_render runs a source through a fresh
 * voice with the current settings into 16-bit WAV bytes, which keep stores under an id. send_kept
 * finds a kept render again by that id, and send streams it, answering byte ranges too. get_pcm
 * sends a source's raw samples for the page to play. RenderGate limits how many renders run and
 * wait at once, and kept_ is shared between request threads under kept_mutex_.
 */
#include "tools/studio/renders.h"

#include <algorithm>
#include <charconv>

#include "host/utf8_path.h"
#include "tools/audio_file.h"
#include "tools/memory_file.h"
#include "tools/render/render.h"
#include "tools/studio/http.h"
#include "tools/synth.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

using namespace studio_http;

namespace {

constexpr int BLOCK = 1024;               // frames per provider call, as `render` by default
constexpr unsigned WAITING_RENDERS = 16;  // beyond these, a render is told to come back
constexpr size_t KEPT_RENDERS = 4;
// 512 << 20 is 536,870,912 bytes.
constexpr size_t KEPT_BYTES = size_t{512} << 20;
constexpr double DEMO_SECONDS = 8.0;
constexpr int DEMO_RATE = 48000;
// The page keeps each file's samples in memory: twenty minutes of stereo
// 48 kHz at most (230 MB). A longer file plays the server's renders.
constexpr uint64_t PAGE_SAMPLES = 20ull * 60 * 48000 * 2;
// 20·60·48000·2 = 115,200,000 samples, about 230 MB at two bytes each.
const char *const PAGE_LIMIT_TEXT = "20 minutes of stereo 48 kHz";

// A Lerp sweep's two ends, "A:B", each from 0 to 1.
std::optional<LerpSweep> parse_sweep(const std::string &text) {
    // Splits at the first colon; a second colon leaves text that the whole-string check below
    // rejects.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    double ends[2];
    const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; ++i) {
        const auto [end, error] =
            std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), ends[i]);
        // An empty part, trailing characters, or a value outside [0, 1] is rejected. The negated
        // range test also rejects NaN, which from_chars can parse.
        if (parts[i].empty() || error != std::errc() || end != parts[i].data() + parts[i].size() ||
            !(ends[i] >= 0.0 && ends[i] <= 1.0)) {
            return std::nullopt;
        }
    }
    return LerpSweep{ends[0], ends[1]};
}

// A source with a path is opened from disk. The demo has no path, so it is read from the memory
// file's bytes through MemoryFile's callbacks.
SoundFile open_source(const Source &source, MemoryFile &demo) {
    return source.path ? SoundFile::open_read(*source.path)
                       : SoundFile::open_read(MemoryFile::io(), demo.user(), source.name);
}

}  // namespace

// Admits at once while fewer than max_running_ renders run. Otherwise the caller waits if fewer
// than max_waiting_ already wait, and gets false if the queue is full. Each true must be paired
// with one leave.
bool RenderGate::enter() {
    std::unique_lock lock(mutex_);
    if (running_ >= max_running_) {
        if (waiting_ >= max_waiting_) {
            return false;
        }
        ++waiting_;
        // The predicate is checked again after every wake, so a spurious wake or a lost race keeps
        // the caller waiting.
        turn_.wait(lock, [&] { return running_ < max_running_; });
        --waiting_;
    }
    ++running_;
    return true;
}

void RenderGate::leave() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    // Notifies after releasing the lock; one slot was freed, so one waiter is woken.
    turn_.notify_one();
}

// A renders option of 0 is raised to 1, so a zero setting cannot block every render forever.
Renders::Renders(const host::Provider &provider, const StudioOptions &options)
    : provider_(provider),
      lerp_token_(provider.sample_token("Lerp")),
      gate_(std::max(1u, options.renders), WAITING_RENDERS) {
    for (const fs::path &path : options.audio) {
        // weakly_canonical resolves "." and ".." and the links of existing parts, so "./a.toml"
        // and "a.toml" count as the same file.
        if (options.settings &&
            fs::weakly_canonical(path) == fs::weakly_canonical(*options.settings)) {
            throw ToolError(path_text(path) + ": named as both the settings and audio");
        }
        Source source{path_text(path.filename()), path, {}, {}};
        // Each file is opened once here only to read its info; requests open it again.
        source.info = SoundFile::open_read(path).info();
        sources_.push_back(std::move(source));
    }
    if (sources_.empty()) {
        const int rate = options.rate.value_or(DEMO_RATE);
        // The signal is interleaved stereo, which is why it is written with 2 channels and size/2
        // frames.
        const std::vector<int16_t> frames = demo_signal(DEMO_SECONDS, rate);
        MemoryFile wav;
        SoundFile file = SoundFile::open_write(MemoryFile::io(), wav.user(),
                                               SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2,
                                               "demo.wav");
        file.write(frames.data(), static_cast<int64_t>(frames.size() / 2));
        file.close();
        Source source{"demo.wav", std::nullopt, wav.bytes(), {}};
        MemoryFile reader(source.bytes);
        // The info is taken by reading the finished bytes back, the same way a request will open
        // them.
        source.info = open_source(source, reader).info();
        sources_.push_back(std::move(source));
    }
}

// Three parallel arrays in sources_ order, so index i in each describes file=i.
Renders::json Renders::files() const {
    json files = json::array(), rates = json::array(), seconds = json::array();
    for (const Source &source : sources_) {
        files.push_back(source.name);
        rates.push_back(source.info.samplerate);
        seconds.push_back(static_cast<double>(source.info.frames) / source.info.samplerate);
    }
    return json{{"files", files}, {"file_rates", rates}, {"file_seconds", seconds}};
}

const Source *Renders::source_of(const httplib::Request &req, httplib::Response &res,
                                 bool required) {
    if (!req.has_param("file")) {
        if (required) {
            refuse(res, 400, "say which file: file=0 to " + std::to_string(sources_.size() - 1));
        }
        return nullptr;
    }
    // The index must be a whole decimal from 0 to size-1: with 3 sources, "3" and "1.0" are both
    // refused.
    const auto index = whole_number(req.get_param_value("file"), 0,
                                    static_cast<long>(sources_.size()) - 1);
    if (!index) {
        refuse(res, 400, "file is an index from 0 to " + std::to_string(sources_.size() - 1));
        return nullptr;
    }
    return &sources_[static_cast<size_t>(*index)];
}

void Renders::get_render(const httplib::Request &req, httplib::Response &res,
                         const std::function<Settings()> &current) {
    // An id takes precedence, and every other parameter is ignored.
    if (req.has_param("id")) {
        return send_kept(req.get_param_value("id"), res);
    }
    const Source *source = source_of(req, res, true);
    if (source == nullptr) {
        return;
    }
    // Only the exact value "1" turns bypass on.
    const bool bypass = req.has_param("bypass") && req.get_param_value("bypass") == "1";
    std::optional<LerpSweep> sweep;
    if (req.has_param("sweep")) {
        sweep = parse_sweep(req.get_param_value("sweep"));
        if (!sweep) {
            return refuse(res, 400, "sweep is A:B, two numbers from 0 to 1");
        }
    }
    // Parameters are checked before entering the gate, so a malformed request never takes a place
    // in it.
    if (!gate_.enter()) {
        res.set_header("Retry-After", "1");
        return refuse(res, 503, "too many renders at once; try again in a second");
    }
    struct Leave {
        RenderGate &gate;
        // The destructor releases the gate on every way out, including early returns and
        // exceptions.
        ~Leave() { gate.leave(); }
    } leave{gate_};
    // Bypass is the provider at its defaults, which pass the samples
    // through untouched: the same reading, blocks and writing as a render.
    const Settings settings = bypass ? Settings{} : current();
    try {
        MemoryFile demo(source->bytes), wav;
        SoundFile input = open_source(*source, demo);
        const SF_INFO &info = input.info();
        // 16-bit output needs frames·channels·2 bytes plus room for the header: 10 s of 48 kHz
        // stereo reserves 1,920,000 + 1024. The max with 0 guards against a negative frame count.
        wav.reserve(static_cast<size_t>(std::max<sf_count_t>(0, info.frames)) *
                        static_cast<size_t>(info.channels) * 2 + 1024);
        SoundFile output = SoundFile::open_write(MemoryFile::io(), wav.user(),
                                                 SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                 info.samplerate, info.channels, source->name);
        // Each render gets its own voice, with nothing carried over from earlier renders.
        host::Voice voice(provider_, info.samplerate);
        apply_settings(voice, settings);
        const Rendered rendered =
            render_stream(input, output, voice, BLOCK, bypass ? std::nullopt : sweep, lerp_token_,
                          [](int64_t) {});
        output.close();
        auto kept = std::make_shared<KeptRender>();
        kept->bytes = wav.take();
        kept->peak = level(rendered.peak);
        kept->saturated = rendered.saturated;
        // keep assigns the id before send puts it in a header.
        send(keep(kept), res);
    } catch (const std::exception &error) {
        // Any failure answers 500 with its message, and the gate is still left by Leave.
        refuse(res, 500, error.what());
    }
}

// The file's samples as the equaliser in the page takes them: 16-bit,
// converted by the one rule `tolvane render` reads with, interleaved,
// little-endian. The page keeps them in memory, so only so many.
void Renders::get_pcm(const httplib::Request &req, httplib::Response &res) {
    const Source *source = source_of(req, res, true);
    if (source == nullptr) {
        return;
    }
    try {
        MemoryFile demo(source->bytes);
        SoundFile input = open_source(*source, demo);
        const int channels = input.info().channels;
        const sf_count_t frames = input.info().frames;
        // A negative frame count or SF_COUNT_MAX means the length is unknown. A 21-minute stereo
        // 48 kHz file has 120,960,000 samples, which is over the limit, so it gets 413.
        if (frames < 0 || frames == SF_COUNT_MAX ||
            static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) > PAGE_SAMPLES) {
            return refuse(res, 413, source->name + " is longer than the page keeps (" +
                                        PAGE_LIMIT_TEXT + "): it plays the server's renders");
        }
        // The buffer holds the whole file, and reads go straight into it as int16_t samples.
        std::string bytes(static_cast<size_t>(frames) * channels * sizeof(int16_t), '\0');
        int64_t got = 0;
        // Reads at most 65536 frames per call into the buffer at offset got·channels, stopping at
        // the end or when a read returns 0 or less.
        for (int64_t n; got < frames &&
                        (n = input.read(reinterpret_cast<int16_t *>(bytes.data()) + got * channels,
                                        std::min<int64_t>(65536, frames - got))) > 0;) {
            got += n;
        }
        // A short read is refused rather than padded with silence.
        if (got < frames) {
            return refuse(res, 500, source->name + ": truncated or corrupt: only " +
                                        std::to_string(got) + " of its " + std::to_string(frames) +
                                        " frames could be read");
        }
        // The body is bare samples, so the rate, channel count and frame count travel in headers.
        res.set_header("X-Tolvane-Rate", std::to_string(input.info().samplerate));
        res.set_header("X-Tolvane-Channels", std::to_string(channels));
        res.set_header("X-Tolvane-Frames", std::to_string(frames));
        res.set_content(std::move(bytes), "application/octet-stream");
    } catch (const std::exception &error) {
        refuse(res, 500, error.what());
    }
}

std::shared_ptr<const Renders::KeptRender> Renders::keep(const std::shared_ptr<KeptRender> &render) {
    std::lock_guard lock(kept_mutex_);
    // Ids are assigned under the lock, counting up from 1, so none repeats within the process.
    render->id = ++last_kept_;
    kept_.push_back(render);
    // The newest few, and no more than about half a gigabyte of them.
    size_t total = 0;
    for (const auto &k : kept_) {
        total += k->bytes.size();
    }
    // The oldest go first: a fifth render evicts the first, and beyond 512 MiB the oldest are
    // dropped while the newest two stay. Three 300 MB renders total 900 MB, so the first goes,
    // leaving two totalling 600 MB.
    while (kept_.size() > KEPT_RENDERS || (kept_.size() > 2 && total > KEPT_BYTES)) {
        total -= kept_.front()->bytes.size();
        kept_.erase(kept_.begin());
    }
    // The returned pointer keeps this render alive for its response even if later renders evict
    // it.
    return render;
}

void Renders::send_kept(const std::string &id, httplib::Response &res) {
    std::shared_ptr<const KeptRender> found;
    {
        std::lock_guard lock(kept_mutex_);
        for (const auto &k : kept_) {
            // Compares the decimal text of each id, so "07" does not match render 7.
            if (std::to_string(k->id) == id) {
                found = k;
            }
        }
    }
    if (!found) {
        // A 404 covers both an id that was evicted and one that never existed.
        return refuse(res, 404, "render " + id + " is no longer kept: render again");
    }
    send(found, res);
}

// The bytes go from where they were rendered, not copied again; the library
// answers a Range request with just that part.
void Renders::send(const std::shared_ptr<const KeptRender> &render, httplib::Response &res) {
    // No status here: the library's 200, or 206 for a part.
    res.set_header("X-Tolvane-Peak", render->peak);
    res.set_header("X-Tolvane-Saturated", std::to_string(render->saturated));
    res.set_header("X-Tolvane-Render", std::to_string(render->id));
    res.set_header("Accept-Ranges", "bytes");
    // no-store keeps browsers from reusing an earlier render's audio.
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(render->bytes.size(), "audio/wav",
                             [render](size_t offset, size_t length, httplib::DataSink &sink) {
                                 // The lambda holds a shared_ptr, so the bytes stay alive while
                                 // the library streams them. Each write is clamped to what remains
                                 // after offset.
                                 return sink.write(render->bytes.data() + offset,
                                                   std::min(length, render->bytes.size() - offset));
                             });
}

}  // namespace tolvane::tools
