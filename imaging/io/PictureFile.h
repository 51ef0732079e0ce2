#pragma once

#include "imaging/core/Picture.h"

#include <string>

namespace nuvarel {

class FileHold;

// Loads the named file into a new picture. The kind is chosen by the extension alone
// ("bmp", "ico", "wmf", "emf", any case). Throws ImageError with the user-facing message.
// With `hold`, a file read under a lease stays open in it (FileHold.h), with the picture.
Picture loadPictureFile(const std::string& fileName, FileHold* hold = nullptr);

// The text after the last "." of the name, unless a "\" or ":" follows it; empty if none.
std::string fileExtension(const std::string& fileName);

} // namespace nuvarel
