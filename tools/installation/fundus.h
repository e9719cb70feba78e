#pragma once

#include <QImage>
#include <QPointF>
#include <QVector>

// Synthetic fundus photographs. One FundusModel is one eye: its vessel tree
// and lesions are laid out once, in retina coordinates measured in disc
// diameters (DD) with the disc centre at the origin, +x temporal and +y
// superior, so that all photographs of that eye agree with each other.
namespace installation {

enum class Eye { Right, Left };

// What the eye shows. Counts are numbers of lesions over the whole retina.
struct FundusFindings
{
    double cupDisc = 0.3;
    int microaneurysms = 0;
    int dotBlotHaemorrhages = 0;
    int flameHaemorrhages = 0;
    int hardExudateClusters = 0;
    bool circinateExudates = false; // exudate ring near the fovea (macular oedema)
    int cottonWoolSpots = 0;
    bool venousBeading = false;
    int irma = 0;
    bool nvd = false;
    int nve = 0;
    bool preretinalHaemorrhage = false;
    bool laserScars = false;
    // Retinopathy of prematurity: an infant eye whose vessels stop at a ridge.
    bool rop = false;
    double ridgeRadius = 0;  // DD from the disc, nasal side; further temporally
    int ropStage = 0;        // 1 demarcation line, 2 ridge, 3 extraretinal proliferation
    bool plusDisease = false;
};

struct FundusView
{
    QPointF centre;        // retina point at the image centre, DD
    double fieldDiameter;  // diameter of the circular field, as a fraction of the image height
    double ddPerField;     // disc diameters across the field diameter
    bool angiogram = false; // fluorescein angiogram frame instead of a colour photograph
};

struct FundusPicture
{
    QImage image;           // RGB32, pure black outside the field circle
    QPointF discCentre;     // image pixels (may lie outside the image)
    QPointF foveaCentre;
    double discDiameter = 0; // pixels
    bool discVisible = false;
    bool foveaVisible = false;
    int fieldDiameter = 0;  // pixels
};

class FundusModel
{
public:
    FundusModel(quint32 seed, Eye eye, const FundusFindings &findings);

    FundusPicture render(const FundusView &view, const QSize &size) const;

    static QPointF foveaPosition(); // DD, the same for every eye

    // The field circle's diameter in pixels for a picture of that size.
    static int fieldDiameterPixels(const FundusView &view, const QSize &size);
    // Where a retina point (DD) lands in a picture of this view and size.
    QPointF imagePoint(const FundusView &view, const QSize &size, const QPointF &retina) const;
    // Distance (DD) from a retina point to the nearest vessel at least
    // minWidth (DD) wide.
    double vesselClearance(const QPointF &retina, double minWidth) const;
    // The ridge's distance from the disc in the direction of a retina point.
    double ridgeDistance(const QPointF &direction) const;

    struct Vessel
    {
        QVector<QPointF> points;
        QVector<float> widths; // DD
        bool artery = false;
    };
    struct Lesion
    {
        enum Kind { Microaneurysm, DotHaemorrhage, BlotHaemorrhage, FlameHaemorrhage, HardExudate, CottonWool, LaserScar,
                    Neovascular, Fibrosis, PreretinalHaemorrhage } kind;
        QPointF at;     // DD
        double size;    // DD
        double angle;   // degrees, for elongated lesions
        quint32 seed;
    };

private:
    // The ridge's distance from the disc at the angle th (radians) seen from it.
    double ridgeAt(double th) const;

    Eye m_eye;
    FundusFindings m_findings;
    quint32 m_seed;
    QVector<Vessel> m_vessels;
    QVector<Vessel> m_newVessels; // fine fronds of NVD/NVE/IRMA, drawn above the retina
    QVector<Lesion> m_lesions;
};

} // namespace installation
