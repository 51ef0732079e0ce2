#pragma once

#include <stdexcept>
#include <string>

namespace nuvarel {

// The one failure type of the imaging layer. Its text is what the user reads in the
// error box, so it is always one of the messages below, filled in.
class ImageError : public std::runtime_error {
  public:
    explicit ImageError(const std::string& message) : std::runtime_error(message) {}
};

namespace messages {

std::string unknownExtension(const std::string& extensionAsTyped);
std::string cannotOpen(const std::string& fullPath, const std::string& systemText);
std::string invalidBitmap();
std::string streamReadError();
std::string systemError(int code, const std::string& systemText);
std::string outOfMemory();
std::string invalidIcon();
std::string invalidMetafile();
std::string bitmapOnly();
std::string notEnoughTimers();

} // namespace messages
} // namespace nuvarel
