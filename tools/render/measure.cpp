// What every render measures of what it writes.
#include <algorithm>

#include "tools/render/parts.h"
#include "tools/tool_error.h"

namespace tolvane::tools::render_parts {

// Set by the stopper thread of render(), read by every rendering thread.
std::atomic<bool> stop_requested{false};

std::string grouped(int64_t count) {
    std::string digits = std::to_string(count), text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// Adds one chunk's samples to the peak and the count of saturated ones. The
// extremes alone take one vectorised pass; samples at full scale are rare
// enough to be counted only in a chunk that has some.
void measure(const int16_t *samples, size_t count, Rendered &result) {
    int16_t low = 0, high = 0;
    for (size_t i = 0; i < count; ++i) {
        low = std::min(low, samples[i]);
        high = std::max(high, samples[i]);
    }
    result.peak = std::max({result.peak, int{high}, -int{low}});
    if (high == 32767 || low == -32768) {
        for (size_t i = 0; i < count; ++i) {
            result.saturated += samples[i] == 32767 || samples[i] == -32768;
        }
    }
}

void refuse_if_empty(const SoundFile &input, const Rendered &result) {
    if (result.frames == 0) {
        throw ToolError(input.name() + ": holds no audio frames: nothing to render");
    }
}

}  // namespace tolvane::tools::render_parts
