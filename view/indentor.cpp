/*
 * Defines the indentor's default constructor and destructor; it adds nothing to
 * TranslucentRectItem.
 */
#include "indentor.h"

indentor::indentor() = default;

indentor::~indentor() = default;
