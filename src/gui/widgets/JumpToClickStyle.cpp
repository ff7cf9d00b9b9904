/*
 * Overrides a single style hint, the mouse buttons that set a slider's position directly, and
 * passes the others on.
 */
#include "gui/widgets/JumpToClickStyle.h"

#include <QSlider>

int JumpToClickStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const
{
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
        return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void JumpToClickStyle::Apply(QSlider* slider)
{
    auto* style = new JumpToClickStyle;
    // QWidget::setStyle takes no ownership, so the parent is what deletes the style.
    style->setParent(slider);
    slider->setStyle(style);
}
