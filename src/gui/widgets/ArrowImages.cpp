/*
 * Paints the four list images once, when an ArrowImages is constructed, and then hands them out by
 * index. DrawIcon prepares the canvas, and each shape is a callback that adds its outline in the
 * coordinates of a 16 x 16 square. Since the images are pixmaps, Qt requires a QGuiApplication to
 * exist before an ArrowImages is made.
 */
#include "gui/widgets/ArrowImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// A transparent icon filled in black by draw.
template <typename Draw> QPixmap DrawIcon(Draw draw)
{
    QPixmap image(ArrowImages::Size, ArrowImages::Size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // With no outline the shapes cover exactly their coordinates; a pen would make them thicker.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    draw(painter);
    return image;
}

QPixmap DrawArrow(bool pointingDown)
{
    return DrawIcon([pointingDown](QPainter& painter) {
        constexpr int size = ArrowImages::Size;
        // A shaft and a head, drawn pointing up and mirrored for down.
        if (pointingDown) {
            // The painter applies the latest transformation to a point first, so y becomes 16 - y
            // and the tip moves from 1.5 to 14.5. With the two calls swapped the arrow would land
            // above the image.
            painter.translate(0, size);
            painter.scale(1, -1);
        }
        QPainterPath arrow;
        arrow.moveTo(8.0, 1.5); // tip
        arrow.lineTo(14.0, 8.0);
        arrow.lineTo(10.0, 8.0);
        arrow.lineTo(10.0, 14.5);
        arrow.lineTo(6.0, 14.5);
        arrow.lineTo(6.0, 8.0);
        arrow.lineTo(2.0, 8.0);
        arrow.closeSubpath();
        painter.drawPath(arrow);
    });
}

QPixmap DrawConference()
{
    return DrawIcon([](QPainter& painter) {
        // Three heads: the parties of the call.
        for (const QPointF centre : { QPointF(3.5, 10.0), QPointF(8.0, 5.0), QPointF(12.5, 10.0) })
            painter.drawEllipse(centre, 2.5, 2.5);
    });
}

QPixmap DrawOtherDirection()
{
    return DrawIcon([](QPainter& painter) {
        // A shaft with a head at each end, left and right.
        QPainterPath arrow;
        // The outline mirrors itself about x = 8 and y = 8, so a moved point needs its
        // counterparts moved too.
        arrow.moveTo(1.0, 8.0);
        arrow.lineTo(5.5, 3.5);
        arrow.lineTo(5.5, 6.5);
        arrow.lineTo(10.5, 6.5);
        arrow.lineTo(10.5, 3.5);
        arrow.lineTo(15.0, 8.0);
        arrow.lineTo(10.5, 12.5);
        arrow.lineTo(10.5, 9.5);
        arrow.lineTo(5.5, 9.5);
        arrow.lineTo(5.5, 12.5);
        arrow.closeSubpath();
        painter.drawPath(arrow);
    });
}

} // namespace

ArrowImages::ArrowImages()
    : down(DrawArrow(true))
    , up(DrawArrow(false))
    , conference(DrawConference())
    , otherDirection(DrawOtherDirection())
{
}

QIcon ArrowImages::icon(int index) const
{
    switch (index) {
    case ArrowDown:
        return down;
    case ArrowUp:
        return up;
    case Conference:
        return conference;
    case OtherDirection:
        return otherDirection;
    default:
        return {};
    }
}
