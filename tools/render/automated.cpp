// The automated render: the blocks, changes, seeks and loops a log recorded.
#include <cstdio>
#include <cstring>

#include "host/utf8_path.h"
#include "tools/render/parts.h"
#include "tools/settings.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

using namespace render_parts;

// Reads the whole input into memory, checks every seek and loop target against its length, then
// replays the log block by block. For each block it applies the events due there, gathers the
// frames, runs them through the voice, then measures and writes the heard samples and reports them
// through `advanced`.
Rendered render_automated(SoundFile &input, SoundFile &output, host::Voice &voice,
                          const Automation &automation,
                          const std::function<void(int64_t)> &advanced) {
    const SF_INFO &info = input.info();
    const int channels = info.channels;
    const int rate = info.samplerate;
    const std::string name = input.name();
    // A rate of zero in the automation skips this check; otherwise a log made at 44100 Hz refuses
    // a 48000 Hz file.
    if (automation.rate != 0 && automation.rate != rate) {
        throw ToolError(path_text(automation.path) + " was made at " +
                        std::to_string(automation.rate) + " Hz; " + name + " is at " +
                        std::to_string(rate) + " Hz");
    }
    // Seeks and loops go anywhere in the file: it is read whole.
    std::vector<int16_t> pcm;
    {
        const int64_t chunk = render_chunk_frames(automation.block);
        std::vector<int16_t> part(static_cast<size_t>(chunk) * channels);
        // Reading stops at the first read that returns zero or less, and only got * channels
        // values of each chunk are kept, so a short last read adds no stale samples from the
        // previous chunk.
        for (int64_t got; (got = input.read(part.data(), chunk)) > 0;) {
            pcm.insert(pcm.end(), part.begin(), part.begin() + got * channels);
        }
    }
    // Whole frames from interleaved values: 96000 stereo values give 48000 frames.
    const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
    auto past_end = [&](const std::string &what, int64_t frame) {
        if (frame >= frames) {
            throw ToolError(path_text(automation.path) + ": " + what + " frame " +
                            std::to_string(frame) + ", past the end of " + name + " (" +
                            std::to_string(frames) + " frames)");
        }
    };
    // An empty file skips the start check; its first block then gathers no frame and the render
    // ends at once.
    if (frames > 0) {
        past_end("starts at", automation.start);
    }
    if (automation.loop) {
        // A loop's second value is where playback jumps back, so the last frame played is second -
        // 1: a loop (100, 200) needs at least 200 frames.
        past_end("loops back from", automation.loop->second - 1);
    }
    for (const AutomationEvent &event : automation.events) {
        if (event.kind == AutomationEvent::SEEK) {
            past_end("seeks to", event.frame);
        } else if (event.kind == AutomationEvent::LOOP) {
            past_end("loops back from", event.loop.second - 1);
        }
    }

    const int32_t block = automation.block;
    std::vector<int16_t> in(static_cast<size_t>(block) * channels), out(in.size());
    Rendered result;
    int64_t position = automation.start;
    std::optional<std::pair<int64_t, int64_t>> loop = automation.loop;
    bool bypass = false, solo = false;
    int64_t solo_blocks = 0;
    size_t next = 0;
    // Without a block count, the render runs until a block gathers no frame; with one, it stops
    // there even if frames remain.
    for (int64_t b = 0; !automation.blocks || b < *automation.blocks; ++b) {
        if (stop_requested) {
            throw ToolError(name + ": interrupted; nothing written");
        }
        // `next` carries over between blocks, so each event is applied once, at its own block,
        // before that block's frames are read.
        for (; next < automation.events.size() && automation.events[next].block == b; ++next) {
            const AutomationEvent &event = automation.events[next];
            if (event.kind == AutomationEvent::SEEK) {
                position = event.frame;
            } else if (event.kind == AutomationEvent::LOOP) {
                loop = event.loop;
            } else if (event.kind == AutomationEvent::BYPASS) {
                bypass = event.on;
            } else if (event.kind == AutomationEvent::SOLO) {
                solo = event.on;
            } else {
                apply_value(voice, event.value);
            }
        }
        // The block's frames, around the loop; without one it ends with the file.
        int32_t count = 0;
        for (; count < block; ++count) {
            // The wrap comes before the end test, so a loop ending exactly at the file's end wraps
            // instead of stopping: with loop (100, 200), position 200 becomes 100.
            if (loop && position == loop->second) {
                position = loop->first;
            }
            if (position >= frames) {
                break;
            }
            std::memcpy(&in[static_cast<size_t>(count) * channels],
                        &pcm[static_cast<size_t>(position) * channels], channels * sizeof(int16_t));
            ++position;
        }
        // A block with no frame ends the render even when the block count is not yet reached.
        if (count == 0) {
            break;
        }
        // Under bypass the voice still runs, as it did while it was heard.
        voice.process(in.data(), out.data(), count, rate, channels == 2);
        // Solo only changes this count and the warning below; the samples written are the same
        // either way.
        solo_blocks += solo && !bypass;
        // Under bypass the file's own frames are written, and the voice's output is discarded.
        const std::vector<int16_t> &heard = bypass ? in : out;
        const size_t values = static_cast<size_t>(count) * channels;
        measure(heard.data(), values, result);
        output.write(heard.data(), count);
        result.frames += count;
        advanced(count);
    }
    if (solo_blocks > 0) {
        std::fprintf(stderr, "warning: %s: %lld blocks were heard through the studio's listening "
                     "aid (a band alone) and are rendered as the setting, as a game plays it\n",
                     path_text(automation.path).c_str(), static_cast<long long>(solo_blocks));
    }
    // Events remain only when the render stopped before reaching their blocks.
    if (next < automation.events.size()) {
        std::fprintf(stderr, "warning: %s: the events from %s on come after the last block "
                     "and were not applied\n", path_text(automation.path).c_str(),
                     automation.events[next].where.c_str());
    }
    result.clipped = input.clipped();
    result.not_numbers = input.not_numbers();
    refuse_if_empty(input, result);
    return result;
}

}  // namespace tolvane::tools
