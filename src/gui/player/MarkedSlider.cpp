/*
 * Draws marks over an ordinary slider and turns a left click near one into a jump to its exact
 * value. Painting and clicking both place a mark through xOfValue, so a mark is hit where it is
 * drawn; other clicks go on to QSlider.
 */
#include "gui/player/MarkedSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <cstdlib>

MarkedSlider::MarkedSlider(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent)
{
}

void MarkedSlider::setMarks(QList<int> values)
{
    markValues = std::move(values);
    update();
}

int MarkedSlider::xOfValue(int value) const
{
    // The handle's centre starts half a handle inside the groove. With a groove of 200 at 0 and a
    // handle of 10 the span is 190, so the middle value lands at 5 + 95 = 100.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    return groove.left() + handle.width() / 2
        + QStyle::sliderPositionFromValue(minimum(), maximum(), value, std::max(span, 0), option.upsideDown);
}

void MarkedSlider::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (markValues.isEmpty() || maximum() <= minimum())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 120, 0));
    for (const int value : markValues) {
        const int x = xOfValue(value);
        const QPoint triangle[] = {{x - kMarkHalfWidth, 0}, {x + kMarkHalfWidth, 0}, {x, kMarkHalfWidth + 2}};
        painter.drawPolygon(triangle, 3);
        painter.drawRect(x, 0, 1, height());
    }
}

void MarkedSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const int x = event->position().toPoint().x();
        for (const int value : markValues) {
            // Where marks overlap, the first in list order wins.
            if (std::abs(xOfValue(value) - x) <= kMarkHalfWidth) {
                setValue(value);
                Q_EMIT markClicked(value);
                event->accept();
                return;
            }
        }
    }
    QSlider::mousePressEvent(event);
}
