#pragma once

#include <QObject>

class VexGraphicView;

namespace testsupport {

// Stands in for the treatment window around a VexGraphicView: reacts to the
// view's signals the way the window does, through direct connections, so the
// view sees the window's answer before it goes on.
class ViewWindowDouble : public QObject
{
    Q_OBJECT
public:
    explicit ViewWindowDouble(VexGraphicView *v);
    // What the window does before it shows a new aiming beam itself.
    void placeAimingBeam();

public slots:
    void setLaserInterface(int ison);

protected:
    VexGraphicView *view;
};

} // namespace testsupport
