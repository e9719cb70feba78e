#pragma once

#include "TranslucentRectItem.h"

// Translucent white bar that stands for the slit-lamp beam over the image.
class slitLamp : public TranslucentRectItem
{
public:
    slitLamp();
    ~slitLamp() override;
};
