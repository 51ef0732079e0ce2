#pragma once

#include "imaging/metafile/GdiObjects.h"
#include "imaging/metafile/MetafileDeviceContext.h"

#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace nuvarel::metafile {

// The device context drawn onto the picture, with the painting budget. Both record players
// drive it: they change its context and call its drawing operations in logical units.
class Player {
  public:
    Player(QSize size, const QTransform& deviceToImage, const DeviceContext& initial);

    QImage finish();

    DeviceContext& dc() { return dc_; }
    bool exhausted() const { return budget_ < 0; }

    // To be called after every change of the context's mapping.
    void mappingChanged();

    void save();
    // RestoreDC: a negative number counts back from the last save, a positive one counts
    // from the first; one that names no save is refused, as GDI refuses it.
    void restore(std::int32_t which);
    void select(const GdiObject& object);

    void moveTo(QPointF point) { dc_.position = point; }
    void lineTo(QPointF point);
    void polylineTo(const QPolygonF& points);
    void polyline(const QPolygonF& points) { polyPolygon({points}, false); }
    void polygon(const QPolygonF& points) { polyPolygon({points}, true); }
    void polyPolygon(const std::vector<QPolygonF>& shapes, bool closed);
    void rectangle(const QRectF& box);
    void ellipse(const QRectF& box);
    void text(QPointF reference, const QString& text);

  private:
    static bool withinReach(const QRectF& bounds);
    double clampX(double x) const { return std::clamp(x, 0.0, double(image_.width())); }
    double clampY(double y) const { return std::clamp(y, 0.0, double(image_.height())); }
    double clippedArea(const QRectF& bounds) const;
    double penWidthOnImage() const;
    bool spend(double pixels);
    bool admit(const std::vector<QPolygonF>& shapes, bool filled);

    QImage image_;
    QPainter painter_;
    QTransform deviceToImage_;
    QTransform logicalToImage_;
    DeviceContext dc_;
    std::vector<DeviceContext> saved_;
    double budget_;
};

} // namespace nuvarel::metafile
