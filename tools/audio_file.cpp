#include "tools/audio_file.h"

#include <unistd.h>  // close: mingw has it too

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "host/utf8_path.h"
#include "settings/pcm16.h"
#include "tools/formats.h"
#include "tools/system.h"
#include "tools/tool_error.h"

namespace fs = std::filesystem;

namespace tolvane::tools {

namespace {

// Streaming writers that cannot go back to fix their header state an
// unknown length as all ones or near 2^31 bytes; that is not a truncation.
constexpr long long PLACEHOLDER_LENGTH = 0x7fff0000LL;

// libsndfile quietly shortens an audio chunk that runs past the end of the
// file, noting in its log "data : STATED (should be PRESENT)" (WAV) or
// "SSND : ..." (AIFF). A file cut short would otherwise render as a shorter
// piece without a word.
std::string truncation(SNDFILE *file) {
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    for (const char *line = log; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const std::string text(line, end != nullptr ? end : line + std::strlen(line));
        char chunk[16] = {};
        long long stated = 0, present = 0;
        if (std::sscanf(text.c_str(), " %15s : %lld (should be %lld)", chunk, &stated,
                        &present) == 3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) &&
            stated > present && stated < PLACEHOLDER_LENGTH) {
            return "its header states " + std::to_string(stated) +
                   " bytes of audio, the file holds " + std::to_string(present);
        }
        if (end == nullptr) {
            break;
        }
        line = end + 1;
    }
    return "";
}

// What libsndfile is told of a file it is to write.
SF_INFO write_info(int format, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    return info;
}

}  // namespace

SoundFile SoundFile::open_read(const fs::path &path) {
    const std::string name = path_text(path);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw ToolError(name + ": no such file");
    }
    if (fs::is_directory(path, ec)) {
        throw ToolError(name + ": is a folder, not an audio file");
    }
    SF_INFO info{};
    return checked_read(sf_open(name.c_str(), SFM_READ, &info), info, name);
}

SoundFile SoundFile::open_read(SF_VIRTUAL_IO &io, void *user, const std::string &name) {
    SF_INFO info{};
    return checked_read(sf_open_virtual(&io, SFM_READ, &info, user), info, name);
}

SoundFile SoundFile::checked_read(SNDFILE *file, const SF_INFO &info, const std::string &name) {
    if (file == nullptr) {
        const int error = sf_error(nullptr);
        const std::string detail = sf_strerror(nullptr);
        if (error == SF_ERR_UNRECOGNISED_FORMAT) {
            throw ToolError(name + ": not an audio file that can be read (" + detail + ")");
        }
        // libsndfile refuses a header without a usable sample rate this way.
        if (detail.find("SF_INFO struct incomplete") != std::string::npos) {
            throw ToolError(name + ": the file states no usable sample rate (" + detail + ")");
        }
        throw ToolError(name + ": cannot read: " + detail);
    }
    SoundFile sound(file, info, name);
    if (info.channels > 2) {
        throw ToolError(name + ": has " + std::to_string(info.channels) +
                        " channels; only mono and stereo files can be rendered");
    }
    if (const std::string cut = truncation(file); !cut.empty()) {
        throw ToolError(name + ": truncated: " + cut);
    }
    return sound;
}

SoundFile SoundFile::open_write(const fs::path &path, int format, int rate, int channels,
                                const std::string &name) {
    SF_INFO info = write_info(format, rate, channels);
    // Opened here as libsndfile would open it, so that the descriptor is at
    // hand for the flusher.
    const int fd = sys::open_to_write(path);
    if (fd < 0) {
        // libsndfile's own attempt says why, in its words.
        return checked_write(sf_open(path_text(path).c_str(), SFM_WRITE, &info), info, name);
    }
    SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        ::close(fd);
    }
    SoundFile sound = checked_write(file, info, name);
    sound.fd_ = fd;
    sound.flusher_ = std::make_unique<Flusher>(fd);
    return sound;
}

SoundFile SoundFile::open_write(SF_VIRTUAL_IO &io, void *user, int format, int rate,
                                int channels, const std::string &name) {
    SF_INFO info = write_info(format, rate, channels);
    return checked_write(sf_open_virtual(&io, SFM_WRITE, &info, user), info, name);
}

SoundFile SoundFile::checked_write(SNDFILE *file, const SF_INFO &info, const std::string &name) {
    if (file == nullptr) {
        throw ToolError(name + ": cannot write: " + sf_strerror(nullptr));
    }
    return SoundFile(file, info, name);
}

SoundFile::SoundFile(SoundFile &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), info_(other.info_),
      name_(std::move(other.name_)), wide_(std::move(other.wide_)),
      wide_int_(std::move(other.wide_int_)), clipped_(other.clipped_),
      not_numbers_(other.not_numbers_), fd_(std::exchange(other.fd_, -1)),
      flusher_(std::move(other.flusher_)) {}

SoundFile::~SoundFile() {
    flusher_.reset();
    if (file_ != nullptr) {
        sf_close(file_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SoundFile::converted() const { return (info_.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16; }

std::string SoundFile::format_name() const { return tools::format_name(info_.format); }

int64_t SoundFile::read(int16_t *samples, int64_t frames) {
    sf_count_t got;
    if (!converted()) {
        got = sf_readf_short(file_, samples, frames);  // the rule is the identity here
    } else {
        const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
        if (wide_.size() < values) {
            wide_.resize(values);
        }
        got = sf_readf_double(file_, wide_.data(), frames);
        for (size_t i = 0; i < static_cast<size_t>(got) * static_cast<size_t>(info_.channels); ++i) {
            samples[i] = settings::to_pcm16(wide_[i], clipped_, not_numbers_);
        }
    }
    if (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw ToolError(name_ + ": cannot read: " + sf_strerror(file_));
    }
    return got;
}

void SoundFile::write(const int16_t *samples, int64_t frames) {
    sf_count_t written;
    if (!lossy(info_.format)) {
        written = sf_writef_short(file_, samples, frames);  // the exact 16-bit path
    } else {
        // Lossy codecs are fed 32-bit samples, k << 16: libsndfile 1.2.0's
        // 16-bit path into its MPEG encoder hands it half of each stereo
        // chunk and uninitialised memory for the rest. The 32-bit path is
        // right for every codec, and the same exact value on the way in.
        const size_t values = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
        if (wide_int_.size() < values) {
            wide_int_.resize(values);
        }
        for (size_t i = 0; i < values; ++i) {
            wide_int_[i] = int32_t{samples[i]} * 65536;  // exact: -2^31 at the least
        }
        written = sf_writef_int(file_, wide_int_.data(), frames);
    }
    if (written != frames) {
        throw ToolError(name_ + ": cannot write: " + sf_strerror(file_));
    }
    if (flusher_) {
        if (const int error = flusher_->written(frames * info_.channels * 2); error != 0) {
            throw ToolError(name_ + ": cannot write: " + std::strerror(error));
        }
    }
}

void SoundFile::close() {
    SNDFILE *file = std::exchange(file_, nullptr);
    if (file == nullptr) {
        return;
    }
    const int synced = flusher_ ? flusher_->finish() : 0;
    flusher_.reset();
    const int error = sf_close(file);
    const int fd = std::exchange(fd_, -1);
    const int closed = fd >= 0 && ::close(fd) != 0 ? errno : 0;
    if (synced != 0 || closed != 0) {
        throw ToolError(name_ + ": cannot write: " + std::strerror(synced != 0 ? synced : closed));
    }
    if (error != 0) {
        throw ToolError(name_ + ": cannot finish writing: " + sf_error_number(error));
    }
}

}  // namespace tolvane::tools
