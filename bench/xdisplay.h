// An X server for the benchmarks that measure what the trainee meets (a
// window on X, not offscreen).
#pragma once

#include <sys/types.h>

namespace bench {

// Uses the display DISPLAY names; without one, starts a private Xvfb (it
// picks a free display number) and sets DISPLAY to it for as long as this
// object lives.
class XDisplay
{
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    // False when there is no display and Xvfb could not be started.
    bool ok() const { return usable; }

private:
    pid_t xvfb = 0;
    bool usable = false;
};

} // namespace bench
