#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One camera frame of the benchmark set, written once per run to a file in the temporary
// folder.
struct Frame {
    std::string name; // as it appears in the benchmark names: 1080p_8, 1080p_24, ...
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::string path;
    // The next frame of the same sky, with fresh noise and the star a little brighter: every
    // pixel's bytes differ from the first.
    std::string nextPath;
    std::size_t fileBytes = 0;
    std::size_t pixelBytes = 0; // the decoded bitmap's size
};

// The frames 1080p_8 (grey palette), 1080p_24, 1080p_32 and 4096_24, bottom-up as capture
// programs write them: a noisy dark sky with one star in the middle. A frame's files are
// written when it is first asked for.
const Frame& frame(const std::string& name);

// Reads the whole file with plain read() calls into `buffer`, which grows as needed and is
// kept between calls: the least any load has to do.
std::size_t plainRead(const std::string& path, std::vector<std::uint8_t>& buffer);

} // namespace bench
