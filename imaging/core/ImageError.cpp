#include "imaging/core/ImageError.h"

namespace nuvarel::messages {

std::string unknownExtension(const std::string& extensionAsTyped) {
    return "Unbekannte Bilddateierweiterung (." + extensionAsTyped + ")";
}

std::string cannotOpen(const std::string& fullPath, const std::string& systemText) {
    // The system's text loses trailing blanks, line breaks and full stops, so that the
    // error box's own full stop does not double it.
    std::string text = systemText;
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.'))
        text.pop_back();
    return "Datei " + fullPath + " kann nicht geöffnet werden. " + text;
}

std::string invalidBitmap() {
    return "Bitmap ist ungültig";
}

std::string streamReadError() {
    return "Stream-Lesefehler";
}

std::string systemError(int code, const std::string& systemText) {
    return "Systemfehler.  Code: " + std::to_string(code) + ".\r\n" + systemText;
}

// Code 8 is the system's "not enough memory" error.
std::string outOfMemory() {
    return systemError(8, "Not enough memory resources are available to process this command.");
}

std::string invalidIcon() {
    return "Ungültiges Symbol";
}

std::string invalidMetafile() {
    return "Metadatei ist ungültig";
}

std::string bitmapOnly() {
    return "Bild kann nur geändert werden, wenn es ein Bitmap enthält";
}

std::string notEnoughTimers() {
    return "Nicht genügend Timer verfügbar";
}

} // namespace nuvarel::messages
