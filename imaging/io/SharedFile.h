#pragma once

#include "imaging/io/ByteSource.h"

#include <memory>
#include <string>

namespace nuvarel {

// A picture file opened for reading while no other program may write it.
//
// On Linux a read lease gives exactly the sharing rule we need: it cannot be taken while
// any process holds the file open for writing, and while we hold it a writer's open waits
// until we are done. A capture program rewrites its file several times a second, so a file
// that is being written is waited for briefly before the open fails. Where the file system
// has no leases, the file belongs to another user, or the program has not installed the
// lease-break handler (LeaseBreakSignal.h), the file is read without one.
class SharedFile final : public ByteSource {
  public:
    // Throws ImageError with the open-failure message.
    static std::unique_ptr<SharedFile> open(const std::string& fileName);
    ~SharedFile() override;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    std::uint64_t size() const override { return size_; }
    std::size_t readAt(std::uint64_t offset, void* destination, std::size_t count) override;
    bool isLeased() const { return leased_; }

    // How long an open waits for a writer to close the file: 40 ms after the writer last
    // changed it, but never longer than 300 ms in all.
    static constexpr int WriterWaitMilliseconds = 40;
    static constexpr int ActiveWriterWaitMilliseconds = 300;

  private:
    SharedFile(int fd, std::uint64_t size, bool leased);

    int fd_;
    std::uint64_t size_;
    bool leased_;
};

} // namespace nuvarel
