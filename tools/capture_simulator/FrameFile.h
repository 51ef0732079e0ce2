#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nuvarel::capture_sim {

enum class WriteMode {
    // Truncate and rewrite the file under its own name, in a few writes, as webcam capture
    // programs do: a reader can open it empty, half written or whole.
    InPlace,
    // Write a temporary file beside it, then rename it over the target: a reader sees the
    // old frame or the new one, never a part.
    Rename,
};

struct FrameFileOptions {
    WriteMode mode = WriteMode::InPlace;
    // Pause between the writes of one in-place frame, to widen the window in which a reader
    // meets a half-written file. 0 writes the chunks back to back.
    int chunkPauseMs = 0;
};

// The temporary name a Rename write uses: hidden, in the target's folder (so the rename
// stays on one file system), and unique to this process.
std::string temporaryNameFor(const std::string& path);

// Puts one whole BMP file at `path`. Throws std::system_error naming the file on failure;
// a failed Rename write leaves no temporary file behind.
void writeFrameFile(const std::string& path, const std::vector<std::uint8_t>& bmp,
                    const FrameFileOptions& options);

} // namespace nuvarel::capture_sim
