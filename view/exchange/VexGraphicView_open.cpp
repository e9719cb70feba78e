// Opening an image from the local databases, and reloading a saved action
// of the open annotation: the meta data half of the loading chain.
#include "VexGraphicView.h"
#include "appsettings.h"

#include "burnfiles.h"
#include "dbclass.h"
#include "windowquestions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMessageBox>
#include <QStringList>

namespace {

// Reads the display language from the settings at each call; readRadeduvAction takes an empty
// result as the English case.
QString displayLanguage()
{
    return appsettings::text("displaylanguage");
}

// Decimal reading as the stored texts are written; anything else is 0.
int toInt(const QString &text)
{
    // For example "42" gives 42 and "x7" gives 0, so a malformed id reaches the database look-ups
    // as 0.
    return text.toInt(nullptr, 10);
}

double toDouble(const QString &text)
{
    // Text that does not parse gives 0.0, the same value a missing range entry gets.
    return text.toDouble();
}

// The ids of a paramlist or key become file names and statement values.
bool plainIds(const QStringList &fields)
{
    // Only fields 0 to 2 (the image, action and annotation ids) are checked; callers check the
    // field count first, so at() stays in range.
    for (int i = 0; i < 3; ++i)
        if (!burnfiles::isPlainDecimalId(fields.at(i)))
            return false;
    return true;
}

} // namespace

// Each entry pairs a screen element name with a display label id; one id may serve two names, as
// 381 does.
const QVector<VexGraphicView::RadeduvLabel> &VexGraphicView::radeduvLabels()
{
    // In the order the treatment window receives them.
    static const QVector<RadeduvLabel> labels = {
        {"filtersText", 368},        {"redfreeText", 369},      {"colourText", 372},
        {"greenText", 370},          {"showgridText", 373},     {"opacityText", 371},
        {"brightnessText", 374},     {"balanceText", 375},      {"zoominText", 376},
        {"zoomoutText", 377},        {"okText", 379},           {"cancelText", 83},
        {"originalsizeText", 380},   {"fittowindowText", 381},  {"vaText", 382},
        {"enternotesText", 391},     {"numburnsText", 390},     {"powerText", 337},
        {"spotdiameterText", 332},   {"exposureText", 334},     {"toolsText", 383},
        {"dragimageText", 384},      {"penText", 385},          {"laseronText", 386},
        {"laseroffText", 387},       {"markascompletedText", 471}, {"saveText", 84},
        {"mwText", 360},             {"micronsText", 359},      {"msText", 361},
        {"machineText", 328},        {"laserText", 329},        {"lensText", 330},
        {"spotpatternText", 331},    {"spacingText", 333},      {"savedText", 396},
        {"snapshotText", 397},       {"applylaserText", 411},   {"standbyText", 412},
        {"readyText", 413},          {"counterText", 414},      {"loadallburnsText", 438},
        {"zoomText", 441},           {"zoomsliderText", 443},   {"clickFitToWindow", 381},
    };
    return labels;
}

// Sends every label in table order, looked up by id at each call, and inserts two computed texts:
// the micropulse text after the first label and the annotation's burn count after the counter
// label.
void VexGraphicView::sendRadeduvLabels(bool withMicropulse, const QString &annotation)
{
    const QVector<RadeduvLabel> &labels = radeduvLabels();
    // Index 40 of the table is counterText, so reordering the table moves where startclicks is
    // sent.
    const int lastBeforeCount = 40; // "counterText"
    for (int i = 0; i < labels.size(); ++i) {
        const RadeduvLabel &label = labels.at(i);
        emit updateElementByName(QLatin1String(label.key), db->getdisplaylabelbyid(label.labelid));
        if (i == 0 && withMicropulse) {
            // Built from label 420, the ms unit of the current display language and label 697, in
            // the form "<420> (200<ms> <697> 5%)".
            const QString text = db->getdisplaylabelbyid(420) + QStringLiteral(" (200")
                                 + dbclass::getmsunit(displayLanguage()) + QLatin1Char(' ')
                                 + db->getdisplaylabelbyid(697) + QStringLiteral(" 5%)");
            emit updateElementByName(QStringLiteral("micropulse2"), text);
        }
        if (i == lastBeforeCount)
            emit updateElementByName(QStringLiteral("startclicks"), QString::number(db->getburncount(annotation)));
    }
}

