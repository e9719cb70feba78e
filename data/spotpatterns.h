#pragma once

// Spot patterns by their id in the reference list (spotpatterns.id, the
// number the view draws by and burn files record), and the number of spots
// one shot of each paints. Every count of spots fired -- the treatment
// window's counter, a saved action's numclicks and a treatment's total --
// comes from spotsPerShot, so that all of them agree with what is drawn.
namespace spotpatterns {

constexpr int singleSpot = 1;
constexpr int threeRings = 8;
constexpr int halfRing = 9;
constexpr int grid10 = 10;
constexpr int threeHalfRings = 16;

// Every ring placement puts 20 spots on a full circle; a half ring takes
// both ends of its half, so it has 11.
constexpr int spotsPerRing = 20;

// The most any pattern paints (the 10 x 10 grid).
constexpr int maxSpotsPerShot = 100;

// 1 for a single spot; n x n for the grids 2 to 7 and 10; 60 for three
// rings; 11 for a half ring; 33 for three half rings; 0 for any other
// number (no pattern, or one the view does not draw).
int spotsPerShot(int pattern);

// Three rings, a half ring or three half rings: patterns drawn around a
// radius.
bool isRing(int pattern);

} // namespace spotpatterns
