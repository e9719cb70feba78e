// The laser settings panel: every change goes straight into the view's burn
// parameters, and most start a new burn file so that each file holds burns
// of one set-up.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "appsettings.h"
#include "dbclass.h"
#include "listentries.h"
#include "setupvalues.h"
#include "spotpatterns.h"

#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QLineEdit>
#include <QSqlQuery>
#include <QTextStream>

namespace {

// Where the aiming beam waits, off the image, until the mouse moves it.
constexpr double parkedBeam = -1700;

} // namespace

// Every settings slot below ends here, so each change of set-up asks for a new burn file numbered
// by the view's burnfilecount. The false flag sets these requests apart from the one
// on_ApplyBurn_clicked emits with true.
void ImageViewerWindow::restartBurnFile()
{
    emit setNewBurnFile(view->burnfilecount, false);
}

// The beam count is set to 1 before applyLaser, so exactly one beam is drawn in the given mode.
// The mode shows at once, but nothing lands on the image until the mouse moves. Callers pass 0, 3
// (micropulse) or 4 (micropulse 2).
void ImageViewerWindow::parkAimingBeam(int lasermode)
{
    view->removeAimingBeam();
    view->aimingbeamcount = 1;
    view->applyLaser(lasermode, parkedBeam, parkedBeam);
}

// Keeps view->radius and the Radius box in step with the chosen pattern. It runs after each
// pattern change and at the end of each layout, so it must follow any change to view->pattern or
// to the pattern group's visibility.
void ImageViewerWindow::applyRingRadius()
{
    // isRing reads view->pattern, so the pattern slot must store the new pattern id before calling
    // here.
    const bool ring = spotpatterns::isRing(view->pattern);
    // A lens change, or a stored radius of 0 or none, leaves the view at 0,
    // which would draw every ring on the aimed point; the box never goes
    // below its minimum.
    if (ring)
        view->radius = ui->SelectRadius->value();
    // The layouts that lock the set-up (2, 6, 8) or show no pattern list
    // offer no radius either.
    const int mode = view->viewmode;
    // Both conditions must hold for the box to show. For example, a ring pattern in viewmode 2
    // keeps the box hidden even though view->radius has still taken the box's value.
    const bool offered = mode != 2 && mode != 6 && mode != 8 && !ui->Spotpatterngroupbox->isHidden();
    ui->SelectRadiusGroupBox->setVisible(ring && offered);
}

// Refills one of four lists from the reference database, chosen by selectorname. An unknown name
// returns before any list is touched.
void ImageViewerWindow::setSelector(QString, QString selectorname)
{
    QComboBox *list = nullptr;
    const char *table = nullptr;
    QString placeholder;
    // The laser, lens and pattern placeholders carry data 0, so itemData(0).toInt() reads 0 for
    // them. The machine placeholder instead gets a null QVariant.
    QVariant placeholderData = 0;
    if (selectorname == QLatin1String("selectMachine")) {
        list = ui->selectMachine;
        table = "machines";
        placeholder = machinetext;
        placeholderData = QVariant();
    } else if (selectorname == QLatin1String("selectLaser")) {
        list = ui->SelectLaser;
        table = "lasers";
        placeholder = lasertext;
    } else if (selectorname == QLatin1String("selectLens")) {
        list = ui->SelectLens1;
        table = "lenses";
        placeholder = lenstext;
    } else if (selectorname == QLatin1String("selectSpotPattern1")) {
        list = ui->SelectSpotPattern1;
        table = "spotpatterns";
        placeholder = spotpatterntext;
    } else {
        return;
    }

    QString filter;
    // The track picks the flag column a row must have set to 1; for example, ROP keeps only rows
    // where rop = 1.
    if (DRROP == QLatin1String("ROP"))
        filter = QStringLiteral("rop");
    else if (DRROP == QLatin1String("DR"))
        filter = QStringLiteral("dr");
    else
        return; // no statement for another track: the list stays as it is
    // Entries are read from chinesetitle when the display language is China, and from title
    // otherwise.
    const QString column = displaylanguage == QLatin1String("China") ? QStringLiteral("chinesetitle")
                                                                       : QStringLiteral("title");
    // Only fixed names go into the statement: one of the four tables, two
    // title columns and two filters.
    QSqlQuery query(referencedb);
    // If prepare or exec fails, the function returns before clear(), so the list keeps its old
    // entries.
    if (!query.prepare(QStringLiteral("select %1,id from %2 where %3 = 1 order by id")
                           .arg(column, QLatin1String(table), filter))
        || !query.exec())
        return;

    // Clearing and refilling moves the current row; the list's change slot
    // runs for each move, as it would for a user's choice.
    list->clear();
    // Row 0 is always the placeholder after a refill, which keeps the change slots' "row 0 means
    // nothing chosen" rule true.
    list->insertItem(0, placeholder, placeholderData);
    // Column 1 (the id) is stored as string data; the change slots read it back with toInt().
    while (query.next())
        list->addItem(query.value(0).toString(), query.value(1).toString());
    // The bar is as wide as the window allows, not always as wide as every
    // list's longest entry.
    listentries::showWholeEntries(list);
}

