/*
 * Writes a BMP frame to a path in one of two ways. In place, the file is truncated and then filled
 * in parts with optional pauses, so a reader polling the path can meet a short or half-written
 * frame. Otherwise the whole file goes to a dot-named temporary beside the path, which is then
 * renamed over it, so readers find either the old file or the new one. Failures throw
 * std::system_error with errno and the path, and the temporary is removed on any failure.
 */
#include "capture_simulator/FrameFile.h"

#include "capture_simulator/BmpWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

namespace nuvarel::capture_sim {
namespace {

// Must be called right after the failing call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop advances by what it reports and
        // retries after EINTR.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write", path);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void pause(int ms) {
    // nanosleep writes the unslept remainder back into ts, so a sleep cut short by a signal
    // resumes with only the time left.
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Headers and palette first, then the rows in four parts, like a program handing over
// scan lines.
void writeInChunks(int fd, const std::vector<std::uint8_t>& bmp, const std::string& path,
                   int chunkPauseMs) {
    constexpr std::size_t RowParts = 4;
    // A buffer shorter than the headers counts entirely as headers, and nothing more is written.
    std::size_t headers = std::min(bmp.size(), BmpHeadersSize);
    if (bmp.size() >= BmpHeadersSize) { // bfOffBits: where the rows start
        const std::size_t offset =
            bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::size_t>(bmp[13]) << 24;
        headers = std::clamp(offset, headers, bmp.size());
    }
    writeAll(fd, bmp.data(), headers, path);
    const std::size_t rest = bmp.size() - headers;
    // Rounding up: 10 remaining bytes give parts of 3, written as 3, 3, 3 and 1. Each pause comes
    // before its part, so a reader can see the headers alone first. With nothing after the
    // headers, part is 0 and the loop does not run.
    const std::size_t part = (rest + RowParts - 1) / RowParts;
    for (std::size_t offset = headers; offset < bmp.size(); offset += part) {
        if (chunkPauseMs > 0) {
            pause(chunkPauseMs);
        }
        writeAll(fd, bmp.data() + offset, std::min(part, bmp.size() - offset), path);
    }
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closing can report a failed delayed write (NFS, full disc), so it is checked.
    void close(const std::string& path) {
        // fd_ is cleared first so that the destructor never closes the descriptor again, even when
        // this close fails and throws; EINTR is not counted as a failure.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            fail("cannot close", path);
        }
    }

  private:
    int fd_;
};

} // namespace

std::string temporaryNameFor(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For example, "/tmp/demo/frame.bmp" in process 42 becomes "/tmp/demo/.frame.bmp.tmp42". It
    // stays in the same folder, so the rename stays on one file system.
    return folder + "." + name + ".tmp" + std::to_string(::getpid());
}

void writeFrameFile(const std::string& path, const std::vector<std::uint8_t>& bmp,
                    const FrameFileOptions& options) {
    if (options.mode == WriteMode::InPlace) {
        // O_TRUNC empties the existing file at once, and from then until the last part is written
        // a reader finds it short.
        Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            fail("cannot open", path);
        }
        writeInChunks(fd.get(), bmp, path, options.chunkPauseMs);
        fd.close(path);
        return;
    }

    const std::string temporary = temporaryNameFor(path);
    try {
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.get() < 0) {
            fail("cannot open", temporary);
        }
        writeAll(fd.get(), bmp.data(), bmp.size(), temporary);
        fd.close(temporary);
        // rename replaces the path in one step, so no reader sees the temporary's contents half
        // written.
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail("cannot rename " + temporary + " to", path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        // The original error goes on only after the temporary has been unlinked, so a failed write
        // leaves no leftover file beside the frame.
        throw;
    }
}

} // namespace nuvarel::capture_sim
