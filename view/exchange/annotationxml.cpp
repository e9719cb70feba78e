#include "annotationxml.h"

#include "boundedinput.h"

#include <QXmlStreamReader>

#include <cmath>
#include <cstdio>
#include <cstring>

#if __has_include(<charconv>)
#include <charconv>
#endif
#if defined(__cpp_lib_to_chars)
#define KESTA_HAVE_FLOAT_TO_CHARS 1
#else
#include <clocale>
#endif

namespace annotationxml {

QString formatNumber(double value)
{
    char buffer[64];
#ifdef KESTA_HAVE_FLOAT_TO_CHARS
    // to_chars never looks at the locale and rounds exactly as "%g" does.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
#else
    std::snprintf(buffer, sizeof buffer, "%g", value);
    // snprintf follows LC_NUMERIC, which the application takes from the
    // environment; the files always use the C decimal point.
    const char point = *std::localeconv()->decimal_point;
    for (char *c = buffer; *c; ++c) {
        if (*c == point)
            *c = '.';
    }
    return QString::fromLatin1(buffer);
#endif
}

double burnIntensity(double power, bool micropulse2, int micropulsevalue, double rangestartvalue,
                     double rangeendvalue, double powercalibration, double exposure)
{
    double p = power;
    // A threshold of 0 would divide by zero; the power is then taken as set.
    if (micropulse2 && micropulsevalue != 0)
        p = power / micropulsevalue;
    const double span = (rangeendvalue + powercalibration) - (rangestartvalue + powercalibration) + 80;
    if (span == 0)
        return 0;
    double v = (p + 40 - (rangestartvalue + powercalibration)) * 255 / span;
    v += std::trunc(exposure);
    if (!(v > 0)) // also catches NaN
        return 0;
    if (v >= 255)
        return 255;
    return v;
}

namespace {

void add(QString &out, const char *name, const QString &value)
{
    out += QLatin1Char('<');
    out += QLatin1String(name);
    out += QLatin1Char('>');
    out += value;
    out += QLatin1String("</");
    out += QLatin1String(name);
    out += QLatin1Char('>');
}

void add(QString &out, const char *name, double value)
{
    add(out, name, formatNumber(value));
}

void addInt(QString &out, const char *name, long long value)
{
    add(out, name, QString::number(value));
}

} // namespace

namespace {

// Colour names go into element text as they are; only the characters that
// would break the markup are escaped.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// The children a shot and a drawing share, in file order; a shot adds its
// micropulse switches, zoom and threshold, and stores its intensity as
// laserPower where a drawing stores the power itself.
void addShotValues(QString &out, const LaserValues &v, bool shot)
{
    addInt(out, "currLaser", v.laserid);
    if (shot) {
        addInt(out, "micropulse", v.micropulse ? 1 : 0);
        addInt(out, "micropulse2", v.micropulse2 ? 1 : 0);
    }
    addInt(out, "currPattern", v.pattern);
    addInt(out, "currLens", v.lensid);
    add(out, "currSpacing", v.spacing);
    add(out, "laserPower", shot ? v.intensity : v.power);
    addInt(out, "currRadius", v.radius);
    if (shot)
        add(out, "currZoom", v.zoom);
    addInt(out, "repetitionrate", 1);
    add(out, "imagedegree", v.imagedegree);
    add(out, "opticdisc", v.opticdisc);
    add(out, "clickpointx", v.x);
    addInt(out, "numspots", shot ? 1 : 0);
    add(out, "laserDiameter", v.spotsize);
    add(out, "clickpointy", v.y);
    add(out, "exposure", v.exposure);
    add(out, "spotMag", v.spotmag);
    if (shot)
        addInt(out, "micropulsethreshold", v.micropulsevalue);
    addInt(out, "keepme", 1);
}

} // namespace

QString laserElement(const LaserValues &v)
{
    QString out;
    out.reserve(640);
    out += QLatin1String("<laser>");
    addShotValues(out, v, true);
    out += QLatin1String("</laser>");
    return out;
}

QString freeDrawElement(const LaserValues &v, const QString &pencol, const QString &fillcol,
                        const QPainterPath &shape)
{
    QString out;
    out.reserve(512 + shape.elementCount() * 48);
    out += QLatin1String("<FreeDrawItem>");
    addShotValues(out, v, false);
    add(out, "pencol", escaped(pencol));
    add(out, "fillcol", escaped(fillcol));
    out += QLatin1String("<stream>");
    for (int i = 0; i < shape.elementCount(); ++i) {
        const QPainterPath::Element e = shape.elementAt(i);
        addInt(out, "type", int(e.type));
        add(out, "x", e.x);
        add(out, "y", e.y);
    }
    out += QLatin1String("</stream>");
    out += QLatin1String("</FreeDrawItem>");
    return out;
}

QString document(const QString &elements)
{
    return QLatin1String("<Laserproperties>") + elements + QLatin1String("</Laserproperties>");
}

bool isSane(double value)
{
    return std::isfinite(value) && std::fabs(value) <= maxMagnitude;
}

bool readNumber(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !isSane(v))
        return false;
    if (value)
        *value = v;
    return true;
}

