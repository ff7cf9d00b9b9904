/*
 * Paints the application's picture with QPainter and packs it into an icon at several sizes. Each
 * layer gets a rectangle worked out as fractions of the picture, so the same code serves a
 * 16-pixel and a 256-pixel image. The background has to come first because the handset and the
 * sound wave are painted over it. The helpers share one painter, and each sets its own pen and
 * brush instead of relying on what the layer before it left there.
 */
#include "gui/widgets/ApplicationIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>

namespace {

void DrawBackground(QPainter& painter, const QRectF& area)
{
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    gradient.setColorAt(0.0, QColor(255, 214, 64));
    gradient.setColorAt(1.0, QColor(232, 150, 20));
    const qreal radius = std::min(area.width(), area.height()) * 0.2;
    // The border grows with the picture but stays at least one pixel wide: an area 255 wide gives
    // 255 / 48, about 5.3, while one 15 wide would give 0.3 and is raised to 1.
    painter.setPen(QPen(QColor(150, 90, 10), std::max<qreal>(1.0, area.width() / 48.0)));
    painter.setBrush(gradient);
    painter.drawRoundedRect(area, radius, radius);
}

void DrawSoundWave(QPainter& painter, const QRectF& area)
{
    // Bar heights of a short burst of speech, as fractions of the area.
    constexpr std::array<qreal, 9> heights { 0.25, 0.5, 0.8, 0.55, 1.0, 0.6, 0.85, 0.45, 0.3 };
    const qreal step = area.width() / heights.size();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 50, 0));
    for (size_t i = 0; i < heights.size(); ++i) {
        const qreal barHeight = area.height() * heights[i];
        // A bar fills the middle 60% of its step, with 20% free on either side. An area 72 wide
        // gives steps of 8 and bars 4.8 wide. Bars are centred vertically, so they grow up and
        // down alike.
        const QRectF bar(area.left() + i * step + step * 0.2, area.center().y() - barHeight / 2, step * 0.6, barHeight);
        painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
}

void DrawHandset(QPainter& painter, const QRectF& area)
{
    // A classic receiver: two ear pieces joined by a curved grip.
    QPainterPath grip;
    grip.moveTo(area.left() + area.width() * 0.12, area.top() + area.height() * 0.75);
    // The control points lie on the top edge, but the curve does not reach them: its highest point
    // is 0.1875 of the height below the edge. Half the pen's width is 0.14 of the height, so the
    // thick stroke still fits inside the area.
    grip.cubicTo(area.left() + area.width() * 0.25, area.top(), area.right() - area.width() * 0.25, area.top(),
        area.right() - area.width() * 0.12, area.top() + area.height() * 0.75);
    QPen pen(QColor(40, 40, 40), area.height() * 0.28, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // Without this the open curve would be filled with the gradient brush left by the background.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(grip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    const QSizeF piece(area.width() * 0.3, area.height() * 0.38);
    painter.drawRoundedRect(
        QRectF(QPointF(area.left(), area.bottom() - piece.height()), piece), piece.height() / 3, piece.height() / 3);
    painter.drawRoundedRect(QRectF(QPointF(area.right() - piece.width(), area.bottom() - piece.height()), piece),
        piece.height() / 3, piece.height() / 3);
}

} // namespace

QPixmap DrawApplicationPicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on the edge it draws, so the half-pixel inset keeps a one-pixel border
    // wholly inside the pixmap and on whole pixels.
    const QRectF area(0.5, 0.5, width - 1.0, height - 1.0);
    DrawBackground(painter, area);
    DrawHandset(painter, QRectF(area.left() + width * 0.14, area.top() + height * 0.1, width * 0.72, height * 0.4));
    DrawSoundWave(painter, QRectF(area.left() + width * 0.14, area.top() + height * 0.56, width * 0.72, height * 0.34));
    return picture;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    // Each size is painted afresh instead of being scaled from a larger one, so the minimum border
    // width takes effect in the small ones.
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 })
        icon.addPixmap(DrawApplicationPicture(size, size));
    return icon;
}
