/*
 * Makes the benchmark's BMP frames on first request and keeps them as files in a folder of this
 * process, removed when the program ends. frame() goes to one FrameSet, built on first use. Its
 * get() finds a frame by name, or else writes both files of one of four fixed sizes. The deque
 * keeps references to earlier frames valid as later ones are added. plainRead is the floor that
 * loads are compared with.
 */
#include "BenchFrames.h"

#include "files/BmpBuilder.h"

#include <algorithm>
#include <deque>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace bench {
namespace {

using nuvarel::test::BmpBuilder;

// A sky of 10 .. 49 with a star of peak `peak` at the centre, from a hash of the position
// so that any pixel can be made on its own.
std::uint8_t skyLevel(int x, int y, int width, int height, std::uint32_t seed, int peak) {
    // Mixing x, y and the seed gives each pixel its own level with no running state, so seeds 1
    // and 2 give unrelated noise.
    std::uint32_t h = std::uint32_t(x) * 0x9E3779B1u ^ std::uint32_t(y) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    int level = 10 + int(h % 40);
    const int dx = x - width / 2, dy = y - height / 2;
    const int r2 = dx * dx + dy * dy;
    if (r2 < 64)
        level = std::max(level, peak - r2 * 3);
    return std::uint8_t(level);
}

std::vector<std::uint8_t> build(int width, int height, int bitCount, std::uint32_t seed, int peak) {
    auto level = [=](int x, int y) { return skyLevel(x, y, width, height, seed, peak); };
    // A faint colour cast, so that the channels of a colour frame differ.
    auto color = [=](int x, int y) {
        const std::uint8_t v = level(x, y);
        // A level of 200 becomes 200, 175, 150.
        return nuvarel::rgb(v, std::uint8_t(v * 7 / 8), std::uint8_t(v * 3 / 4));
    };
    switch (bitCount) {
    case 8:
        return BmpBuilder::grey8(width, height, level).build();
    case 24:
        return BmpBuilder::rgb24(width, height, color).build();
    // Any bit count other than 8 or 24 gives a 32-bit frame.
    default:
        return BmpBuilder::rgb32(width, height, color).build();
    }
}

class FrameSet {
  public:
    // A folder of this run's own: other runs on the machine write and remove theirs.
    FrameSet()
        : folder_(std::filesystem::temp_directory_path() /
                  ("nuvarel-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~FrameSet() {
        // Errors are ignored, so the destructor does not throw while the program exits.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const Frame& get(const std::string& name) {
        // A linear search is enough, since get() adds only the four names listed below.
        for (const Frame& f : frames_)
            if (f.name == name)
                return f;
        struct Size {
            const char* name;
            int width, height, bitCount;
        };
        for (const Size& s : {Size{"1080p_8", 1920, 1080, 8}, Size{"1080p_24", 1920, 1080, 24},
                              Size{"1080p_32", 1920, 1080, 32}, Size{"4096_24", 4096, 4096, 24}})
            if (name == s.name)
                return add(s.name, s.width, s.height, s.bitCount);
        throw std::invalid_argument("no frame " + name);
    }

  private:
    const Frame& add(std::string name, int width, int height, int bitCount) {
        Frame f;
        f.name = std::move(name);
        f.width = width;
        f.height = height;
        f.bitCount = bitCount;
        // Seed 2 gives fresh noise and peak 252 a brighter star for the next frame.
        f.path = write(f.name, build(width, height, bitCount, 1, 250));
        f.nextPath = write(f.name + "_next", build(width, height, bitCount, 2, 252));
        f.fileBytes = std::size_t(std::filesystem::file_size(f.path));
        // The padded row stride times the height: the decoded pixels, without headers.
        f.pixelBytes = std::size_t(nuvarel::bitmapStride(width, bitCount)) * std::size_t(height);
        frames_.push_back(std::move(f));
        return frames_.back();
    }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = (folder_ / (name + ".bmp")).string();
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!file)
            throw std::runtime_error("cannot write " + path);
        return path;
    }

    std::filesystem::path folder_;
    std::deque<Frame> frames_; // stays where it is as frames are added
};

FrameSet& frameSet() {
    static FrameSet set;
    return set;
}

} // namespace

const Frame& frame(const std::string& name) {
    return frameSet().get(name);
}

std::size_t plainRead(const std::string& path, std::vector<std::uint8_t>& buffer) {
    // O_CLOEXEC keeps the descriptor out of any child process, and a file that cannot be opened
    // throws rather than reading nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    std::size_t total = 0;
    for (;;) {
        if (total == buffer.size())
            buffer.resize(buffer.size() * 2 + 65536);
        const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n <= 0)
            break;
        total += std::size_t(n);
    }
    ::close(fd);
    return total;
}

} // namespace bench
