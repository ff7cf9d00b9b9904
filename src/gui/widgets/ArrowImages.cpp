#include "gui/widgets/ArrowImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap DrawArrow(bool pointingDown)
{
    constexpr int size = ArrowImages::Size;
    QPixmap image(size, size);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);

    // A shaft and a head, drawn pointing up and mirrored for down.
    if (pointingDown) {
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
    return image;
}

} // namespace

ArrowImages::ArrowImages()
    : down(DrawArrow(true))
    , up(DrawArrow(false))
{
}

QIcon ArrowImages::icon(int index) const
{
    switch (index) {
    case ArrowDown:
        return down;
    case ArrowUp:
        return up;
    default:
        return {};
    }
}
