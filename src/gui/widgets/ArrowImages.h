#pragma once

#include <QIcon>

// The list's two 16 x 16 images, shared by the direction column and the
// sort indicator of the headers: image 0 is a black arrow pointing down,
// image 1 a black arrow pointing up.
class ArrowImages {
public:
    static constexpr int ArrowDown = 0;
    static constexpr int ArrowUp = 1;
    static constexpr int None = -1;
    static constexpr int Size = 16;

    ArrowImages();

    // A null icon for None or any index that is not an image.
    QIcon icon(int index) const;

private:
    QIcon down;
    QIcon up;
};