bool valueInRange(const QString &element, double value)
{
    if (!isSane(value))
        return false;
    // These become the size of a burn's picture (spot size times
    // magnification and calibration, patterns spread by the spacing, rings by
    // the radius); a stored spot size of 1e7 would ask for terabytes.
    static const struct { const char *name; double low, high; } sizes[] = {
        {"laserDiameter", 0, 1000}, // micrometres; the panel offers 50 to 500
        {"spotMag", 0, 4},          // written as 0 or 1; no lens magnifies more than 3.2
        {"currSpacing", 0, 5},      // half the chosen spacing, which goes to 5
        {"currRadius", 0, 5000},    // micrometres; the radius box goes to 3000
    };
    for (const auto &r : sizes) {
        if (element == QLatin1String(r.name))
            return value >= r.low && value <= r.high;
    }
    return true;
}

QStringList elementForms(const QByteArray &text, bool *ok)
{
    QStringList forms;
    QXmlStreamReader xml(text);
    int depth = 0;
    QString form;
    QString leafText;
    bool kept = false; // the current top-level child is compared
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > boundedinput::maxXmlDepth) {
                *ok = false;
                return QStringList();
            }
            if (depth == 2) {
                kept = xml.name() == QLatin1String("laser") || xml.name() == QLatin1String("FreeDrawItem");
                form.clear();
            }
            if (kept && depth >= 2)
                form += QLatin1Char('<') + xml.name().toString() + QLatin1Char('>');
            leafText.clear();
            break;
        case QXmlStreamReader::Characters:
            if (kept && depth >= 3)
                leafText += xml.text();
            break;
        case QXmlStreamReader::EndElement: {
            if (kept && depth >= 3) {
                const QString value = leafText.trimmed();
                double v = 0;
                form += readNumber(value, &v) ? formatNumber(v) : value;
            }
            leafText.clear();
            if (kept && depth >= 2)
                form += QLatin1String("</") + xml.name().toString() + QLatin1Char('>');
            if (kept && depth == 2)
                forms << form;
            if (depth == 2)
                kept = false;
            --depth;
            break;
        }
        default:
            break;
        }
    }
    *ok = !xml.hasError();
    return *ok ? forms : QStringList();
}

bool claimRun(const QStringList &held, const QStringList &run, QVector<bool> *taken)
{
    if (run.isEmpty() || taken->size() != held.size())
        return false;
    for (int i = held.indexOf(run.first()); i >= 0 && i + run.size() <= held.size();
         i = held.indexOf(run.first(), i + 1)) {
        bool all = true;
        for (int k = 0; k < run.size() && all; ++k)
            all = !taken->at(i + k) && held.at(i + k) == run.at(k);
        if (all) {
            for (int k = 0; k < run.size(); ++k)
                (*taken)[i + k] = true;
            return true;
        }
    }
    return false;
}

QString checkElements(const QString &elements)
{
    QXmlStreamReader xml(document(elements));
    int depth = 0;
    int count = 0;
    bool kept = false;
    QString leaf;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // Stored as it is, it would not parse when read back.
            if (depth > boundedinput::maxXmlDepth)
                return QStringLiteral("elements nested deeper than %1 levels").arg(boundedinput::maxXmlDepth);
            if (depth == 2) {
                if (xml.name() != QLatin1String("laser") && xml.name() != QLatin1String("FreeDrawItem"))
                    return QStringLiteral("unknown element <%1>").arg(xml.name().toString());
                ++count;
                kept = false;
            }
            leaf = xml.name().toString();
            break;
        case QXmlStreamReader::Characters: {
            if (depth < 3 || xml.isWhitespace() || leaf == QLatin1String("pencol") || leaf == QLatin1String("fillcol"))
                break;
            double v = 0;
            if (!readNumber(xml.text().toString(), &v) || !valueInRange(leaf, v))
                return QStringLiteral("value of <%1> out of range").arg(leaf);
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == 3 && xml.name() == QLatin1String("keepme"))
                kept = true;
            if (depth == 2 && !kept)
                return QStringLiteral("element %1 without its keepme marker").arg(count);
            --depth;
            leaf.clear();
            break;
        default:
            break;
        }
    }
    if (xml.hasError())
        return QStringLiteral("elements not whole: %1").arg(xml.errorString());
    if (count == 0)
        return QStringLiteral("no element");
    return QString();
}

// --- Reading -------------------------------------------------------------

