/*
 * Copies the base font, so attributes other than family and size survive.
 */
#include "gui/widgets/DesignFont.h"

QFont DesignFont(const QFont& base, const QString& family)
{
    QFont font(base);
    font.setFamilies(QStringList { family, base.family() });
    font.setPointSize(8);
    return font;
}
