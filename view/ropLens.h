#pragma once

#include "TranslucentRectItem.h"

class QImage;

// Translucent white rectangle that stands for the ROP contact lens.
class ropLens : public TranslucentRectItem
{
public:
    ropLens();
    ~ropLens() override;

    // Redraws the image onto itself through the ellipse inscribed in the
    // square (100, 100)-(299, 299); outside that ellipse nothing is touched.
    void drawImageInLens(QImage &image);

    // Width and height of the lens window for a fundus field of the given
    // diameter in pixels: 66 percent, rounded down to a multiple of 66.
    static int sizeForField(int fieldwidth);
};
