#pragma once

#include "imaging/io/ByteSource.h"

#include <memory>
#include <string>
#include <sys/stat.h>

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
    // Whether the bytes read are still the bytes `fileName` names: the lease is still held
    // with no writer asking for the file, and the name still leads to this file, with the
    // same owner and permissions. Always false without a lease.
    bool unchangedAndNamedBy(const std::string& fileName) const;

    // How long an open waits for a writer to close the file: 40 ms after the writer last
    // changed it, but never longer than 300 ms in all.
    static constexpr int WriterWaitMilliseconds = 40;
    static constexpr int ActiveWriterWaitMilliseconds = 300;

  private:
    // Which file it is, and who may open it, as at the open.
    struct Identity {
        std::uint64_t device = 0, inode = 0;
        std::uint32_t mode = 0, owner = 0, group = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const struct stat& info);

    SharedFile(int fd, std::uint64_t size, bool leased, Identity identity);

    int fd_;
    std::uint64_t size_;
    bool leased_;
    Identity identity_;
};

} // namespace nuvarel
