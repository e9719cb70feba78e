/*
 * Counts the spots that one shot of each pattern paints, and tells the ring patterns apart.
 */
#include "spotpatterns.h"

namespace spotpatterns {

int spotsPerShot(int pattern)
{
    // 20 / 2 + 1 = 11, with both ends of the half included.
    constexpr int halfRingSpots = spotsPerRing / 2 + 1;
    switch (pattern) {
    case singleSpot:
        return 1;
    case 2: case 3: case 4: case 5: case 6: case 7: case grid10:
        // A 10 x 10 grid gives 100.
        return pattern * pattern;
    case threeRings:
        return 3 * spotsPerRing;
    case halfRing:
        return halfRingSpots;
    case threeHalfRings:
        return 3 * halfRingSpots;
    default:
        return 0;
    }
}

bool isRing(int pattern)
{
    return pattern == threeRings || pattern == halfRing || pattern == threeHalfRings;
}

} // namespace spotpatterns
