#include "imaging/io/SharedFile.h"

#include "imaging/core/ImageError.h"
#include "imaging/io/LeaseBreakSignal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace nuvarel {
namespace {

std::string fullPathOf(const std::string& fileName) {
    std::error_code ignored;
    const auto path = std::filesystem::absolute(fileName, ignored);
    return path.empty() ? fileName : path.lexically_normal().string();
}

[[noreturn]] void failOpen(const std::string& fileName, const std::string& systemText) {
    throw ImageError(messages::cannotOpen(fullPathOf(fileName), systemText));
}

enum class Lease { Taken, Unsupported, HeldByWriter };

// What a writer leaves behind as it goes: the file's size and time of last change.
struct WriteMark {
    off_t size = -1;
    timespec modified{};
    bool operator==(const WriteMark& o) const {
        return size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

WriteMark writeMarkOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    return {info.st_size, info.st_mtim};
}

Lease takeReadLease(int fd) {
    if (!leaseBreaksAreHandled())
        return Lease::Unsupported;
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A writer that is still making progress is given longer than one that sits on the file:
    // on a busy machine a capture program can be held up mid-frame for a while.
    auto deadline = start + std::chrono::milliseconds(SharedFile::WriterWaitMilliseconds);
    const auto lastChance =
        start + std::chrono::milliseconds(SharedFile::ActiveWriterWaitMilliseconds);
    WriteMark mark = writeMarkOf(fd);
    for (;;) {
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            return Lease::Taken;
        if (errno != EAGAIN)
            return Lease::Unsupported;
        const auto now = Clock::now();
        const WriteMark seen = writeMarkOf(fd);
        if (!(seen == mark)) {
            mark = seen;
            deadline = std::min(
                lastChance, now + std::chrono::milliseconds(SharedFile::WriterWaitMilliseconds));
        }
        if (now >= deadline)
            return Lease::HeldByWriter;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

std::unique_ptr<SharedFile> SharedFile::open(const std::string& fileName) {
    // Non-blocking, so that a FIFO never stalls the open; it is refused just below.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        failOpen(fileName, std::strerror(errno));

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        failOpen(fileName, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        failOpen(fileName, S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
    }

    const Lease lease = takeReadLease(fd);
    if (lease == Lease::HeldByWriter) {
        ::close(fd);
        failOpen(fileName,
                 "The process cannot access the file because it is being used by another process");
    }
    // The size is taken once the lease stops writers, so it stays true while we read.
    if (lease == Lease::Taken && ::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        failOpen(fileName, std::strerror(error));
    }
    return std::unique_ptr<SharedFile>(
        new SharedFile(fd, std::uint64_t(info.st_size), lease == Lease::Taken, identityOf(info)));
}

SharedFile::Identity SharedFile::identityOf(const struct stat& info) {
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint32_t(info.st_mode),
            std::uint32_t(info.st_uid), std::uint32_t(info.st_gid)};
}

SharedFile::SharedFile(int fd, std::uint64_t size, bool leased, Identity identity)
    : fd_(fd), size_(size), leased_(leased), identity_(identity) {}

SharedFile::~SharedFile() {
    if (leased_)
        ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
}

bool SharedFile::unchangedAndNamedBy(const std::string& fileName) const {
    // A writer's open or truncate breaks the lease before it can change a byte, and the
    // break shows here at once; a rename over the name leaves the lease alone but gives
    // the name another file.
    if (!leased_ || ::fcntl(fd_, F_GETLEASE) != F_RDLCK)
        return false;
    struct stat named {};
    return ::stat(fileName.c_str(), &named) == 0 && identityOf(named) == identity_ &&
           std::uint64_t(named.st_size) == size_;
}

std::size_t SharedFile::readAt(std::uint64_t offset, void* destination, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ImageError(messages::streamReadError());
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

} // namespace nuvarel
