// The streamed render: reading, processing and writing beside each other.
#include <algorithm>

#include "tools/render/parts.h"
#include "tools/render/pipeline.h"
#include "tools/tool_error.h"

namespace tolvane::tools {

using namespace render_parts;

namespace {

// "Lerp" for block `index` of `blocks` under a sweep from a to b: a at the
// first block, b at the last, and b for any block past the file's stated
// length.
float sweep_lerp(double a, double b, int64_t index, int64_t blocks) {
    const double t = blocks > 1 ? std::min(1.0, static_cast<double>(index) /
                                                    static_cast<double>(blocks - 1))
                                : 0.0;
    return static_cast<float>(a + (b - a) * t);
}

}  // namespace

// The file moves in chunks of whole blocks, a quarter of a megabyte or so, so
// that reading and writing cost a few system calls, not one per block; the
// provider still sees one host-sized block at a time.
int64_t render_chunk_frames(int block) {
    return std::max<int64_t>(1, 65536 / block) * block;
}

Rendered render_stream(SoundFile &input, SoundFile &output, host::Voice &voice, int block,
                       const std::optional<LerpSweep> &lerp_sweep,
                       int32_t lerp_token, const std::function<void(int64_t)> &advanced) {
    const SF_INFO &info = input.info();
    const int channels = info.channels;
    const int rate = info.samplerate;
    // Formats that cannot tell their length state SF_COUNT_MAX.
    const bool length_known = info.frames >= 0 && info.frames != SF_COUNT_MAX;
    const int64_t blocks = length_known ? info.frames / block + (info.frames % block != 0) : 0;
    const int64_t chunk = render_chunk_frames(block);
    ChunkPipeline pipeline(static_cast<size_t>(chunk) * static_cast<size_t>(channels));
    Rendered result;  // the writer's until it is joined
    {
        Threads threads(pipeline);
        // Reading and writing, decoding and encoding with them, go on beside
        // the processing, which stays on the caller's thread.
        threads.threads.emplace_back([&] {
            int64_t index = 0;
            try {
                for (; pipeline.wait(READ, index); ++index) {
                    Chunk &c = pipeline.chunk(index);
                    c.frames = input.read(c.samples.get(), chunk);
                    if (c.frames == 0) {
                        pipeline.end(index);
                        return;
                    }
                    pipeline.done(READ, index);
                }
            } catch (...) {
                pipeline.fail(READ, index, std::current_exception());
            }
        });
        threads.threads.emplace_back([&] {
            int64_t index = 0;
            try {
                for (; pipeline.wait(WRITE, index); ++index) {
                    const Chunk &c = pipeline.chunk(index);
                    measure(c.samples.get(), static_cast<size_t>(c.frames * channels), result);
                    output.write(c.samples.get(), c.frames);
                    result.frames += c.frames;
                    pipeline.done(WRITE, index);
                }
            } catch (...) {
                pipeline.fail(WRITE, index, std::current_exception());
            }
        });
        int64_t index = 0;
        try {
            for (int64_t block_index = 0; pipeline.wait(PROCESS, index); ++index) {
                Chunk &c = pipeline.chunk(index);
                for (int64_t first = 0; first < c.frames; first += block, ++block_index) {
                    if (stop_requested) {
                        throw ToolError(input.name() + ": interrupted; nothing written");
                    }
                    const int64_t frames = std::min<int64_t>(block, c.frames - first);
                    if (lerp_sweep) {
                        voice.set_float(lerp_token, sweep_lerp(lerp_sweep->from,
                                                               lerp_sweep->to, block_index,
                                                               blocks));
                    }
                    const size_t at = static_cast<size_t>(first) * static_cast<size_t>(channels);
                    voice.process(c.samples.get() + at, c.samples.get() + at,
                                  static_cast<int32_t>(frames), rate, channels == 2);
                    advanced(frames);
                }
                pipeline.done(PROCESS, index);
            }
        } catch (...) {
            pipeline.fail(PROCESS, index, std::current_exception());
        }
        // The writer ends by itself after the last chunk, or at a failure.
        threads.join();
    }
    pipeline.rethrow();
    result.clipped = input.clipped();
    result.not_numbers = input.not_numbers();
    if (length_known && result.frames < info.frames) {
        throw ToolError(input.name() + ": truncated or corrupt: its header states " +
                        std::to_string(info.frames) + " frames, only " +
                        std::to_string(result.frames) + " could be read");
    }
    refuse_if_empty(input, result);
    return result;
}

}  // namespace tolvane::tools
