#pragma once

#include "files/BmpBuilder.h"
#include "files/WriteFile.h"

#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

// Picture files for the window's tests: built by the shared BMP builder and written in place,
// as a capture program rewrites its frame.
namespace frames {

using nuvarel::test::BmpBuilder;

// A black 24-bit picture with one bright pixel.
inline std::vector<std::uint8_t> star(int width, int height, int starX, int starY, int brightness) {
    return BmpBuilder::rgb24(width, height,
                             [=](int x, int y) {
                                 return nuvarel::test::grey(x == starX && y == starY
                                                                ? std::uint8_t(brightness)
                                                                : std::uint8_t(0));
                             })
        .build();
}

// Replaces the file's content under the same name.
inline void write(const QString& path, const std::vector<std::uint8_t>& bytes) {
    nuvarel::test::writeFile(QFile::encodeName(path).toStdString(), bytes);
}

} // namespace frames