namespace {

// One pass over the document, element by element: no tree of it is built,
// so reading costs little beyond the entries it yields.
class Reader
{
public:
    template <typename Text>
    explicit Reader(const Text &text) : xml(text)
    {
        // Prefixed names are read as the names they are, as the stored
        // documents never declare namespaces.
        xml.setNamespaceProcessing(false);
    }

    // The next token; a start tag nested deeper than maxXmlDepth ends the
    // reading, as the document is then taken as damaged.
    QXmlStreamReader::TokenType next()
    {
        if (tooDeep || xml.atEnd())
            return QXmlStreamReader::Invalid;
        const QXmlStreamReader::TokenType t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            if (++depth > boundedinput::maxXmlDepth) {
                tooDeep = true;
                return QXmlStreamReader::Invalid;
            }
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
        }
        return t;
    }

    // Moves to the next child of the element at that level; false at its end
    // tag, or when the reading stops. The child must be read (text) or
    // skipped before the next call.
    bool nextChild(int level)
    {
        for (;;) {
            switch (next()) {
            case QXmlStreamReader::StartElement:
                if (depth == level + 1)
                    return true;
                break;
            case QXmlStreamReader::EndElement:
                if (depth < level)
                    return false;
                break;
            case QXmlStreamReader::Invalid:
                return false;
            default:
                break;
            }
        }
    }

    // The text of the element just started, with that of every element
    // inside it, up to its end tag. Character data of white space alone is
    // left out (a CDATA section keeps it), as the stored values were always
    // read.
    QString text()
    {
        const int level = depth;
        QString out;
        for (;;) {
            switch (next()) {
            case QXmlStreamReader::Characters:
                if (xml.isCDATA() || !whiteSpaceOnly(xml.text()))
                    out += xml.text();
                break;
            case QXmlStreamReader::EndElement:
                if (depth < level)
                    return out;
                break;
            case QXmlStreamReader::Invalid:
                return out;
            default:
                break;
            }
        }
    }

    // Reads past the element just started; nested elements still count
    // towards the depth bound.
    void skip()
    {
        const int level = depth;
        for (;;) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::Invalid || (t == QXmlStreamReader::EndElement && depth < level))
                return;
        }
    }

    QStringRef name() const { return xml.qualifiedName(); }

    static bool whiteSpaceOnly(const QStringRef &s)
    {
        for (const QChar c : s) {
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
                return false;
        }
        return true;
    }

    QXmlStreamReader xml;
    int depth = 0;
    bool tooDeep = false;
};

// Empty or malformed text gives 0; a number that a treatment cannot write
// (valueInRange, as Save checks it) marks its element as bad.
double number(const QString &element, const QString &text, bool &bad)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        return 0;
    if (!valueInRange(element, v)) {
        bad = true;
        return 0;
    }
    return v;
}

// Values of <laser> carry over to the next <laser> when a child is missing.
struct LaserState
{
    StoredBurn burn;
    double micropulse = 0, micropulse2 = 0;
};

// Where a child of <laser> of that name goes; null for one that is not read.
double *laserValue(LaserState &s, const QStringRef &n)
{
    StoredBurn &b = s.burn;
    if (n == QLatin1String("clickpointx")) return &b.x;
    if (n == QLatin1String("clickpointy")) return &b.y;
    if (n == QLatin1String("opticdisc")) return &b.opticdisc;
    if (n == QLatin1String("currPattern")) return &b.pattern;
    if (n == QLatin1String("laserDiameter")) return &b.spotsize;
    if (n == QLatin1String("spotMag")) return &b.spotmag;
    if (n == QLatin1String("currZoom")) return &b.zoom;
    if (n == QLatin1String("currSpacing")) return &b.spacing;
    if (n == QLatin1String("laserPower")) return &b.power;
    if (n == QLatin1String("currRadius")) return &b.radius;
    if (n == QLatin1String("currLens")) return &b.lens;
    if (n == QLatin1String("exposure")) return &b.exposure;
    if (n == QLatin1String("micropulse")) return &s.micropulse;
    if (n == QLatin1String("micropulse2")) return &s.micropulse2;
    return nullptr;
}

// Reads the <laser> element just started, to its end tag. False when a
// number of the element is out of range; the carried values then stay as
// they were.
bool readLaser(Reader &r, LaserState &state, StoredBurn *out)
{
    const int level = r.depth;
    LaserState s = state;
    bool bad = false;
    while (r.nextChild(level)) {
        double *value = laserValue(s, r.name());
        if (!value) {
            r.skip();
            continue;
        }
        const QString element = r.name().toString();
        *value = number(element, r.text(), bad);
    }
    if (bad)
        return false;
    StoredBurn &b = s.burn;
    b.lasermode = s.micropulse == 1 ? 2 : (s.micropulse2 == 1 ? 6 : 1);
    state = s;
    *out = b;
    return true;
}

