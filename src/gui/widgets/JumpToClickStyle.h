#pragma once

#include <QProxyStyle>

class QSlider;

// A click on a position bar puts the thumb where the user clicked, instead
// of moving it one page towards the click.
class JumpToClickStyle : public QProxyStyle {
    Q_OBJECT

public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

    // Gives the slider the style; the slider owns it.
    static void Apply(QSlider* slider);
};
