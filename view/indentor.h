#pragma once

#include "TranslucentRectItem.h"

// Translucent white rectangle that stands for a scleral indentor.
class indentor : public TranslucentRectItem
{
public:
    indentor();
    ~indentor() override;
};
