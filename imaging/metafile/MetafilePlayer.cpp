#include "imaging/metafile/MetafilePlayer.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <cmath>

namespace nuvarel::metafile {
namespace {

constexpr std::size_t MaxSavedContexts = 1024;
// Painting costs a point per pixel it may touch: up to 256 times the picture's area, and
// never more than 2^30 points, about a second of painting.
constexpr double OverdrawAllowance = 256;
constexpr double MaxPaintedPixels = double(1 << 30);
// Shapes that reach this far outside the picture come only from broken mappings; they are
// skipped rather than handed to the rasterizer.
constexpr double MaxReach = double(1 << 22);
constexpr double MaxTextPixels = 4096;
// The size of the default font (no font selected, or one of height 0), in picture pixels.
constexpr double DefaultTextPixels = 12;

// device = (logical - window origin) * viewport extent / window extent + viewport origin.
// The extents count only in the two scalable mapping modes (isotropic is taken as
// anisotropic); the fixed metric modes are taken as MM_TEXT.
QTransform logicalToDevice(const DeviceContext& dc) {
    double sx = 1;
    double sy = 1;
    const bool scalable = dc.mapMode == MmIsotropic || dc.mapMode == MmAnisotropic;
    if (scalable && dc.windowExtent.width() != 0 && dc.windowExtent.height() != 0) {
        sx = dc.viewportExtent.width() / dc.windowExtent.width();
        sy = dc.viewportExtent.height() / dc.windowExtent.height();
    }
    return QTransform(sx, 0, 0, sy, dc.viewportOrigin.x() - dc.windowOrigin.x() * sx,
                      dc.viewportOrigin.y() - dc.windowOrigin.y() * sy);
}

} // namespace

Player::Player(QSize size, const QTransform& deviceToImage, const DeviceContext& initial)
    : image_(size, QImage::Format_ARGB32_Premultiplied), deviceToImage_(deviceToImage),
      dc_(initial),
      budget_(std::min(OverdrawAllowance * size.width() * size.height(), MaxPaintedPixels)) {
    image_.fill(Qt::transparent);
    painter_.begin(&image_);
    mappingChanged();
}

QImage Player::finish() {
    painter_.end();
    return std::move(image_);
}

void Player::mappingChanged() {
    logicalToImage_ = logicalToDevice(dc_) * deviceToImage_;
    painter_.setWorldTransform(logicalToImage_);
}

void Player::save() {
    if (saved_.size() < MaxSavedContexts)
        saved_.push_back(dc_);
}

void Player::restore(std::int32_t which) {
    const auto depth = std::int64_t(saved_.size());
    const std::int64_t level = which < 0 ? depth + which + 1 : which;
    if (which == 0 || level < 1 || level > depth)
        return;
    dc_ = saved_[std::size_t(level - 1)];
    saved_.resize(std::size_t(level - 1));
    mappingChanged();
}

void Player::select(const GdiObject& object) {
    if (const auto* pen = std::get_if<QPen>(&object))
        dc_.pen = *pen;
    else if (const auto* brush = std::get_if<QBrush>(&object))
        dc_.brush = *brush;
    else if (const auto* font = std::get_if<LogicalFont>(&object))
        dc_.font = *font;
}

void Player::lineTo(QPointF point) {
    polyline(QPolygonF{dc_.position, point});
    dc_.position = point;
}

void Player::polylineTo(const QPolygonF& points) {
    if (points.isEmpty())
        return;
    polyline(QPolygonF{dc_.position} + points);
    dc_.position = points.last();
}

void Player::polyPolygon(const std::vector<QPolygonF>& shapes, bool closed) {
    if (!admit(shapes, closed))
        return;
    QPainterPath path;
    path.setFillRule(dc_.fillRule);
    for (const QPolygonF& shape : shapes) {
        if (shape.size() < 2)
            continue;
        path.addPolygon(shape);
        if (closed)
            path.closeSubpath();
    }
    if (path.isEmpty())
        return;
    painter_.setPen(dc_.pen);
    painter_.setBrush(closed ? dc_.brush : Qt::NoBrush);
    painter_.drawPath(path);
}

void Player::rectangle(const QRectF& box) {
    if (!admit({QPolygonF(box)}, true))
        return;
    painter_.setPen(dc_.pen);
    painter_.setBrush(dc_.brush);
    painter_.drawRect(box);
}

void Player::ellipse(const QRectF& box) {
    if (!admit({QPolygonF(box)}, true))
        return;
    painter_.setPen(dc_.pen);
    painter_.setBrush(dc_.brush);
    painter_.drawEllipse(box);
}

void Player::text(QPointF reference, const QString& text) {
    if (text.isEmpty() || !logicalToImage_.isInvertible())
        return;
    // Only the font's height follows the mapping; the text itself stays upright.
    const double scale = std::hypot(logicalToImage_.m12(), logicalToImage_.m22());
    const double pixels = dc_.font.height > 0 ? dc_.font.height * scale : DefaultTextPixels;
    if (!(pixels <= MaxTextPixels))
        return;
    QFont font = dc_.font.face;
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(text);

    // TA_* alignment: TA_RIGHT 2 and TA_CENTER 6 move the reference point to the text's
    // right or middle; TA_BOTTOM 8 and TA_BASELINE 24 to its bottom or baseline. The
    // default is its top left.
    QPointF baseline = logicalToImage_.map(reference);
    const std::uint32_t horizontal = dc_.textAlign & 6;
    const std::uint32_t vertical = dc_.textAlign & 24;
    if (horizontal == 2)
        baseline.rx() -= width;
    else if (horizontal == 6)
        baseline.rx() -= width / 2;
    if (vertical == 0)
        baseline.ry() += metrics.ascent();
    else if (vertical == 8)
        baseline.ry() -= metrics.descent();

    const QRectF box(baseline.x(), baseline.y() - metrics.ascent(), width, metrics.height());
    if (!withinReach(box) || !spend(clippedArea(box) + 1))
        return;
    painter_.save();
    painter_.resetTransform();
    painter_.setFont(font);
    painter_.setPen(dc_.textColor);
    painter_.drawText(baseline, text);
    painter_.restore();
}

bool Player::withinReach(const QRectF& bounds) {
    // Written so that a NaN fails too.
    return std::abs(bounds.left()) <= MaxReach && std::abs(bounds.right()) <= MaxReach &&
           std::abs(bounds.top()) <= MaxReach && std::abs(bounds.bottom()) <= MaxReach;
}

double Player::clippedArea(const QRectF& bounds) const {
    return (clampX(bounds.right()) - clampX(bounds.left())) *
           (clampY(bounds.bottom()) - clampY(bounds.top()));
}

double Player::penWidthOnImage() const {
    if (dc_.pen.style() == Qt::NoPen)
        return 0;
    if (dc_.pen.widthF() == 0)
        return 1;
    const double scale = std::sqrt(std::abs(logicalToImage_.determinant()));
    return std::min(dc_.pen.widthF() * scale, double(image_.width() + image_.height()));
}

bool Player::spend(double pixels) {
    budget_ -= pixels;
    return budget_ >= 0;
}

// Lets a shape be painted when its mapping is sane and the budget covers the pixels it
// may touch: its clipped bounds when filled, and along each edge the clipped run of the
// edge times the pen's width.
bool Player::admit(const std::vector<QPolygonF>& shapes, bool filled) {
    if (!logicalToImage_.isInvertible())
        return false;
    const double penWidth = penWidthOnImage();
    double cost = 1;
    for (const QPolygonF& shape : shapes) {
        const QPolygonF onImage = logicalToImage_.map(shape);
        const QRectF bounds = onImage.boundingRect();
        if (!withinReach(bounds))
            return false;
        if (filled && dc_.brush.style() != Qt::NoBrush)
            cost += clippedArea(bounds);
        for (qsizetype i = 1; i <= onImage.size(); ++i) {
            if (i == onImage.size() && !filled)
                break;
            const QPointF a = onImage[i - 1];
            const QPointF b = onImage[i % onImage.size()];
            const double run =
                std::abs(clampX(b.x()) - clampX(a.x())) + std::abs(clampY(b.y()) - clampY(a.y()));
            cost += (run + 1) * (penWidth + 1);
        }
    }
    return spend(cost);
}

} // namespace nuvarel::metafile
