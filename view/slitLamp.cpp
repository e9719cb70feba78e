/*
 * Defines the slit-lamp item's default constructor and destructor; it adds nothing to
 * TranslucentRectItem.
 */
#include "slitLamp.h"

slitLamp::slitLamp() = default;

slitLamp::~slitLamp() = default;
