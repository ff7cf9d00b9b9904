// Writes the application's picture as the PNG icons of the freedesktop.org
// icon theme, one per size:
//     vellowin-icons OUTPUT_FOLDER NAME
// gives OUTPUT_FOLDER/hicolor/<size>x<size>/apps/NAME.png. Meant for the
// offscreen platform; the build runs it for the install.

#include "gui/widgets/ApplicationIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: vellowin-icons OUTPUT_FOLDER NAME\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (const int size : { 16, 22, 24, 32, 48, 64, 128, 256 }) {
        const QString folder = QString("%1/hicolor/%2x%2/apps").arg(output).arg(size);
        const QString path = folder + "/" + name + ".png";
        if (!QDir().mkpath(folder) || !DrawApplicationPicture(size, size).save(path, "PNG")) {
            std::fprintf(stderr, "vellowin-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
