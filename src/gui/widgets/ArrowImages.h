#pragma once

#include <QIcon>

// The list's 16 x 16 images, shared by the direction column and the sort
// indicator of the headers: image 0 is a black arrow pointing down, image 1
// a black arrow pointing up; the direction column also shows image 2, three
// dots for a conference call, and image 3, a double arrow for a call that
// was neither incoming nor outgoing (an internal call).
class ArrowImages {
public:
    static constexpr int ArrowDown = 0;
    static constexpr int ArrowUp = 1;
    static constexpr int Conference = 2;
    static constexpr int OtherDirection = 3;
    static constexpr int None = -1;
    static constexpr int Size = 16;

    ArrowImages();

    // A null icon for None or any index that is not an image.
    QIcon icon(int index) const;

private:
    QIcon down;
    QIcon up;
    QIcon conference;
    QIcon otherDirection;
};
