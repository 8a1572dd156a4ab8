// The chunks of one stream on their way from the reader thread through the
// processing to the writer thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::tools::render_parts {

// Chunks in flight: about 4 ms of processing, so that a reader or writer
// that a busy machine deschedules for a time slice does not hold up the
// processing; 4 MiB of stereo at most.
constexpr int64_t RING = 16;

enum PipelineStage { READ, PROCESS, WRITE };

// The provider processes in place, so a chunk is one buffer: read into,
// processed and written from.
struct Chunk {
    // Left uninitialised: every sample used is read or computed first.
    std::unique_ptr<int16_t[]> samples;
    int64_t frames = 0;  // read into samples
};

// The chunks of one stream as they pass from the reader thread to the
// processing (the caller's thread) to the writer thread, each stage taking
// them in order. After a failure, each stage still does the work that reading,
// processing and writing chunk after chunk on one thread would have done before
// it, and nothing after: the failure reported is the one that thread would
// have met first, whatever the threads' pace.
class ChunkPipeline {
public:
    explicit ChunkPipeline(size_t values) : chunks_(RING) {
        for (Chunk &chunk : chunks_) {
            chunk.samples = std::make_unique_for_overwrite<int16_t[]>(values);
        }
    }

    Chunk &chunk(int64_t index) { return chunks_[static_cast<size_t>(index % RING)]; }

    // Waits until `stage` may take chunk `index`; false once there is nothing
    // more for it to do: the stream ended before `index`, or a failure came
    // before this step.
    bool wait(PipelineStage stage, int64_t index) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return ready(stage, index) || past_end(index) || cancelled(stage, index);
        });
        return ready(stage, index) && !cancelled(stage, index);
    }

    void done(PipelineStage stage, int64_t index) {
        {
            std::lock_guard lock(mutex_);
            done_[stage] = index + 1;
        }
        changed_.notify_all();
    }

    // The reader found the end of the input after `count` chunks.
    void end(int64_t count) {
        {
            std::lock_guard lock(mutex_);
            count_ = count;
        }
        changed_.notify_all();
    }

    void fail(PipelineStage stage, int64_t index, std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (step(stage, index) < failed_at_) {
                failed_at_ = step(stage, index);
                error_ = std::move(error);
            }
        }
        changed_.notify_all();
    }

    // Ends every wait: the caller is leaving by an exception of its own.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            failed_at_ = -1;
        }
        changed_.notify_all();
    }

    void rethrow() {
        std::lock_guard lock(mutex_);
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    // Where a stage's work on a chunk comes on one thread.
    static int64_t step(PipelineStage stage, int64_t index) { return index * 3 + stage; }
    bool ready(PipelineStage stage, int64_t index) const {
        switch (stage) {
        case READ:
            return index - done_[WRITE] < RING;  // its chunk has been written
        case PROCESS:
            return done_[READ] > index;
        case WRITE:
            return done_[PROCESS] > index;
        }
        return false;
    }
    bool past_end(int64_t index) const { return count_ >= 0 && index >= count_; }
    bool cancelled(PipelineStage stage, int64_t index) const { return step(stage, index) > failed_at_; }

    std::vector<Chunk> chunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t done_[3] = {0, 0, 0};  // chunks each stage has finished
    int64_t count_ = -1;           // chunks in the stream, once the reader knows
    int64_t failed_at_ = INT64_MAX;
    std::exception_ptr error_;
};

// The reader and writer threads, stopped and joined however the caller leaves.
struct Threads {
    explicit Threads(ChunkPipeline &pipeline) : pipeline(pipeline) {}
    ~Threads() {
        pipeline.stop();
        join();
    }
    void join() {
        for (std::thread &thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }
    ChunkPipeline &pipeline;
    std::vector<std::thread> threads;
};

}  // namespace tolvane::tools::render_parts
