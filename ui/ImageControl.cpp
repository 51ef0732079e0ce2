#include "ui/ImageControl.h"

#include "imaging/core/BitmapImage.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Rows converted at a time for a paint through QPainter: few enough to stay in the cache.
constexpr int BandRows = 32;

} // namespace

ImageControl::ImageControl(QWidget* parent, int left, int top, int width, int height)
    : QWidget(parent), surface_(width, height) {
    setGeometry(left, top, width, height);
    surface_.setChangeListener(
        [this](std::optional<nuvarel::PixelRect> changed) { surfaceChanged(changed); });
}

void ImageControl::surfaceChanged(std::optional<nuvarel::PixelRect> changed) {
    if (changed) {
        if (changed->isEmpty())
            return;
        // One growing rectangle per paint: a profile's 301 bars would otherwise make a
        // region of 301 pieces, and Qt pays for every piece it adds.
        changedSincePaint_ |= QRect(changed->left, changed->top, changed->right - changed->left,
                                    changed->bottom - changed->top);
        update(changedSincePaint_);
        return;
    }
    if (size() != QSize(surface_.width(), surface_.height()))
        resize(surface_.width(), surface_.height());
    // A bitmap that covers the control paints every pixel, so nothing beneath need be drawn.
    const nuvarel::Bitmap* bitmap = surface_.picture().bitmap();
    setAttribute(Qt::WA_OpaquePaintEvent, bitmap && !bitmap->isEmpty() &&
                                              bitmap->width() == surface_.width() &&
                                              bitmap->height() == surface_.height());
    update();
}

void ImageControl::paintEvent(QPaintEvent* event) {
    changedSincePaint_ = QRect();
    const nuvarel::Picture& picture = surface_.picture();
    switch (picture.kind()) {
    case nuvarel::Picture::Kind::Nothing:
        return;
    case nuvarel::Picture::Kind::Bitmap: {
        const nuvarel::Bitmap& bitmap = *picture.bitmap();
        if (bitmap.isEmpty())
            return;
        QPainter painter(this);
        if (bitmap.width() != width() || bitmap.height() != height()) {
            // Stretched to the control, which a loaded picture sizes to itself: not reached
            // while the two agree.
            painter.drawImage(rect(), nuvarel::toQImage(bitmap));
            return;
        }
        const QRegion region = event->region() & rect();
        const nuvarel::ScreenRows rows(bitmap);
        if (!paintIntoImage(painter, region, rows))
            paintInBands(painter, region, rows);
        return;
    }
    default:
        if (picture.rendering().isNull())
            return;
        QPainter painter(this);
        painter.drawImage(rect(), picture.rendering());
        return;
    }
}

// Where the paint goes to a 32-bit image 1:1 (the window's backing store, a grab), the rows
// are converted straight into it: one pass from the bitmap to the screen's memory. Anything
// else (another format, a scale, a clip of the painter's own, blending) goes through QPainter.
bool ImageControl::paintIntoImage(QPainter& painter, const QRegion& region,
                                  const nuvarel::ScreenRows& rows) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return false;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    const QImage::Format format = image->format();
    if ((format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
         format != QImage::Format_ARGB32_Premultiplied) ||
        !image->isDetached())
        return false;
    const QTransform& transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxTranslate || painter.hasClipping() ||
        painter.opacity() != 1.0 ||
        (painter.compositionMode() != QPainter::CompositionMode_SourceOver &&
         painter.compositionMode() != QPainter::CompositionMode_Source))
        return false;
    const int dx = int(transform.dx()), dy = int(transform.dy());
    if (dx != transform.dx() || dy != transform.dy())
        return false;

    QRegion target = region.translated(dx, dy) & image->rect();
    if (!engine->systemClip().isEmpty())
        target &= engine->systemClip();
    // Streamed rows in the order they lie in the bitmap's memory, which the processor
    // prefetches best: a bottom-up bitmap from its lowest row.
    const bool bottomUp = rows.streamsRows() &&
                          surface_.picture().bitmap()->rowOrder() == nuvarel::RowOrder::BottomUp;
    for (const QRect& r : target)
        for (int i = 0; i < r.height(); ++i) {
            const int y = bottomUp ? r.bottom() - i : r.top() + i;
            rows.convert(y - dy, r.left() - dx, r.width(),
                         reinterpret_cast<std::uint32_t*>(image->scanLine(y)) + r.left());
        }
    return true;
}

void ImageControl::paintInBands(QPainter& painter, const QRegion& region,
                                const nuvarel::ScreenRows& rows) {
    for (const QRect& r : region) {
        if (band_.width() < r.width())
            band_ = QImage(r.width(), BandRows, QImage::Format_RGB32);
        for (int top = r.top(); top <= r.bottom(); top += BandRows) {
            const int count = std::min(BandRows, r.bottom() + 1 - top);
            for (int i = 0; i < count; ++i)
                rows.convert(top + i, r.left(), r.width(),
                             reinterpret_cast<std::uint32_t*>(band_.scanLine(i)));
            painter.drawImage(QPoint(r.left(), top), band_, QRect(0, 0, r.width(), count));
        }
    }
}
