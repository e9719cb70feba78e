// Older burn-document writers and action look-ups of the view. Nothing in
// the program calls them now; they stay usable and write only inside the
// user's working folder.
#include "VexGraphicView.h"

#include "annotationxml.h"
#include "burnfiles.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QXmlStreamWriter>

namespace {

// One path segment made of letters, digits, "_", "-" and ".", never "." or "..".
bool isPlainName(const QString &name)
{
    // The character class lets dots through, so "." and ".." are refused separately. "a..b"
    // passes, while "../x" fails because of the "/".
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_.-]{1,128}$"));
    return plain.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QString number(const QVariant &v)
{
    return annotationxml::formatNumber(v.toDouble());
}

// An element name and the item's data slot that holds its value.
struct ChildSlot
{
    const char *name;
    int slot;
};

// Scene picks burns by the type of data(0). Action picks items tagged "1". WithPreviews also picks
// items tagged "Preview". Only Action and WithPreviews write drawings.
enum class Layout { Scene, Action, WithPreviews };

// The whole document as one text; the caller writes it in one go.
QString laserDocument(const QList<QGraphicsItem *> &items, Layout layout)
{
    // Scene writes slots 1 to 10, then joins slots 11 and 14 into one "x,y" clickpoint. Action
    // drops slot 7 (conversionrate) and writes 11 and 14 as separate elements.
    static const ChildSlot sceneChildren[] = {
        {"currPattern", 1}, {"currLens", 2}, {"currSpacing", 3}, {"laserPower", 4}, {"currRadius", 5},
        {"currZoom", 6}, {"conversionrate", 7}, {"repetitionrate", 8}, {"imagedegree", 9}, {"opticdisc", 10}};
    static const ChildSlot actionChildren[] = {
        {"currPattern", 1}, {"currLens", 2}, {"currSpacing", 3}, {"laserPower", 4}, {"currRadius", 5},
        {"currZoom", 6}, {"repetitionrate", 8}, {"imagedegree", 9}, {"opticdisc", 10}, {"clickpointx", 11},
        {"numspots", 12}, {"laserDiameter", 13}, {"clickpointy", 14}};

    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("Laserproperties"));
    for (QGraphicsItem *item : items) {
        const QString tag = VexGraphicView::tagOf(item);
        bool burn = false;
        QString mode = tag;
        if (layout == Layout::Scene)
            burn = item->data(0).userType() == QMetaType::Int && !VexGraphicView::isAimingBeam(item);
        else
            burn = tag == QLatin1String("1") || (layout == Layout::WithPreviews && tag == QLatin1String("Preview"));
        // A preview is recorded with mode "1", the same as a fired burn.
        if (tag == QLatin1String("Preview"))
            mode = QStringLiteral("1");
        if (burn) {
            xml.writeStartElement(QStringLiteral("laser"));
            xml.writeTextElement(QStringLiteral("currlaserMode"), mode);
            if (layout == Layout::Scene) {
                for (const ChildSlot &c : sceneChildren)
                    xml.writeTextElement(QLatin1String(c.name), number(item->data(c.slot)));
                xml.writeTextElement(QStringLiteral("clickpoint"),
                                     number(item->data(11)) + QLatin1Char(',') + number(item->data(14)));
                xml.writeTextElement(QStringLiteral("numspots"), number(item->data(12)));
                xml.writeTextElement(QStringLiteral("laserDiameter"), number(item->data(13)));
            } else {
                for (const ChildSlot &c : actionChildren)
                    xml.writeTextElement(QLatin1String(c.name), number(item->data(c.slot)));
            }
            xml.writeEndElement();
        } else if (layout != Layout::Scene && tag == QLatin1String("FreeDrawItem")) {
            xml.writeStartElement(QStringLiteral("FreeDrawItem"));
            xml.writeTextElement(QStringLiteral("xposition"), number(item->data(1)));
            xml.writeTextElement(QStringLiteral("yposition"), number(item->data(2)));
            // Slot 4 means different things here: Action writes it as the opacity number, while
            // WithPreviews writes it as the fill colour and takes the opacity from the item
            // itself.
            if (layout == Layout::Action) {
                xml.writeTextElement(QStringLiteral("colour"), burnfiles::colourName(item->data(3)));
                xml.writeTextElement(QStringLiteral("opacity"), number(item->data(4)));
            } else {
                xml.writeTextElement(QStringLiteral("pencol"), burnfiles::colourName(item->data(3)));
                xml.writeTextElement(QStringLiteral("fillcol"), burnfiles::colourName(item->data(4)));
                xml.writeTextElement(QStringLiteral("opacity"), annotationxml::formatNumber(item->opacity()));
            }
            xml.writeEndElement();
        }
    }
    // No XML declaration is written. An empty item list gives the root element alone.
    xml.writeEndElement();
    return text;
}