// --- Change slots ------------------------------------------------------------------------

void ImageViewerWindow::on_SelectLaser_currentIndexChanged(QString)
{
    // The row, not the shown text, picks the laser. Its item data (the table id, 0 for the
    // placeholder) becomes view->laserid.
    const int row = ui->SelectLaser->currentIndex();
    view->laserid = ui->SelectLaser->itemData(row).toInt();
    // Lens and magnification are reset before the new laser's power calibration is loaded, so no
    // lens setting carries over from the previous laser.
    view->setROPLens(0);
    view->spotmag = 1.0;
    view->ropmagnification = 0;
    view->ropmagnification = dbc->getimagemag(1);
    view->loadPowerCalibration(view->laserid);
    // Row 3 turns micropulse 2 on through its click slot, which also locks the laser list and the
    // duration box. Any other row turns micropulse 2 off and undoes what that slot's checked
    // branch changed.
    if (row == 3) {
        on_micropulse2_clicked(true);
        ui->halvepowerbutton->show();
    } else {
        // The connection exists only around the emit, so this one signal reaches the view and no
        // lasting link is left behind.
        connect(this, &ImageViewerWindow::setmicropulse2, view, &VexGraphicView::setmicropulse2);
        emit setmicropulse2(false);
        disconnect(this, &ImageViewerWindow::setmicropulse2, view, &VexGraphicView::setmicropulse2);
        parkAimingBeam(0);
        ui->SelectSpotDuration->findChild<QLineEdit *>()->setReadOnly(false);
        ui->spotdurationlabel->setText(QStringLiteral("200"));
        ui->SelectLaser->setEnabled(true);
        ui->spotdurationlabel->hide();
        ui->SelectSpotDuration->show();
        ui->halvepowerbutton->hide();
    }
    // The placeholder laser puts lens, pattern and spacing back to their placeholders and disables
    // them. Setting each index runs that list's change slot whenever the row actually moves.
    if (row == 0) {
        for (QComboBox *list : {ui->SelectLens1, ui->SelectSpotPattern1, ui->SelectSpacing}) {
            list->setCurrentIndex(0);
            list->setEnabled(false);
        }
    }
    restartBurnFile();
}

