#include "imaging/io/PictureFile.h"

#include "imaging/bmp/BmpReader.h"
#include "imaging/core/ImageError.h"
#include "imaging/icon/IconReader.h"
#include "imaging/io/SharedFile.h"
#include "imaging/metafile/MetafileReader.h"

#include <algorithm>
#include <cctype>

namespace nuvarel {

std::string fileExtension(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string extension = fileName.substr(dot + 1);
    // A dot in a folder name is no extension. "/" is this system's separator; "\" and ":"
    // keep their meaning from names written for the capture program's system.
    if (extension.find_first_of("\\:/") != std::string::npos)
        return {};
    return extension;
}

Picture loadPictureFile(const std::string& fileName) {
    const std::string extension = fileExtension(fileName);
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });

    enum class Kind { Bitmap, Icon, Metafile } kind;
    if (lower == "bmp")
        kind = Kind::Bitmap;
    else if (lower == "ico")
        kind = Kind::Icon;
    else if (lower == "wmf" || lower == "emf")
        kind = Kind::Metafile;
    else
        throw ImageError(messages::unknownExtension(extension));

    const auto file = SharedFile::open(fileName);
    switch (kind) {
    case Kind::Bitmap:
        return Picture::fromBitmap(readBmp(*file));
    case Kind::Icon:
        return readIcon(*file);
    case Kind::Metafile:
        return readMetafile(*file);
    }
    return {};
}

} // namespace nuvarel