void VexGraphicView::sendRadeduvVa(int image)
{
    // The Snellen and LogMAR values are sent as the image record stores them, without parsing.
    emit updateElementByName(QStringLiteral("va"), db->getdisplaylabelbyid(382) + QStringLiteral(" - Snellen:")
                                                        + db->getimagevalue(image, QStringLiteral("va"))
                                                        + QStringLiteral("      LogMAR:")
                                                        + db->getimagevalue(image, QStringLiteral("valog")));
}

void VexGraphicView::readRadeduvRanges(int image)
{
    // Positions 0 to 2 are the laser range points, 3 the machine baseline, 4 to 6 the exposure
    // range and 7 to 9 the values at the three laser points.
    const QStringList ranges = db->getimageranges(image).split(QLatin1Char(','));
    // A list shorter than ten entries leaves the missing members at 0; for example "10,20,30" sets
    // the laser range start, mid and end to 10, 20 and 30 and every other member to 0.
    auto at = [&](int i) { return i < ranges.size() ? toDouble(ranges.at(i)) : 0.0; };
    machinebaseline = at(3);
    laserrangestart = at(0);
    laserstartrangevalue = at(7);
    laserrangemid = at(1);
    lasermidrangevalue = at(8);
    laserrangeend = at(2);
    laserendrangevalue = at(9);
    exposurerangestart = at(4);
    exposurerangemid = at(5);
    exposurerangeend = at(6);
}

void VexGraphicView::readRadeduvGeometry(int image)
{
    foveax = toDouble(db->getimagevalue(image, QStringLiteral("foveax")));
    foveay = toDouble(db->getimagevalue(image, QStringLiteral("foveay")));
    discx = toDouble(db->getimagevalue(image, QStringLiteral("discx")));
    discy = toDouble(db->getimagevalue(image, QStringLiteral("discy")));
    discdiameter = toDouble(db->getimagevalue(image, QStringLiteral("discdiameter")));
    foveadiameter = toDouble(db->getimagevalue(image, QStringLiteral("foveadiameter")));
    // The disc is taken as round: its width and height both take the stored diameter.
    discwidth = discdiameter;
    discheight = discdiameter;
    calibrationlength = toDouble(db->getimagevalue(image, QStringLiteral("calibrationlength")));
    // Derived from the diameter alone: a diameter of 300 gives 0.2, and a missing diameter gives
    // 0.
    conversionrate = discdiameter / 1500;
}

// Returns the per-action texts but also fills members (title, owner, user, ranges, exambase,
// screendetails, displayname) that the callers emit afterwards, so it must run before those emits.
VexGraphicView::RadeduvAction VexGraphicView::readRadeduvAction(int image, int action, int annotation)
{
    RadeduvAction a;
    a.timetaken = db->getactionvalue(action, QStringLiteral("timetaken"));
    db->getactionvalue(action, QStringLiteral("actionlocked")); // no local lock rule
    imagetitle = db->getimagevalue(image, QStringLiteral("imagename"));
    displayname = db->getuservalue(QStringLiteral("displayname"));
    actionowner = db->getactionvalue(action, QStringLiteral("actionuserid"));
    userid = db->getuservalue(QStringLiteral("userid"));
    a.completed = db->getactionvalue(action, QStringLiteral("completed"));

    readRadeduvRanges(image);
    a.opticdisc = db->getimagevalue(image, QStringLiteral("opticdisc"));
    a.imagedegree = db->getimagevalue(image, QStringLiteral("imagedegree"));
    exambase = db->getactionvalue(action, QStringLiteral("exambase"));
    if (exambase.isEmpty())
        exambase = QStringLiteral("0");

    // View mode 5 reads neither powers nor history, so ids and titles stay empty and actionlist
    // later becomes a lone "|".
    if (viewmodetext != QLatin1String("5")) {
        a.ids = db->getactionpowers(annotation);
        a.titles = db->getactionhistory(annotation);
    }

    // Mode 7 overrides the language choice; otherwise an empty display language gives the English
    // owner prefix and any other language the second prefix.
    if (viewmodetext == QLatin1String("7"))
        screendetails = QStringLiteral("Calibration Mode");
    else if (displayLanguage().isEmpty())
        screendetails = QStringLiteral("Owner: ") + db->getdisplayname();
    else
        screendetails = QStringLiteral("\u200B\u8BA1\u5212\u4F5C\u8005: ") + db->getdisplayname();
    // displayname ends as the database's display name, replacing the user value read above; this
    // is the value the callers emit.
    displayname = db->getdisplayname();
    return a;
}

