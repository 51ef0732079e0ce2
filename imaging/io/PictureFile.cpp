/*
 * Loads a picture file: the name's extension picks the reader, the file is opened through
 * SharedFile, and the reader pulls its bytes from it as a ByteSource. With a hold, a leased file
 * whose picture can be shared stays open there, so a repeat load of the same name may skip
 * reading.
 */
#include "imaging/io/PictureFile.h"

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/icon/IconReader.h"
#include "imaging/io/FileHold.h"
#include "imaging/io/SharedFile.h"
#include "imaging/metafile/MetafileReader.h"

#include <algorithm>
#include <cctype>

namespace nuvarel {
namespace {

enum class Kind { Bitmap, Icon, Metafile };

// Matching ignores case, so "BMP" and "Bmp" both pick the bitmap reader; any other extension, the
// empty one included, throws.
Kind kindOf(const std::string& extension) {
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "bmp")
        return Kind::Bitmap;
    if (lower == "ico")
        return Kind::Icon;
    if (lower == "wmf" || lower == "emf")
        return Kind::Metafile;
    throw ImageError(messages::unknownExtension(extension));
}

Picture read(ByteSource& file, Kind kind) {
    switch (kind) {
    case Kind::Bitmap:
        return Picture::fromBitmap(readBmp(file));
    case Kind::Icon:
        return readIcon(file);
    case Kind::Metafile:
        return readMetafile(file);
    }
    return {};
}

} // namespace

std::string fileExtension(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return {};
    // Example: "a.b/c" gives "b/c", which is rejected below; "shot.EMF" gives "EMF".
    std::string extension = fileName.substr(dot + 1);
    // A dot in a folder name is no extension. "/" is this system's separator; "\" and ":"
    // keep their meaning from names written for the capture program's system.
    if (extension.find_first_of("\\:/") != std::string::npos)
        return {};
    return extension;
}

Picture loadPictureFile(const std::string& fileName, FileHold* hold) {
    const Kind kind = kindOf(fileExtension(fileName));
    std::unique_ptr<SharedFile> file = SharedFile::open(fileName);
    Picture picture = read(*file, kind);
    // Without a lease, or when the picture cannot be shared, nothing is held and the file closes
    // on return.
    if (hold && file->isLeased())
        if (std::optional<Picture> shared = picture.share())
            hold->keep(fileName, std::move(file), std::move(*shared));
    return picture;
}

} // namespace nuvarel
