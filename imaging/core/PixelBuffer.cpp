#include "imaging/core/PixelBuffer.h"

#include "imaging/core/ImageError.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <utility>
#include <vector>

namespace nuvarel {
namespace {

// From this size on, memory comes straight from mmap. Freshly mapped pages are zero and cost
// nothing until touched; a page touched for the first time is expensive, though, which is
// what huge pages, the spare and sharing below are for.
//
// Memory that its writer fills completely (a load, a copy) asks for 2 MiB huge pages: a
// five-hundredth of the page faults. Zeroed memory keeps small pages, because only there
// does a read of a page never written map the system's shared zero page: a tiny file that
// claims a huge picture then costs only the pages actually drawn on, however much of it is
// shown or searched. (Reading an untouched huge page commits 2 MiB.)
constexpr std::size_t LargeSize = std::size_t(2) << 20;
constexpr std::size_t HugePage = std::size_t(2) << 20;
// Loads compare and read in pieces of this size, small enough to stay in the cache.
constexpr std::size_t CompareChunk = std::size_t(256) << 10;

struct Block {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::size_t mapped = 0; // the length of the mapping; 0 for heap memory
    bool huge = false;      // mapped for huge pages: filled by its writer
};

Block mapFresh(std::size_t size, bool huge) {
    const std::size_t length = (size + 4095) / 4096 * 4096;
    // Over-map by a huge page, then cut back to a run that starts on a huge-page boundary.
    const std::size_t reserve = length + HugePage;
    void* start =
        ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (start == MAP_FAILED)
        throw ImageError(messages::outOfMemory());
    auto* base = static_cast<std::uint8_t*>(start);
    auto* aligned = reinterpret_cast<std::uint8_t*>(
        (reinterpret_cast<std::uintptr_t>(base) + HugePage - 1) & ~(HugePage - 1));
    if (aligned > base)
        ::munmap(base, std::size_t(aligned - base));
    const std::size_t tail = reserve - std::size_t(aligned - base) - length;
    if (tail > 0)
        ::munmap(aligned + length, tail);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    ::madvise(aligned, length, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#endif
    return {aligned, size, length, huge};
}

void releaseBlock(const Block& block) {
    if (block.mapped)
        ::munmap(block.bytes, block.mapped);
    else
        std::free(block.bytes);
}

// The spare: the last large block given back, kept for the next request of its size.
//
// A spare is worth its memory while one frame of its size is in use (the picture, shared
// with the comparison surface while the two agree): the next load of that size then finds
// memory ready. With two frames of the size in use, a third block kept aside would make
// three, so the block goes back to the system instead; so does zeroed memory, which may be
// mostly untouched and would make its next writer pay for small pages.
class Spare {
  public:
    std::optional<Block> take(std::size_t size) {
        std::lock_guard lock(mutex_);
        if (!block_ || block_->size != size)
            return std::nullopt;
        return std::exchange(block_, std::nullopt);
    }
    void inUse(std::size_t size) {
        std::lock_guard lock(mutex_);
        ++inUse_[size];
    }
    void giveBack(const Block& block) {
        std::optional<Block> released;
        {
            std::lock_guard lock(mutex_);
            const auto count = inUse_.find(block.size);
            const int left = --count->second;
            if (left == 0)
                inUse_.erase(count);
            if (left <= 1 && block.huge)
                released = std::exchange(block_, block);
            else
                released = block;
        }
        if (released)
            releaseBlock(*released);
    }

  private:
    std::mutex mutex_;
    std::optional<Block> block_;
    std::map<std::size_t, int> inUse_; // large blocks in use, by size
};

Spare& spare() {
    static Spare* s = new Spare; // never destroyed: buffers may be given back during exit
    return *s;
}

Block allocate(std::size_t size, bool zeroed) {
    if (size == 0)
        return {};
    if (size < LargeSize) {
        void* p = zeroed ? std::calloc(size, 1) : std::malloc(size);
        if (!p)
            throw ImageError(messages::outOfMemory());
        return {static_cast<std::uint8_t*>(p), size, 0};
    }
    if (!zeroed)
        if (std::optional<Block> reused = spare().take(size))
            return *reused;
    return mapFresh(size, !zeroed);
}

} // namespace

struct PixelBuffer::Memory {
    explicit Memory(Block b) : block(b) {
        if (block.mapped)
            spare().inUse(block.size);
    }
    ~Memory() {
        if (block.mapped)
            spare().giveBack(block);
        else
            releaseBlock(block);
    }
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    Block block;
    // Set once anything writes to the memory after it was made: only memory that holds what
    // a load read may be shared by the next load.
    std::atomic<bool> written{false};
};

namespace {

using Memory = PixelBuffer::Memory;

// The memory of the last loads, while something still holds it: what the next load of the
// same frame may share.
class RecentLoads {
  public:
    std::shared_ptr<Memory> find(std::size_t size) {
        std::lock_guard lock(mutex_);
        for (const auto& weak : recent_)
            if (auto memory = weak.lock();
                memory && memory->block.size == size && !memory->written.load())
                return memory;
        return nullptr;
    }
    void remember(const std::shared_ptr<Memory>& memory) {
        std::lock_guard lock(mutex_);
        if (recent_[0].lock() == memory)
            return;
        recent_[1] = recent_[0];
        recent_[0] = memory;
    }