// Reads the <stream> element just started, to its end tag.
bool readStream(Reader &r, QPainterPath *out)
{
    const int level = r.depth;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    int type = 0;
    double x = 0;
    bool bad = false;
    static const QString xName = QStringLiteral("x"), yName = QStringLiteral("y");
    while (r.nextChild(level)) {
        const QStringRef n = r.name();
        if (n == QLatin1String("type")) {
            type = r.text().toInt();
        } else if (n == QLatin1String("x")) {
            x = number(xName, r.text(), bad);
        } else if (n == QLatin1String("y")) {
            const double y = number(yName, r.text(), bad);
            if (type == 0)
                path.moveTo(x, y);
            else if (type == 1)
                path.lineTo(x, y);
        } else {
            r.skip();
        }
    }
    if (bad)
        return false;
    *out = path;
    return true;
}

// What carries over from one element to the next, also across documents.
struct CarryOver
{
    LaserState laser;
    QString pencol;
    QString fillcol;
};

// Reads the <FreeDrawItem> element just started: its colours carry over,
// and each of its streams is a drawing.
void readDrawings(Reader &r, CarryOver &carry, Parsed &result)
{
    const int level = r.depth;
    while (r.nextChild(level)) {
        const QStringRef n = r.name();
        if (n == QLatin1String("pencol")) {
            carry.pencol = r.text();
        } else if (n == QLatin1String("fillcol")) {
            carry.fillcol = r.text();
        } else if (n == QLatin1String("stream")) {
            Entry entry;
            entry.kind = Entry::Drawing;
            entry.drawing.pencol = carry.pencol;
            entry.drawing.fillcol = carry.fillcol;
            if (readStream(r, &entry.drawing.path))
                result.entries.append(entry);
            else
                ++result.rejected;
        } else {
            r.skip();
        }
    }
}

// Adds the document's entries to result. A document that does not parse
// adds nothing, neither entries nor rejections, and reports where it failed.
template <typename Text>
bool parseInto(const Text &text, Parsed &result, CarryOver &carry)
{
    const int entriesBefore = result.entries.size();
    const int rejectedBefore = result.rejected;
    Reader r(text);
    while (r.next() != QXmlStreamReader::Invalid) {
        // The direct children of the document element, whatever its name.
        if (!r.xml.isStartElement() || r.depth != 2)
            continue;
        const QStringRef n = r.name();
        if (n == QLatin1String("laser")) {
            Entry entry;
            entry.kind = Entry::Burn;
            if (readLaser(r, carry.laser, &entry.burn))
                result.entries.append(entry);
            else
                ++result.rejected;
        } else if (n == QLatin1String("FreeDrawItem")) {
            readDrawings(r, carry, result);
        } else if (n == QLatin1String("startclicks") || n == QLatin1String("zoomsliderText")) {
            Entry entry;
            entry.kind = n == QLatin1String("startclicks") ? Entry::StartClicks : Entry::ZoomSliderText;
            entry.text = r.text();
            result.entries.append(entry);
        } else {
            r.skip();
        }
    }
    if (!r.tooDeep && !r.xml.hasError())
        return true;

    result.entries.erase(result.entries.begin() + entriesBefore, result.entries.end());
    result.rejected = rejectedBefore;
    if (r.tooDeep) {
        result.errorLine = 0;
        result.errorColumn = 0;
        result.errorMessage = QStringLiteral("elements nested deeper than %1 levels").arg(boundedinput::maxXmlDepth);
    } else {
        result.errorLine = int(r.xml.lineNumber());
        // A cut-off document reports the column after its last character.
        result.errorColumn = int(r.xml.columnNumber())
                             + (r.xml.error() == QXmlStreamReader::PrematureEndOfDocumentError ? 1 : 0);
        result.errorMessage = r.xml.errorString();
    }
    return false;
}

template <typename Text>
Parsed parseText(const Text &text)
{
    Parsed result;
    CarryOver carry;
    result.ok = parseInto(text, result, carry);
    if (!result.ok)
        result.entries.clear();
    return result;
}

} // namespace

Parsed parse(const QByteArray &text)
{
    return parseText(text);
}

Parsed parse(const QString &text)
{
    return parseText(text);
}

Parsed parse(const QStringList &documents)
{
    Parsed result;
    CarryOver carry;
    int parsed = 0;
    for (const QString &text : documents) {
        const CarryOver kept = carry;
        if (parseInto(text, result, carry)) {
            ++parsed;
        } else {
            // Nor does it pass on values.
            carry = kept;
            ++result.rejected;
        }
    }
    result.ok = parsed > 0 || documents.isEmpty();
    return result;
}

} // namespace annotationxml
