#pragma once

#include <QImage>
#include <QWidget>
#include <cstddef>

class QPainter;

// A small trend plot of the focus read-out: drawn into a picture of its own whenever its
// points change, so that painting only copies it. A click starts a new trend. The plots
// share one layout, so the HFD and the Bahtinov strip read alike.
class PlotStrip : public QWidget {
    Q_OBJECT
  signals:
    void clicked();

  protected:
    PlotStrip(QWidget* parent, const QString& name, const QString& toolTip);

    // Draws the plot anew onto white paper of the strip's size and shows it.
    void redraw();
    // The strip's plot on `painter`, frame included.
    virtual void draw(QPainter& painter) = 0;

    // Inside the frame, with room for the ring around the best point.
    QRect plotArea() const;
    // Where point i of `count` stands across the plot: a young trend spreads out over the
    // strip until it has MinSlots points, then the points close up.
    static int columnOf(const QRect& plot, std::size_t i, std::size_t count);

    static const QColor Frame;    // an ordinary trend's frame
    static const QColor Line;     // joins the points
    static const QColor BestMark; // rings the best

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QImage image_;
};