// The interface mode is emitted before the action list, and the image geometry is read into the
// members before updateActions is emitted.
void VexGraphicView::sendRadeduvActions(int image, const RadeduvAction &a)
{
    emit updateElementByName(QStringLiteral("TimeTaken"), a.timetaken);
    emit updateElementByName(QStringLiteral("completed"), a.completed);
    emit setInterface(toInt(viewmodetext));
    // Ids and titles are joined by one bar: ids "X" and titles "Y" give "X|Y".
    actionlist = a.ids + QLatin1Char('|') + a.titles;
    readRadeduvGeometry(image);
    emit updateActions(actionlist);
}

void VexGraphicView::refuseRadeduvKey(const QString &what, bool opening)
{
    qDebug() << "refused" << (opening ? "paramlist" : "action key") << what;
    // While opening, the refusal goes out as the load-problem signal; while reloading, a warning
    // box is shown on this view.
    if (opening) {
        // Nothing of the image is shown; the treatment window closes with the message.
        emit notifyLoadProblem(says(QStringLiteral("This image cannot be opened: its record is incomplete (%1). "
                                                   "Please notify the Administrator."),
                                    QStringLiteral("无法打开此图像：其记录不完整（%1）。请通知管理员。"))
                                   .arg(what));
    } else {
        // The open image and its unsaved burns stay as they are.
        windowquestions::tell(this, QMessageBox::Warning, says(QStringLiteral("Load action"), QStringLiteral("载入操作")),
                              says(QStringLiteral("This action cannot be loaded: its record is incomplete (%1)."),
                                   QStringLiteral("无法载入此操作：其记录不完整（%1）。"))
                                  .arg(what));
    }
}

// The count is checked before the ids so plainIds never reads past the list; for example
// "12_34_56" with 6 needed is refused as "3 of 6 fields".
bool VexGraphicView::acceptRadeduvKey(const QStringList &fields, int needed, bool opening)
{
    if (fields.size() < needed) {
        refuseRadeduvKey(QStringLiteral("%1 of %2 fields").arg(fields.size()).arg(needed), opening);
        return false;
    }
    if (!plainIds(fields)) {
        refuseRadeduvKey(QStringLiteral("ids are not plain numbers"), opening);
        return false;
    }
    return true;
}

void VexGraphicView::openWorkingDatabase(int type)
{
    windowtype = type;
    // Type 2 opens the demo connection and any other value the main one, so a non-numeric type
    // field, read as 0, opens main.
    const QString name = type == 2 ? QStringLiteral("democonnection") : QStringLiteral("main");
    maindb = dbclass::openConnection(name, "failed to open main database");
}