  private:
    std::mutex mutex_;
    std::weak_ptr<Memory> recent_[2];
};

RecentLoads& recentLoads() {
    static RecentLoads* r = new RecentLoads;
    return *r;
}

std::vector<std::uint8_t>& compareChunk() {
    thread_local std::vector<std::uint8_t> chunk(CompareChunk);
    return chunk;
}

} // namespace

PixelBuffer::PixelBuffer(std::size_t size)
    : memory_(std::make_shared<Memory>(allocate(size, true))), size_(size) {}

// A reader that overwrites the whole buffer would pay twice for zeroed memory: once for the
// zeroing and once for its own copy.
PixelBuffer::PixelBuffer(std::size_t size, Uninitialized)
    : memory_(std::make_shared<Memory>(allocate(size, false))), size_(size) {}

PixelBuffer::PixelBuffer(std::shared_ptr<Memory> memory)
    : memory_(std::move(memory)), size_(memory_->block.size) {}

const std::uint8_t* PixelBuffer::data() const {
    return memory_ ? memory_->block.bytes : nullptr;
}

bool PixelBuffer::writtenTo() const {
    return memory_->written.load(std::memory_order_relaxed);
}

std::uint8_t* PixelBuffer::ownBytes() const {
    return memory_->block.bytes;
}

std::uint8_t* PixelBuffer::makeOwn() {
    if (!memory_)
        return nullptr;
    if (isShared()) {
        PixelBuffer own(size_, Uninitialized{});
        std::memcpy(own.memory_->block.bytes, data(), size_);
        *this = std::move(own);
    } else {
        // The count is read relaxed; another thread that dropped its share last may have read
        // these bytes just before. Its drop released them (the count's decrement is a
        // release), and this acquire makes the writes below come after those reads.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    memory_->written.store(true, std::memory_order_relaxed);
    return memory_->block.bytes;
}

std::optional<PixelBuffer> PixelBuffer::share() const {
    if (!memory_)
        return PixelBuffer();
    if (writtenTo() || (memory_->block.mapped && !memory_->block.huge))
        return std::nullopt;
    return PixelBuffer(memory_);
}

PixelBuffer PixelBuffer::read(std::size_t size, const ReadFunction& read) {
    auto readInto = [&](PixelBuffer& buffer, std::size_t from) {
        std::uint8_t* bytes = buffer.memory_->block.bytes;
        const std::size_t got = from < size ? read(from, bytes + from, size - from) : 0;
        if (from + got < size)
            std::memset(bytes + from + got, 0, size - from - got);
    };
    if (size < LargeSize) {
        PixelBuffer buffer(size, Uninitialized{});
        readInto(buffer, 0);
        return buffer;
    }

    std::shared_ptr<Memory> earlier = recentLoads().find(size);
    if (earlier) {
        // Read piece by piece, comparing with the earlier load, for as long as they agree.
        std::vector<std::uint8_t>& chunk = compareChunk();
        const std::uint8_t* same = earlier->block.bytes;
        for (std::size_t at = 0; at < size;) {
            const std::size_t want = std::min(CompareChunk, size - at);
            const std::size_t got = read(at, chunk.data(), want);
            if (got == want && std::memcmp(chunk.data(), same + at, want) == 0) {
                at += want;
                continue;
            }
            // They differ: the agreeing part is copied, the rest read into new memory.
            PixelBuffer buffer(size, Uninitialized{});
            std::uint8_t* bytes = buffer.memory_->block.bytes;
            std::memcpy(bytes, same, at);
            std::memcpy(bytes + at, chunk.data(), got);
            if (got < want)
                std::memset(bytes + at + got, 0, size - at - got);
            else
                readInto(buffer, at + got);
            recentLoads().remember(buffer.memory_);
            return buffer;
        }
        recentLoads().remember(earlier);
        return PixelBuffer(std::move(earlier));
    }

    PixelBuffer buffer(size, Uninitialized{});
    readInto(buffer, 0);
    recentLoads().remember(buffer.memory_);
    return buffer;
}

} // namespace nuvarel
