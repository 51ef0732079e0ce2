#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A 24-bit bottom-up BMP of the given size with a little noise and one star.
std::vector<std::uint8_t> frame24(int width, int height);
// Writes the bytes to a file in the temporary folder and returns its path.
std::string writeTemporary(const std::string& name, const std::vector<std::uint8_t>& bytes);
// Reads the whole file with plain read() calls: the floor for any load.
std::size_t plainRead(const std::string& path, std::vector<std::uint8_t>& buffer);

} // namespace bench
