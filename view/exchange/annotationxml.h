#pragma once

#include <QList>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QVector>

// The annotation XML of a treatment: one <laser> element per fired burn
// pattern, one <FreeDrawItem> per free drawing, inside a <Laserproperties>
// root. Elements carry no attributes, only child elements with numeric text,
// written without white space or line breaks between them.
namespace annotationxml {

// A number as printf's "%g" writes it in the C locale: at most six significant
// digits, shortest form, exponent notation for very small or large values
// (0.75 -> "0.75", 150.0 -> "150", 1000000.0 -> "1e+06").
QString formatNumber(double value);

// The laser set-up of one shot or drawing. The first sixteen fields follow
// the data slots 1 to 16 of a burn item; the rest are further view values
// that the elements carry.
struct LaserValues
{
    int pattern = 0;              // 1  spot pattern id
    int lensid = 0;               // 2  contact lens id
    double spacing = 0;           // 3  spacing value (the chosen spacing times 0.5)
    double power = 0;             // 4  laser power as set, in mW
    int radius = 0;               // 5  ring radius as set
    double zoom = 1.0;            // 6  view zoom when the shot was placed
    double conversionrate = 0;    // 7  pixels per micrometre
    double repetitionrate = 0;    // 8  repetition rate
    double imagedegree = 0;       // 9
    double opticdisc = 0;         // 10
    double x = 0;                 // 11 aimed point, scene coordinates
    double spotsperring = 20;     // 12
    double spotsize = 0;          // 13 spot size in micrometres
    double y = 0;                 // 14
    double spotmag = 1.0;         // 15 spot magnification
    double exposure = 0;          // 16 exposure in ms

    int laserid = 0;
    bool micropulse = false;
    bool micropulse2 = false;
    int micropulsevalue = 20;     // micropulse threshold
    double intensity = 0;         // burn intensity 0..255 (see burnIntensity)
};

// Burn intensity 0..255 from the power: the power range (shifted by the
// calibration) widened by 40 on each side maps linearly onto 0..255, the
// whole milliseconds of the exposure are added, and the result is clamped
// (fraction kept inside). With micropulse2 the power is first divided by the
// threshold. The burns on screen, the burn files and the default-range
// previews all take their intensity from here.
double burnIntensity(double power, bool micropulse2, int micropulsevalue, double rangestartvalue,
                     double rangeendvalue, double powercalibration, double exposure);

// One <laser> element; its laserPower is v.intensity, its click point (v.x, v.y).
QString laserElement(const LaserValues &v);

// One <FreeDrawItem> element; its laserPower is v.power itself, its click
// point (v.x, v.y). The stream lists every element of the shape path (type,
// x, y) in the drawing item's own coordinates.
QString freeDrawElement(const LaserValues &v, const QString &pencol, const QString &fillcol,
                        const QPainterPath &shape);

// "<Laserproperties>" + elements + "</Laserproperties>".
QString document(const QString &elements);

// Largest magnitude a stored number may have: positions, sizes, powers and
// counts of a real treatment are far below it, while values such as 1e300
// would overflow the conversions to pixels and integers.
const double maxMagnitude = 1e7;
// A finite number within maxMagnitude.
bool isSane(double value);
// Reads a decimal number; false for empty, malformed, infinite, NaN or
// out-of-bound text.
bool readNumber(const QString &text, double *value);

// Whether a value of the element of that name (a child of <laser> or
// <FreeDrawItem>, or of a drawing's <stream>) is one a treatment can write:
// sane, and for the values that size a burn's picture (spot size, spot
// magnification, spacing, ring radius) within what the laser panel sets,
// with room to spare. One rule for burn files on Save and for stored burns
// on reading, so that nothing is stored that could not be shown again.
bool valueInRange(const QString &element, double value);

// Why the elements of a burn file cannot be stored as they are (the empty
// text when they can): every top-level element must be a whole <laser> or
// <FreeDrawItem> that carries its keepme marker, nested no deeper than
// boundedinput::maxXmlDepth, and every number in it must read as a number
// within valueInRange.
QString checkElements(const QString &elements);

// --- Comparing -----------------------------------------------------------

// Each <laser> and <FreeDrawItem> child of a document's root in one plain
// form: names and values only, numbers in the "%g" form, so that a document
// holds the same burns as another whatever its spacing or number forms. ok is
// false when the document does not read.
QStringList elementForms(const QByteArray &document, bool *ok);
// Takes the first place where the forms of run stand one after another, in
// order, in held (a stored action keeps the elements of its burn file
// together) and none of them is taken yet, and marks it taken (taken has
// held's size): one stored action stands for one burn file at most. False
// when there is no such place.
bool claimRun(const QStringList &held, const QStringList &run, QVector<bool> *taken);

// --- Reading -------------------------------------------------------------

// A stored burn, in the order in which the view recreates it: exposure,
// laser mode, x, y, optic disc, pattern, lens, spot size, spot
// magnification, zoom, spacing, power, radius (the conversion rate is 0).
struct StoredBurn
{
    double exposure = 0;
    int lasermode = 1;            // 2 micropulse, 6 second micropulse, else 1
    double x = 0;
    double y = 0;
    double opticdisc = 0;
    double pattern = 0;
    double lens = 0;
    double spotsize = 0;
    double spotmag = 0;
    double zoom = 0;
    double spacing = 0;
    double power = 0;
    double radius = 0;
};

struct StoredDrawing
{
    QString pencol;
    QString fillcol;
    QPainterPath path;            // moves (type 0) and lines (type 1), winding fill
};

struct Entry
{
    enum Kind { Burn, Drawing, StartClicks, ZoomSliderText };
    Kind kind = Burn;
    StoredBurn burn;              // kind Burn
    StoredDrawing drawing;        // kind Drawing
    QString text;                 // kind StartClicks and ZoomSliderText
};

struct Parsed
{
    bool ok = false;
    int rejected = 0;             // elements left out for numbers out of range, and documents that did not parse
    int errorLine = 0;
    int errorColumn = 0;
    QString errorMessage;
    QList<Entry> entries;         // in document order
};

// Reads the direct children of the document element (whatever its name).
// A <laser> child that lacks a value keeps the one of the previous <laser>
// (0 in the first); pen and fill colour names carry over from one drawing to
// the next; every <stream> makes one drawing. A burn or drawing with a value
// outside valueInRange is left out (counted in rejected); a document nested
// deeper than boundedinput::maxXmlDepth does not parse.
Parsed parse(const QByteArray &text);
Parsed parse(const QString &text);
// Several documents read as one, each on its own: one that does not parse
// costs only its own elements (counted in rejected), and values carry over
// from one document to the next as within one. ok is true unless none parsed
// while some were given.
Parsed parse(const QStringList &documents);

} // namespace annotationxml
