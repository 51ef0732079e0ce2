#pragma once

#include "imaging/core/Picture.h"

#include <memory>
#include <optional>
#include <string>

namespace nuvarel {

class SharedFile;

// A file just loaded, kept open under its read lease together with the picture read from
// it, so that loading the same name again straight after need not read the file a second
// time: while the lease holds, no writer can have changed a byte. A writer that opens the
// file meanwhile waits until the hold lets go, so a hold lives for moments, not longer.
class FileHold {
  public:
    FileHold();
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Keeps `file`, from which `picture` was read under the name `fileName`.
    void keep(const std::string& fileName, std::unique_ptr<SharedFile> file, Picture picture);

    // The picture that loading `fileName` now would give, when it is the held file and
    // certainly unchanged: sharing the kept picture's memory. Nothing otherwise. The file is
    // let go either way.
    std::optional<Picture> takeIfUnchanged(const std::string& fileName);

    // Gives the lease back and closes the file.
    void release();

  private:
    std::string fileName_;
    std::unique_ptr<SharedFile> file_;
    Picture picture_;
};

} // namespace nuvarel
