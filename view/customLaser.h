#pragma once

#include <QByteArray>
#include <QColor>
#include <QGraphicsItem>
#include <QString>

#include <functional>

// One laser shot drawn over the fundus: the aiming beam, a planned pattern, a
// fired burn or a burn recreated from storage. It draws the whole spot pattern
// in its own coordinates from (0, 0); the view places, tags and owns it.
class customLaser : public QGraphicsItem
{
public:
    customLaser();
    ~customLaser() override;

    // The pattern's rectangle and every spot painted outside it (ring
    // patterns with a small radius, the ends of half rings), so that the
    // whole of what is painted is also repainted and erased.
    QRectF boundingRect() const override;
    // The pattern's own rectangle from (0, 0): its centre is the aimed point.
    QRectF patternRect() const;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // Called from the destructor, so that a holder of the item learns when
    // it is gone (an empty handler is not called).
    void setDestroyedHandler(std::function<void()> handler) { destroyedHandler = std::move(handler); }
    // Called after a change that alters what is painted (see ItemWatch).
    void setChangedHandler(std::function<void()> handler) { changedHandler = std::move(handler); }

    void setLaserMode(int mode) { lasermode = mode; }
    void setPattern(int p) { pattern = p; }
    // "Spacing", "Diameter", "Power", "Radius", "NumSpots", "Lens",
    // "repetitionRate", "imagedegree" or "opticdisc"; other names are ignored.
    void setValue(const QString &name, double value);

    void setValues(int a, int b, int c, int d);
    void setColour(const QColor &c) { colour = c; }
    // Keeps the first three comma-separated numbers of the text.
    void setValuesFromList(const QString &list);
    void emptyHelper(int, int, int, int) {}

    // The area the pattern's rectangle and its spots cover (the bounding
    // rectangle).
    QRectF paintedRect() const;

    // Bytes equal for two items exactly when they paint the same.
    QByteArray appearance() const;

    int laserMode() const { return lasermode; }
    int patternNumber() const { return pattern; }
    int diameter() const { return spotdiameter; }
    double spacingFraction() const { return spacing; }
    double powerValue() const { return power; }
    double ringRadius() const { return radius; }
    double numSpots() const { return numspots; }
    int repetitionCount() const { return repetitions; }
    int lensId() const { return lens; }
    double imageDegree() const { return imagedegree; }
    double opticDisc() const { return opticdisc; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    // Calls spot(x, y) with the top-left corner of every spot of the pattern.
    void forEachSpot(const std::function<void(double, double)> &spot) const;

    std::function<void()> destroyedHandler;
    std::function<void()> changedHandler;
    int lasermode = 0;
    int pattern = 0;
    int spotdiameter = 0;
    double spacing = 0;
    double power = 0;
    double radius = 0;
    double numspots = 20;
    int repetitions = 0;
    int lens = 0;
    double imagedegree = 0;
    double opticdisc = 0;
    QColor colour;
    int values[4] = {0, 0, 0, 0};
    double listvalues[3] = {0, 0, 0};
};
