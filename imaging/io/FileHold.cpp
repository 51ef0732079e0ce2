/*
 * Keeps at most one leased file open beside its picture; keep replaces any earlier hold, and a
 * take always ends it.
 */
#include "imaging/io/FileHold.h"

#include "imaging/io/SharedFile.h"

namespace nuvarel {

FileHold::FileHold() = default;

FileHold::~FileHold() = default;

void FileHold::keep(const std::string& fileName, std::unique_ptr<SharedFile> file,
                    Picture picture) {
    release();
    fileName_ = fileName;
    file_ = std::move(file);
    picture_ = std::move(picture);
}

std::optional<Picture> FileHold::takeIfUnchanged(const std::string& fileName) {
    std::optional<Picture> taken;
    // The picture moves out only when the name matches exactly and the lease and the file's
    // identity still hold.
    if (file_ && fileName == fileName_ && file_->unchangedAndNamedBy(fileName))
        taken = std::move(picture_);
    release();
    return taken;
}

void FileHold::release() {
    file_.reset();
    picture_ = Picture();
    fileName_.clear();
}

} // namespace nuvarel