// Truncates the file before writing and returns true only when every UTF-8 byte was written. A
// path outside the working folder leaves the file untouched.
bool writeWhole(const burnfiles::WorkingFolder &folder, const QString &path, const QString &text)
{
    if (!folder.isInside(path)) {
        qDebug() << "burn document refused: outside the working folder";
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size();
}

} // namespace

// Only name is checked. basepath is passed on as given to the working folder's ensureFolder.
void VexGraphicView::ensureFolder(QString basepath, QString name)
{
    if (!isPlainName(name))
        return;
    burnfiles::WorkingFolder(userFilePath).ensureFolder(basepath + QLatin1Char('/') + name);
}

// Walks the rows in actionid order and joins the annotations of the leading run of rows whose
// machine equals the first row's. It stops at the first row with another machine.
void VexGraphicView::firstActionOfAnnotation(QString annotation)
{
    QSqlQuery q(maindb);
    q.prepare(QStringLiteral("select machine, annotations from actions where annotationid=:annotationid order by actionid"));
    q.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!q.exec())
        return;
    QString joined;
    QVariant firstMachine;
    bool first = true;
    while (q.next()) {
        if (first) {
            firstMachine = q.value(0);
            first = false;
        } else if (q.value(0) != firstMachine) {
            break;
        }
        joined += q.value(1).toString();
    }
    Q_UNUSED(joined) // the caller that used it is gone
}

// True when the most recent action's machine differs from machineid; for example, a last machine
// of 2 with machineid 1 gives true. A failed query or an annotation with no actions gives false.
bool VexGraphicView::lastActionOfAnnotation(QString annotation, int machineid)
{
    QSqlQuery q(maindb);
    q.prepare(QStringLiteral("select machine from actions where annotationid=:annotationid order by actionid desc limit 1"));
    q.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!q.exec() || !q.next())
        return false;
    return q.value(0).toInt() != machineid;
}

void VexGraphicView::playLaserSound()
{
    // The program carries no sound files or audio module; the system bell stands in.
    QApplication::beep();
}

// Opening for ReadWrite creates the file if it is missing. The empty root pair is written over the
// start of the file, and the file is not truncated.
void VexGraphicView::resetLaserFile(QString name)
{
    const burnfiles::WorkingFolder folder(userFilePath);
    const QString user = folder.userFolder(userid);
    if (user.isEmpty() || !isPlainName(name))
        return;
    const QString path = user + QLatin1Char('/') + name;
    if (!folder.isInside(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Text))
        return;
    file.seek(0);
    file.write("<Laserproperties></Laserproperties>\n");
}

// Written as "savedLasers_<name>.txt" inside folderpath. writeWhole refuses any result that lies
// outside the working folder.
void VexGraphicView::writeLaserDocument(QString folderpath, QString name)
{
    if (!isPlainName(name))
        return;
    writeWhole(burnfiles::WorkingFolder(userFilePath),
               folderpath + QStringLiteral("/savedLasers_") + name + QStringLiteral(".txt"),
               laserDocument(scene->items(), Layout::Scene));
}

// actionid must be plain decimal, so "42" gives savedLasers_42.txt in the annotation folder, and
// any other value writes nothing.
void VexGraphicView::writeActionLaserDocument()
{
    const burnfiles::WorkingFolder folder(userFilePath);
    const QString annotationFolder = folder.annotationFolder(userid, annotationid);
    if (annotationFolder.isEmpty() || !burnfiles::isPlainDecimalId(actionid))
        return;
    writeWhole(folder, annotationFolder + QStringLiteral("/savedLasers_") + actionid + QStringLiteral(".txt"),
               laserDocument(scene->items(), Layout::Action));
}

// The path is used as given; the only check is writeWhole's working-folder test.
void VexGraphicView::writeLaserDocumentWithPreviews(QString path)
{
    writeWhole(burnfiles::WorkingFolder(userFilePath), path, laserDocument(scene->items(), Layout::WithPreviews));
}