// Any lens change clears pattern, spacing and radius in the view, so a set-up chosen for one lens
// never carries over to another.
void ImageViewerWindow::on_SelectLens1_currentIndexChanged(QString)
{
    const int row = ui->SelectLens1->currentIndex();
    // Null or negative item data reads as lens 0.
    const int lens = qMax(0, ui->SelectLens1->itemData(row).toInt());
    view->lensid = lens;
    view->pattern = 0;
    view->spacing = 0;
    view->radius = 0;
    // The placeholder row clears the mirrored state, locks the dependent lists and turns the laser
    // off, which returns the panel to standby.
    if (row == 0) {
        view->clearMirrored();
        view->spotmag = 1.0;
        view->ropmagnification = 0;
        ui->SelectSpotPattern1->setCurrentIndex(0);
        ui->SelectSpotPattern1->setEnabled(false);
        ui->SelectSpacing->setCurrentIndex(0);
        ui->SelectSpacing->setEnabled(false);
        on_LaserButton_clicked(false);
    } else if (lens == 13) {
        view->mirrored = 0;
        ui->SelectSpotPattern1->setEnabled(true);
        view->spotmag = 1.0;
        view->ropmagnification = dbc->getimagemag(13);
        ui->SelectSpotPattern1->setCurrentIndex(0);
        ui->SelectSpacing->setCurrentIndex(0);
        view->setROPLens(13);
    } else {
        ui->SelectSpotPattern1->setEnabled(true);
        view->spotmag = 1.0;
        view->ropmagnification = 0;
        // A chosen row whose id is 0 keeps magnification 0 instead of querying the database.
        if (lens != 0)
            view->ropmagnification = dbc->getimagemag(lens);
        ui->SelectSpotPattern1->setCurrentIndex(0);
        ui->SelectSpacing->setCurrentIndex(0);
        view->setROPLens(lens);
    }
    // This runs after spotmag and ropmagnification are set, so it sees the new lens values.
    setzoom();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectSpotPattern1_currentIndexChanged(QString)
{
    // Resetting spacing first runs the spacing slot when the row moves; view->spacing is then
    // forced to 0 anyway.
    const int row = ui->SelectSpotPattern1->currentIndex();
    ui->SelectSpacing->setCurrentIndex(0);
    // The pattern id comes from item data, the same value that isRing and previewLaser later read
    // from view->pattern.
    view->pattern = ui->SelectSpotPattern1->itemData(row).toInt();
    view->spacing = 0;
    view->removeAimingBeam();
    // With no pattern chosen, spacing is locked and the laser turned off, so no burn can go out
    // without a pattern.
    if (row == 0) {
        ui->SelectSpacing->setCurrentIndex(0);
        ui->SelectSpacing->setEnabled(false);
        ui->repetitionrateGroupBox->hide();
        if (calibrationmode)
            view->removeSelectedLasers();
        on_LaserButton_clicked(false);
    } else if (row == 8 && view->micropulse2) {
        ui->SelectSpacing->setCurrentIndex(1);
        ui->SelectSpacing->setEnabled(false);
        if (calibrationmode)
            view->removeSelectedLasers();
    } else {
        ui->SpacingGroupbox->show();
        if (calibrationmode)
            view->removeSelectedLasers();
        ui->SelectSpacing->setEnabled(true);
        // Pattern row 1 offers no spacing choice: spacing stays at the placeholder and is
        // disabled.
        if (row == 1) {
            ui->SelectSpacing->setCurrentIndex(0);
            ui->SelectSpacing->setEnabled(false);
        }
        ui->repetitionrateGroupBox->hide();
    }
    // Before the new burn file, so that its header names the radius.
    applyRingRadius();
    // The burn file is restarted after the radius is settled.
    restartBurnFile();
}

void ImageViewerWindow::on_SelectSpacing_currentIndexChanged(QString text)
{
    // The placeholder "Spacing" reads as 0.
    view->spacing = text.toDouble() * 0.5;
    // For example, the entry "2" gives view->spacing 1.0. The chosen row is stored alongside the
    // value.
    view->spacingindex = ui->SelectSpacing->currentIndex();
    view->removeAimingBeam();
    if (calibrationmode)
        view->removeSelectedLasers();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectSpotSize_currentIndexChanged(int) {}

void ImageViewerWindow::on_SelectSpotSize_currentIndexChanged(QString)
{
    // No entry (unset) reads as 0.
    const double size = setupvalues::shownSize(ui->SelectSpotSize);
    view->spotsize = size;
    // For example, a size of 200 with spotsizedivisor 2 gives a laserdiameter of 200 / 2 / 10 =
    // 10.
    view->laserdiameter = size / view->spotsizedivisor / 10;
    if (DRROP == QLatin1String("ROP")) {
        // In ROP, the suffix changes only when the size matches one of the two configured sizes;
        // any other size leaves the previous suffix text in place.
        if (size == appsettings::value("ropsmallspotsize").toInt())
            ui->SpotDiameterSuffix->setText(QLatin1Char('(') + dbc->getdisplaylabelbyid(694) + QLatin1Char(')'));
        else if (size == appsettings::value("roplargespotsize").toInt())
            ui->SpotDiameterSuffix->setText(QLatin1Char('(') + dbc->getdisplaylabelbyid(695) + QLatin1Char(')'));
    } else {
        // Outside ROP, the suffix is always the same database label, whatever the size.
        ui->SpotDiameterSuffix->setText(dbc->getdisplaylabelbyid(359));
    }
    view->removeAimingBeam();
    if (calibrationmode)
        view->removePreview();
    restartBurnFile();
}

// The spin boxes' slots take the value the box shows, after a choice that
// ends an unset box's unset state (which can move it into the range).
void ImageViewerWindow::on_SelectPower_valueChanged(int)
{
    if (setupvalues::takeChoice(ui->SelectPower))
        return;
    // This is read from the box, not from the signal's argument, so it is the value the box shows
    // after takeChoice.
    view->power = ui->SelectPower->value();
    view->removeAimingBeam();
    if (calibrationmode)
        view->removePreview();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectPower_editingFinished() {}

void ImageViewerWindow::on_SelectSpotDuration_valueChanged(int)
{
    if (setupvalues::takeChoice(ui->SelectSpotDuration))
        return;
    view->exposure = ui->SelectSpotDuration->value();
    view->removeAimingBeam();
    if (calibrationmode)
        view->removePreview();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectRadius_valueChanged(QString)
{
    if (setupvalues::takeChoice(ui->SelectRadius))
        return;
    view->radius = ui->SelectRadius->value();
    if (calibrationmode)
        view->removeSelectedLasers();
    qDebug() << "radius here on change of value - " << view->radius;
    restartBurnFile();
}

void ImageViewerWindow::on_Selectrepetitionrate_valueChanged(int)
{
    if (setupvalues::takeChoice(ui->Selectrepetitionrate))
        return;
    view->repetitionrate = ui->Selectrepetitionrate->value();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectNumBurns_valueChanged(int)
{
    if (setupvalues::takeChoice(ui->SelectNumBurns))
        return;
    // The tally reads the box directly, so it is current before the view's planned number is
    // stored.
    updateClickTally();
    view->numburnsplanned = ui->SelectNumBurns->value();
    restartBurnFile();
}

void ImageViewerWindow::on_SelectLaser_activated(QString) {}

void ImageViewerWindow::on_halvepowerbutton_clicked()
{
    // Integer halving: 25 becomes 12 and 1 becomes 0. The box clamps to its range, and the clamped
    // value is what goes into view->power.
    ui->SelectPower->setValue(ui->SelectPower->value() / 2);
    view->power = ui->SelectPower->value();
    qDebug() << "new laser power here - " << view->power;
    view->removeAimingBeam();
    if (calibrationmode)
        view->removePreview();
    restartBurnFile();
}

void ImageViewerWindow::on_micropulse_clicked(bool checked)
{
    // As in the laser slot, the signal reaches the view only for this one emit.
    connect(this, &ImageViewerWindow::setmicropulse, view, &VexGraphicView::setmicropulse);
    emit setmicropulse(checked);
    disconnect(this, &ImageViewerWindow::setmicropulse, view, &VexGraphicView::setmicropulse);
    // The beam is parked again in mode 3 when checked and mode 0 otherwise, so the aiming beam
    // shows the new mode.
    parkAimingBeam(checked ? 3 : 0);
}

void ImageViewerWindow::on_micropulse2_clicked(bool checked)
{
    connect(this, &ImageViewerWindow::setmicropulse2, view, &VexGraphicView::setmicropulse2);
    emit setmicropulse2(checked);
    disconnect(this, &ImageViewerWindow::setmicropulse2, view, &VexGraphicView::setmicropulse2);
    // Mode 4 is the micropulse 2 beam; unchecking returns the beam to mode 0.
    parkAimingBeam(checked ? 4 : 0);
    // This is the spin box's own line edit; making it read-only stops typing without disabling the
    // arrows.
    QLineEdit *exposureText = ui->SelectSpotDuration->findChild<QLineEdit *>();
    if (checked) {
        // Micropulse 2 fires at a fixed 200 ms.
        exposureText->setReadOnly(true);
        ui->SelectLaser->setEnabled(false);
        ui->spotdurationlabel->show();
        ui->spotdurationlabel->setText(QStringLiteral("200"));
        ui->SelectSpotDuration->hide();
    } else {
        exposureText->setReadOnly(false);
        ui->spotdurationlabel->setText(QStringLiteral("200"));
        ui->SelectLaser->setEnabled(true);
        ui->spotdurationlabel->hide();
        ui->SelectSpotDuration->show();
    }
}

void ImageViewerWindow::on_timepast_activated(int)
{
    // The chosen entry's text is passed as a number; text that is not a number gives 0.
    view->refreshPreviews(ui->timepast->currentText().toInt());
}

// --- Update slots that nothing connects -------------------------------------------------

void ImageViewerWindow::updateRepetition(double x)
{
    // int(x) truncates, so 9.8 becomes 9.
    ui->Selectrepetitionrate->setValue(int(x));
}

void ImageViewerWindow::updateSpacing(double x)
{
    // Here x is a row index, not a spacing value; setting it runs the spacing slot when the row
    // moves.
    ui->SelectSpacing->setCurrentIndex(int(x));
}

void ImageViewerWindow::updateLens(QString s)
{
    // The same number serves as both the list row and the view's lensid.
    ui->SelectLens1->setCurrentIndex(s.toInt());
    view->lensid = s.toInt();
}

void ImageViewerWindow::updatePower(double x)
{
    ui->SelectPower->setValue(int(x));
    view->power = x;
}

void ImageViewerWindow::updateDiameter(double x)
{
    // %g writes the shortest form, so 100.0 matches an entry "100" and 2.5 matches "2.5". With no
    // match, the list stays on its row while the view still takes x.
    const int row = ui->SelectSpotSize->findText(QString::asprintf("%g", x));
    if (row >= 0)
        ui->SelectSpotSize->setCurrentIndex(row);
    view->spotsize = x;
    view->laserdiameter = x / view->spotsizedivisor / 10;
}

void ImageViewerWindow::updatePattern(double x, QPointF point)
{
    ui->SelectSpotPattern1->setCurrentIndex(int(x));
    view->pattern = int(x);
    view->removeAimingBeam();
    view->removeSelectedLasers();
    // The pattern is previewed at the given point after earlier beams and selections are removed.
    view->previewLaser(0, point.x(), point.y(), view->pattern);
}

void ImageViewerWindow::setLensMagnification(int lensid)
{
    view->spotmag = 1.0;
    view->ropmagnification = 0;
    // Ids of 0 or below keep magnification 0 without a database call.
    if (lensid > 0)
        view->ropmagnification = dbc->getimagemag(lensid);
}

void ImageViewerWindow::loadLensList()
{
    const bool chinese = displaylanguage == QLatin1String("China");
    QFile file(chinese ? QStringLiteral(":/ReferenceFiles/KestaSystemFiles/LaserLensChinese.txt")
                       : QStringLiteral(":/ReferenceFiles/KestaSystemFiles/LaserLens.txt"));
    // A file that cannot be opened leaves the lens list as it was.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    // The Chinese list is decoded as UTF-16; the other file uses the stream's default codec.
    if (chinese)
        in.setCodec("UTF-16");
    ui->SelectLens1->clear();
    // Row 0 is the lens placeholder, which the lens slot treats as "no lens".
    ui->SelectLens1->insertItem(0, lenstext, QVariant());
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Blank lines are skipped, so list rows count only the non-empty lines.
        if (!line.isEmpty())
            ui->SelectLens1->addItem(line, QVariant());
    }
}