// The paramlist holds the image, action and annotation ids in fields 0 to 2, the view mode in
// field 3 and the database type in field 8, joined by underscores; at least nine fields are
// required.
void VexGraphicView::loadRadeduvMetaData(QString paramlist, QString path)
{
    const QStringList fields = paramlist.split(QLatin1Char('_'));
    if (!acceptRadeduvKey(fields, 9, true))
        return;

    // Opened from the installation: saved into it, whatever the setting says.
    isonline = 0;
    // The ids are kept as their text, while the look-ups below use their integer readings.
    imagepath = path;
    annotationid = fields.at(2);
    actionid = fields.at(1);
    imageid = fields.at(0);
    // setViewmode runs before readRadeduvAction and sendRadeduvActions, which use viewmodetext.
    setViewmode(fields.at(3));
    // The connection is opened before databasesAnswer is asked and before any db look-up; when it
    // does not answer, nothing is sent.
    openWorkingDatabase(toInt(fields.at(8)));
    if (!databasesAnswer(true))
        return;

    const int image = toInt(fields.at(0));
    const int action = toInt(fields.at(1));
    const int annotation = toInt(fields.at(2));
    // Any non-zero value from the database counts as ignoring calibration.
    ignorecalibration = db->getignorecalibration(image) != 0;
    planid = toInt(db->getannotationvalue(annotation, QStringLiteral("planid")));

    // Only the opening passes true, which adds the micropulse text.
    sendRadeduvLabels(true, fields.at(2));

    micropulsevalue = toInt(db->getimagevalue(image, QStringLiteral("micropulsethreshold")));
    emit updateElementByName(QStringLiteral("micropulsevalue"), QString::number(micropulsevalue));

    const RadeduvAction a = readRadeduvAction(image, action, annotation);
    emit updateElementByName(QStringLiteral("displaynamelabel"), displayname);
    // Ignoring calibration blanks the title, degree, optic disc and acuity, and shows label 357 in
    // place of the screen details.
    if (!ignorecalibration) {
        emit updateElementByName(QStringLiteral("imagetitlelabel"), imagetitle);
        emit updateElementByName(QStringLiteral("screendetailslabel"), screendetails);
        emit updateElementByName(QStringLiteral("imagedegreelabel"), a.imagedegree);
        emit updateElementByName(QStringLiteral("opticdisclabel"), a.opticdisc);
        sendRadeduvVa(image);
    } else {
        emit updateElementByName(QStringLiteral("imagetitlelabel"), QString());
        emit updateElementByName(QStringLiteral("screendetailslabel"), db->getdisplaylabelbyid(357));
        emit updateElementByName(QStringLiteral("imagedegreelabel"), QString());
        emit updateElementByName(QStringLiteral("opticdisclabel"), QString());
        emit updateElementByName(QStringLiteral("va"), QString());
    }
    sendRadeduvActions(image, a);

    // The image is loaded last, after every label and action text has been sent.
    loadRadeduvImage(imagepath);
}

// Reuses the opening's connection: it opens no database, leaves isonline and ignorecalibration
// unchanged, and needs six fields, the sixth naming the action whose preferences are sent.
void VexGraphicView::reloadRadeduvMetaData(QString key)
{
    const QStringList fields = key.split(QLatin1Char('_'));
    // The short-circuit means databasesAnswer is not asked for a refused key.
    if (!acceptRadeduvKey(fields, 6, false) || !databasesAnswer(false))
        return;
    qDebug() << "paramlist here 1320 - " << key;

    annotationid = fields.at(2);
    actionid = fields.at(1);
    imageid = fields.at(0);
    setViewmode(fields.at(3));

    const int image = toInt(fields.at(0));
    const int action = toInt(fields.at(1));
    const int annotation = toInt(fields.at(2));
    planid = toInt(db->getannotationvalue(annotation, QStringLiteral("planid")));

    sendRadeduvLabels(false, fields.at(2));

    // Here acuity and all labels are sent without the ignorecalibration check the opening makes.
    sendRadeduvVa(image);
    const RadeduvAction a = readRadeduvAction(image, action, annotation);
    emit updateElementByName(QStringLiteral("displaynamelabel"), displayname);
    emit updateElementByName(QStringLiteral("imagetitlelabel"), imagetitle);
    emit updateElementByName(QStringLiteral("screendetailslabel"), screendetails);
    emit updateElementByName(QStringLiteral("opticdisclabel"), a.opticdisc);
    emit updateElementByName(QStringLiteral("imagedegreelabel"), a.imagedegree);
    sendRadeduvActions(image, a);

    // Burns made since the opening are still on screen and in their burn
    // files: the reload keeps both for the next Save.
    sendRadeduvPreferences(actionKey(fields.at(5)), false);
}
