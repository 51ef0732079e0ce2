/*
 * Builds a small 24-bit BMP in memory, writes bytes to a temporary file, and reads a file back
 * whole. The three functions do not call one another, so a benchmark chains them as it needs.
 */
#include "BenchFiles.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace bench {
namespace {
// Appends the low `bytes` bytes of v, least significant first, the byte order BMP headers use.
void put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}
} // namespace

std::vector<std::uint8_t> frame24(int width, int height) {
    // Each row is padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, rounded up to 18.
    const std::uint32_t stride = (std::uint32_t(width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> out{'B', 'M'};
    // The 54-byte pixel offset is the 14-byte file header plus the 40-byte info header.
    put(out, 54 + stride * height, 4);
    put(out, 0, 4);
    put(out, 54, 4);
    put(out, 40, 4);
    put(out, std::uint32_t(width), 4);
    put(out, std::uint32_t(height), 4);
    put(out, 1, 2);
    put(out, 24, 2);
    for (int i = 0; i < 6; ++i)
        put(out, 0, 4);
    std::uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (std::uint32_t i = 0; i < stride; ++i) {
            noise = noise * 1103515245 + 12345;
            // A linear congruential step gives sky levels 0 to 39, and the row padding gets noise
            // too.
            out.push_back(std::uint8_t((noise >> 16) % 40));
        }
    const std::size_t star = 54 + std::size_t(height / 2) * stride + std::size_t(width / 2) * 3;
    // Row height / 2, counted from the first stored row, gets one pixel of 250 in all three
    // channels.
    out[star] = out[star + 1] = out[star + 2] = 250;
    return out;
}

std::string writeTemporary(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    return path.string();
}

std::size_t plainRead(const std::string& path, std::vector<std::uint8_t>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (;;) {
        if (total == buffer.size())
            buffer.resize(buffer.size() * 2 + 4096);
        const ssize_t n = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (n <= 0)
            break;
        total += std::size_t(n);
    }
    ::close(fd);
    return total;
}

} // namespace bench
