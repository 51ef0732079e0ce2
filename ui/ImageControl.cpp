#include "ui/ImageControl.h"

#include "imaging/core/BitmapImage.h"

#include <QPainter>

ImageControl::ImageControl(QWidget* parent, int left, int top, int width, int height)
    : QWidget(parent), surface_(width, height) {
    setGeometry(left, top, width, height);
    surface_.setChangeListener([this] { surfaceChanged(); });
}

void ImageControl::surfaceChanged() {
    // The picture is converted for display only when the control is painted next.
    stale_ = true;
    if (size() != QSize(surface_.width(), surface_.height()))
        resize(surface_.width(), surface_.height());
    update();
}

void ImageControl::paintEvent(QPaintEvent* event) {
    const nuvarel::Picture& picture = surface_.picture();
    if (stale_) {
        switch (picture.kind()) {
        case nuvarel::Picture::Kind::Nothing:
            shown_ = QImage();
            break;
        case nuvarel::Picture::Kind::Bitmap:
            shown_ = nuvarel::toQImage(*picture.bitmap());
            break;
        default:
            shown_ = picture.rendering();
            break;
        }
        stale_ = false;
    }
    if (shown_.isNull())
        return;
    QPainter painter(this);
    // Stretched to the control, which a loaded picture sizes to itself: in effect 1:1.
    painter.drawImage(rect(), shown_);
    Q_UNUSED(event);
}
