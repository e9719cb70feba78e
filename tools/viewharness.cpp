// view-harness: the image view alone, with a small panel in place of the
// treatment window, to try aiming, firing, drawing, markers and the ROP lens
// on the images of an installation, to watch the burn files being written,
// and to open, treat and save a plan or treatment image as the treatment
// window does.
//
// usage: view-harness <installation folder> [--rop] [--image ID] [--demo]
//        view-harness <installation folder> (--plan ID | --treatment ID) --image N [--demo]
//   --rop        the ROP track (lens view) instead of DR
//   --image      without --plan or --treatment: open this image id directly
//                (no stored burns, nothing saved)
//   --plan, --treatment with --image N: open image N (1 to 7) of that plan or
//                treatment through the local loader, by the paramlist the
//                plan page builds; Save and Finish write actions rows
//   --demo       direct: fire a few patterns, draw a line and (ROP track)
//                show the lens; record: fire two shots, raise the power,
//                fire once more and Save (the image then opens again)
//   --online     with --plan or --treatment: open the image from the server
//                that the deployment file names (maproot, trusting its
//                cafile), e.g. kesta-standin; Save posts the burn files to it
#include "BurnUpload.h"
#include "VexGraphicView.h"
#include "appsettings.h"
#include "burnfiles.h"
#include "customLaser.h"
#include "dbclass.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

QSqlDatabase reference()
{
    return QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
}

// Rows (id, title) of a lookup table of the reference database.
QList<QPair<int, QString>> lookup(const QString &table)
{
    QList<QPair<int, QString>> rows;
    QSqlQuery q(reference());
    // The table name is one of the program's own, never user input.
    if (q.exec(QStringLiteral("select id, title from %1 order by id").arg(table)))
        while (q.next())
            rows.append({q.value(0).toInt(), q.value(1).toString()});
    return rows;
}

// The images of the installation: id and file name (from the case screens).
QList<QPair<int, QString>> imageFiles()
{
    QList<QPair<int, QString>> rows;
    QSqlQuery q(reference());
    QString sql;
    for (int k = 1; k <= 7; ++k) {
        if (k > 1)
            sql += QStringLiteral(" union ");
        sql += QStringLiteral("select im%1id, im%1href from screens where im%1id > 0").arg(k);
    }
    if (q.exec(sql + QStringLiteral(" order by 1")))
        while (q.next())
            rows.append({q.value(0).toInt(), q.value(1).toString()});
    return rows;
}

// The plan and treatment images of the track, as the plan page offers them:
// a title and a record key "P_<plan>_<number>_0" or "T_<plan>_<number>_<treatment>".
QList<QPair<QString, QString>> records(dbclass &db, const QString &track)
{
    QList<QPair<QString, QString>> rows;
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    q.prepare(QStringLiteral("select p.planid, 0 from treatmentplans p where p.DRROP = :track union all "
                             "select t.planid, t.treatmentid from treatments t join treatmentplans p "
                             "on p.planid = t.planid where p.DRROP = :track2 order by 2, 1"));
    q.bindValue(QStringLiteral(":track"), track);
    q.bindValue(QStringLiteral(":track2"), track);
    QList<QPair<int, int>> owners;
    if (q.exec())
        while (q.next())
            owners.append({q.value(0).toInt(), q.value(1).toInt()});
    for (const auto &o : owners) {
        for (int n = 1; n <= 7; ++n) {
            if (db.getimageidofplan(o.first, n) <= 0)
                continue;
            const bool treatment = o.second > 0;
            const QString title = treatment ? QStringLiteral("Treatment %1 (plan %2), image %3").arg(o.second).arg(o.first).arg(n)
                                            : QStringLiteral("Plan %1, image %2").arg(o.first).arg(n);
            rows.append({title, QStringLiteral("%1_%2_%3_%4")
                                    .arg(QLatin1String(treatment ? "T" : "P"))
                                    .arg(o.first)
                                    .arg(n)
                                    .arg(o.second)});
        }
    }
    return rows;
}

} // namespace

// Stands in for the treatment window: holds the view, answers its signals and
// drives it the way the window's laser panel does.
class HarnessWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HarnessWindow(bool rop)
    {
        qApp->setProperty("DRROP", rop ? QStringLiteral("ROP") : QStringLiteral("DR"));
        setWindowTitle(rop ? QStringLiteral("KESTA image view harness (ROP)") : QStringLiteral("KESTA image view harness (DR)"));
        db = new dbclass(this);

        auto *panel = new QVBoxLayout;
        auto *form = new QFormLayout;
        recordBox = new QComboBox;
        for (const auto &row : records(*db, qApp->property("DRROP").toString()))
            recordBox->addItem(row.first, row.second);
        form->addRow(QStringLiteral("Plan/treatment"), recordBox);
        auto *openRecordButton = new QPushButton(QStringLiteral("Open as the plan page does"));
        form->addRow(openRecordButton);
        imageBox = new QComboBox;
        for (const auto &row : imageFiles()) {
            imageBox->addItem(QStringLiteral("%1  %2").arg(row.first).arg(row.second), row.first);
            imageFile.insert(row.first, row.second);
        }
        form->addRow(QStringLiteral("Image"), imageBox);
        viewModeBox = new QComboBox;
        for (int m : {1, 4, 6, 7, 8, 5})
            viewModeBox->addItem(QString::number(m), m);
        viewModeBox->setCurrentIndex(1);
        form->addRow(QStringLiteral("View mode"), viewModeBox);
        auto *open = new QPushButton(QStringLiteral("Open image alone"));
        form->addRow(open);

        laserBox = fill(new QComboBox, QStringLiteral("lasers"));
        laserBox->setCurrentIndex(1);
        lensBox = fill(new QComboBox, QStringLiteral("lenses"));
        lensBox->setCurrentIndex(1);
        patternBox = fill(new QComboBox, QStringLiteral("spotpatterns"));
        patternBox->setCurrentIndex(patternBox->findData(3));
        spotBox = new QSpinBox;
        spotBox->setRange(0, 1000);
        spotBox->setSingleStep(50);
        spotBox->setValue(200);
        powerBox = new QDoubleSpinBox;
        powerBox->setRange(0, 3000);
        powerBox->setValue(250);
        exposureBox = new QDoubleSpinBox;
        exposureBox->setRange(0, 500);
        exposureBox->setValue(100);
        spacingBox = new QDoubleSpinBox;
        spacingBox->setRange(0, 5);
        spacingBox->setSingleStep(0.25);
        spacingBox->setValue(1);
        radiusBox = new QSpinBox;
        radiusBox->setRange(0, 3000);
        radiusBox->setValue(1000);
        form->addRow(QStringLiteral("Laser"), laserBox);
        form->addRow(QStringLiteral("Lens"), lensBox);
        form->addRow(QStringLiteral("Pattern"), patternBox);
        form->addRow(QStringLiteral("Spacing"), spacingBox);
        form->addRow(QStringLiteral("Radius (rings)"), radiusBox);
        form->addRow(QStringLiteral("Spot size (µm)"), spotBox);
        form->addRow(QStringLiteral("Power (mW)"), powerBox);
        form->addRow(QStringLiteral("Exposure (ms)"), exposureBox);
        panel->addLayout(form);

        laserButton = new QPushButton(QStringLiteral("Laser on"));
        laserButton->setCheckable(true);
        applyButton = new QPushButton(QStringLiteral("Apply Laser"));
        applyButton->setCheckable(true);
        auto *pan = new QPushButton(QStringLiteral("Pan"));
        auto *pen = new QPushButton(QStringLiteral("Pen"));
        auto *fovea = new QPushButton(QStringLiteral("Fovea"));
        auto *disc = new QPushButton(QStringLiteral("Disc"));
        auto *ropButton = new QPushButton(QStringLiteral("ROP lens"));
        ropButton->setEnabled(rop);
        auto *fit = new QPushButton(QStringLiteral("Fit"));
        auto *grid = new QCheckBox(QStringLiteral("Show markers"));
        grid->setChecked(true);
        saveButton = new QPushButton(QStringLiteral("Save"));
        finishButton = new QPushButton(QStringLiteral("Finish"));
        for (QWidget *w : std::initializer_list<QWidget *>{laserButton, applyButton, pan, pen, fovea, disc, ropButton,
                                                           fit, grid, saveButton, finishButton})
            panel->addWidget(w);

        status = new QLabel;
        status->setWordWrap(true);
        panel->addWidget(status);
        burnView = new QPlainTextEdit;
        burnView->setReadOnly(true);
        burnView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        burnView->setMinimumWidth(320);
        panel->addWidget(new QLabel(QStringLiteral("Current burn file")));
        panel->addWidget(burnView, 1);

        layout = new QHBoxLayout(this);
        auto *side = new QWidget;
        side->setLayout(panel);
        side->setMaximumWidth(360);
        layout->addWidget(side);
        createView();

        connect(openRecordButton, &QPushButton::clicked, this, [this] { openRecord(recordBox->currentData().toString()); });
        connect(open, &QPushButton::clicked, this, [this] { openImage(imageBox->currentData().toInt()); });
        for (QComboBox *box : {laserBox, lensBox, patternBox})
            connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &HarnessWindow::parameterChanged);
        for (QDoubleSpinBox *box : {powerBox, exposureBox, spacingBox})
            connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &HarnessWindow::parameterChanged);
        for (QSpinBox *box : {spotBox, radiusBox})
            connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &HarnessWindow::parameterChanged);
        connect(laserButton, &QPushButton::toggled, this, &HarnessWindow::laserToggled);
        connect(applyButton, &QPushButton::toggled, this, &HarnessWindow::applyToggled);
        connect(pan, &QPushButton::clicked, this, [this] { toolChosen(1); });
        connect(pen, &QPushButton::clicked, this, [this] { toolChosen(5); });
        connect(fovea, &QPushButton::clicked, this, [this] { markerChosen(9); });
        connect(disc, &QPushButton::clicked, this, [this] { markerChosen(10); });
        connect(ropButton, &QPushButton::clicked, this, &HarnessWindow::startLens);
        connect(fit, &QPushButton::clicked, this, [this] { view->fitImageInWindow(); });
        connect(grid, &QCheckBox::toggled, this, [this](bool on) { view->setMarkersVisible(on); });
        connect(saveButton, &QPushButton::clicked, this, &HarnessWindow::save);
        connect(finishButton, &QPushButton::clicked, this, &HarnessWindow::finish);
        refreshStatus();
    }

    int imageIndex(int imageid) const { return imageBox->findData(imageid); }
    int recordIndex(const QString &key) const { return recordBox->findData(key); }

    // The image alone: picture, markers and laser set-up, without the
    // loader; nothing can be saved.
    void openImage(int imageid)
    {
        createView();
        record.clear();
        imageBox->setCurrentIndex(imageBox->findData(imageid));
        const QString file = imageFile.value(imageid);
        view->setImageid(QString::number(imageid));
        view->setActionid(QStringLiteral("0"));
        view->setAnnotationid(QString::number(imageid));
        view->setViewmode(viewModeBox->currentText());
        view->userid = appsettings::installationUserId();
        view->actionowner = view->userid;
        if (!view->loadImageFile(qApp->property("imagepath").toString() + file)) {
            QMessageBox::warning(this, windowTitle(), QStringLiteral("The image %1 cannot be read.").arg(file));
            return;
        }
        auto value = [&](const char *column) { return db->getimagevalue(imageid, QLatin1String(column)).toDouble(); };
        view->laserstartrangevalue = value("laserstartrangevalue");
        view->laserendrangevalue = value("laserendrangevalue");
        view->micropulsevalue = int(value("micropulsethreshold")) > 0 ? int(value("micropulsethreshold")) : 20;
        view->discdiameter = value("discdiameter");
        view->conversionrate = view->discdiameter / 1500;
        view->defaultrangestart = 100;
        view->defaultrangemid = 100;
        view->defaultrangeend = 200;
        if (value("foveadiameter") > 0 && value("discdiameter") > 0) {
            view->discwidth = value("discdiameter");
            const double fd = value("foveadiameter");
            view->addMarkup(QStringLiteral("fovea"), value("foveax") + fd / 2, value("foveay") + fd / 2, fd);
            view->addMarkup(QStringLiteral("disc"), value("discx") + view->discdiameter / 2,
                            value("discy") + view->discdiameter / 2, view->discdiameter);
        }
        // The opening starts over in a fresh working folder; applying the
        // set-up starts burn file 2.
        burnfiles::WorkingFolder(view->userFilePath).removeUserFolder(view->userid);
        view->burnfilecount = 1;
        writeParameters();
        emit setNewBurnFile(view->burnfilecount, false);
        view->setInteractionMode(1);
        QTimer::singleShot(0, this, [this] { view->fitImageInWindow(); });
        refreshStatus();
    }

    // A plan or treatment image as the plan page opens it: the paramlist of
    // dbclass, the image path from the case's screen and the view's local
    // loader, which sends the stored set-up that this panel then applies.
    void openRecord(const QString &key)
    {
        const QStringList k = key.split(QLatin1Char('_'));
        if (k.size() != 4)
            return;
        recordBox->setCurrentIndex(recordBox->findData(key));
        record = key;
        const QString params = db->getparamlist(k[1].toInt(), k[2].toInt(), k[0], k[3].toInt());
        const QStringList f = params.split(QLatin1Char('_'));
        imageBox->setCurrentIndex(imageBox->findData(f.value(0).toInt()));
        createView();
        {
            // A new treatment window: its panel starts empty.
            std::vector<QSignalBlocker> quiet;
            for (QWidget *w : std::initializer_list<QWidget *>{laserBox, lensBox, patternBox, spotBox, powerBox,
                                                               exposureBox, spacingBox, radiusBox})
                quiet.emplace_back(w);
            for (QComboBox *box : {laserBox, lensBox, patternBox})
                box->setCurrentIndex(0);
            for (QDoubleSpinBox *box : {powerBox, exposureBox, spacingBox})
                box->setValue(0);
            for (QSpinBox *box : {spotBox, radiusBox})
                box->setValue(0);
        }
        numburns = 0;
        // What ImageViewerWindow::openRadeduvImage does.
        view->removeSelectedFreeDraw();
        view->removeSelectedFreeDrawPreloaded();
        view->setImageid(f.value(0));
        view->setActionid(f.value(1));
        view->setAnnotationid(f.value(2));
        view->setViewmode(f.value(3));
        clock.start();
        if (online) {
            // What ImageViewerWindow::openOnlineImage does: the chain of
            // requests runs from here, each reply sending the next.
            view->setUOI(QStringLiteral("0"));
            view->setNetworkManager(online);
            view->requestMetaData(QStringList(f.mid(0, 4)).join(QLatin1Char('_')) + QStringLiteral("_0"));
            view->setInteractionMode(1);
            QPointer<VexGraphicView> opened(view);
            auto *poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [this, opened, poll] {
                if (!opened || opened->replycount >= 4) {
                    poll->deleteLater();
                    if (opened)
                        std::printf("opened online: %d stored burns, %d replies\n", countTagged(QStringLiteral("Preloaded")),
                                    opened->replycount);
                    std::fflush(stdout);
                    refreshStatus();
                }
            });
            poll->start(100);
            return;
        }
        view->loadRadeduvMetaData(params, qApp->property("imagepath").toString() + imageFile.value(f.value(0).toInt()));
        view->setInteractionMode(1);
        std::printf("opened %s: paramlist %s, %d stored burns, burn file %s\n", qPrintable(recordBox->currentText()),
                    qPrintable(params), countTagged(QStringLiteral("Preloaded")), qPrintable(view->burnfilename));
        std::fflush(stdout);
        refreshStatus();
    }

    VexGraphicView *view = nullptr;
    // Set for --online: the manager every request goes through.
    QNetworkAccessManager *online = nullptr;
    QPushButton *laserButton = nullptr;
    QPushButton *applyButton = nullptr;
    QComboBox *lensBox = nullptr;
    QComboBox *patternBox = nullptr;
    QSpinBox *spotBox = nullptr;
    QDoubleSpinBox *powerBox = nullptr;

signals:
    void setNewBurnFile(int number, bool laserclicked);
    void reapplyROPLens(bool onoff);

public slots:
    void setLaserInterface(int ison)
    {
        if (ison == 1)
            view->laserstate = 3;
        else if (ison == 0 && view->laserstate != 0 && view->laserstate != 1)
            view->laserstate = 2;
    }
    void updateClickcounter(int inval)
    {
        if (applyButton->isChecked())
            spots += inval;
        QTimer::singleShot(0, this, &HarnessWindow::refreshStatus);
    }
    void addBurnCount(double) { QTimer::singleShot(0, this, &HarnessWindow::refreshStatus); }

    void startLens()
    {
        lensBox->setCurrentIndex(lensBox->findData(16)); // the indirect lens
        view->lensid = 16;
        view->ropmagnification = view->db->getimagemag(16);
        view->setROPLens(1);
        refreshStatus();
    }

    // Save: the clock into the view, then one actions row per kept burn file.
    void save()
    {
        view->timetaken = QTime(0, 0).addMSecs(int(clock.elapsed())).toString(QStringLiteral("hh : mm : ss"));
        if (online) {
            // The online Save: every burn file posted, the closing one last.
            auto *upload = new BurnUpload(online, view->maproot, view->userFilePath, view);
            const int files = upload->start(view->userid, BurnUpload::fromView(*view, false, QStringLiteral("0"), QString()), 8);
            std::printf("online save: posting %d burn files\n", files);
            std::fflush(stdout);
            return;
        }
        view->saveActionsRadeduv(QStringLiteral("1"), QStringLiteral("0"), QString());
    }

    void finish()
    {
        QMessageBox box(QMessageBox::Question, db->getdisplaylabelbyid(409), db->getdisplaylabelbyid(624),
                        QMessageBox::NoButton, this);
        QPushButton *finishTreatment = box.addButton(db->getdisplaylabelbyid(625), QMessageBox::AcceptRole);
        QPushButton *saveOnly = box.addButton(db->getdisplaylabelbyid(626), QMessageBox::AcceptRole);
        box.addButton(db->getdisplaylabelbyid(83), QMessageBox::RejectRole);
        box.exec();
        if (box.clickedButton() == finishTreatment)
            view->saveActionsRadeduv(QStringLiteral("1"), QString(), QStringLiteral("1"));
        else if (box.clickedButton() == saveOnly)
            view->saveActionsRadeduv(QStringLiteral("1"), QString(), QString());
    }

private slots:
    // The stored set-up, key by key, into the panel; each widget that changes
    // runs its change handler, which writes the view and restarts the burn file.
    void loadPreferences(const QString &key, const QString &value)
    {
        if (view->viewmodetext == QLatin1String("5"))
            return;
        const int v = value.toInt(nullptr, 10);
        auto choose = [](QComboBox *box, int id) { box->setCurrentIndex(std::max(0, box->findData(id))); };
        if (key == QLatin1String("machine"))
            view->machine = v;
        else if (key == QLatin1String("power"))
            powerBox->setValue(v);
        else if (key == QLatin1String("numburns"))
            numburns = v;
        else if (key == QLatin1String("exposure"))
            exposureBox->setValue(value.toDouble());
        else if (key == QLatin1String("spotdiameter"))
            spotBox->setValue(v);
        else if (key == QLatin1String("laser"))
            choose(laserBox, v);
        else if (key == QLatin1String("lens"))
            choose(lensBox, v);
        else if (key == QLatin1String("spotpattern"))
            choose(patternBox, v);
        else if (key == QLatin1String("spacing"))
            spacingBox->setValue(v > 0 ? (v - 1) * 0.25 : 0); // entry v of the window's list
        else if (key == QLatin1String("radius"))
            radiusBox->setValue(v);
    }

    void setObjectTextValueByName(const QString &key, const QString &value)
    {
        if (key == QLatin1String("clickFitToWindow"))
            QTimer::singleShot(100, this, [this] { view->fitImageInWindow(); });
        else if (key == QLatin1String("imagetitlelabel") || key == QLatin1String("startclicks")
                 || key == QLatin1String("burnsPerformed"))
            texts.insert(key, value);
    }

    // What the treatment window shows before it closes (display text 634
    // after a save).
    void loadProblem(const QString &message)
    {
        texts.insert(QStringLiteral("message"), message);
        std::printf("view says: %s\n", qPrintable(message));
        std::fflush(stdout);
        refreshStatus();
    }

    // The plan page reloads; here the same image opens again in a new view.
    void reloadRecord()
    {
        if (!record.isEmpty())
            openRecord(record);
    }

private:
    // One view per opening, as one treatment window per image.
    void createView()
    {
        if (view) {
            // The old view hears nothing more: it goes with the next turn of the event loop.
            disconnect(this, nullptr, view, nullptr);
            disconnect(view, nullptr, this, nullptr);
            layout->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
        {
            const QSignalBlocker quietLaser(laserButton), quietApply(applyButton);
            laserButton->setChecked(false);
            applyButton->setChecked(false);
        }
        spots = 0;
        texts.clear();
        view = new VexGraphicView(this);
        view->setMinimumSize(900, 700);
        layout->insertWidget(0, view, 1);
        connect(view, &VexGraphicView::notifyLaser, this, &HarnessWindow::setLaserInterface, Qt::DirectConnection);
        connect(view, &VexGraphicView::notifyClicked, this, &HarnessWindow::updateClickcounter, Qt::DirectConnection);
        connect(view, &VexGraphicView::addBurn, this, &HarnessWindow::addBurnCount, Qt::DirectConnection);
        connect(view, &VexGraphicView::SetDefaultPreference, this, &HarnessWindow::loadPreferences, Qt::DirectConnection);
        connect(view, &VexGraphicView::updateElementByName, this, &HarnessWindow::setObjectTextValueByName,
                Qt::DirectConnection);
        connect(view, &VexGraphicView::notifyLoadProblem, this, &HarnessWindow::loadProblem, Qt::DirectConnection);
        connect(view, &VexGraphicView::reloadRadeduvUserPage, this, &HarnessWindow::reloadRecord, Qt::QueuedConnection);
        // Online, the server's answer to the closing post asks for the reload.
        connect(view, &VexGraphicView::reloadUserPage, this, &HarnessWindow::reloadRecord, Qt::QueuedConnection);
        connect(this, &HarnessWindow::setNewBurnFile, view, &VexGraphicView::setNewBurnFile, Qt::DirectConnection);
        connect(this, &HarnessWindow::reapplyROPLens, view, &VexGraphicView::reapplyROPLens, Qt::DirectConnection);
        view->show();
    }

    QComboBox *fill(QComboBox *box, const QString &table)
    {
        box->addItem(QStringLiteral("-"), 0); // the window's placeholder row
        for (const auto &row : lookup(table))
            box->addItem(QStringLiteral("%1 %2").arg(row.first).arg(row.second), row.first);
        return box;
    }

    int countTagged(const QString &tag) const
    {
        int n = 0;
        for (QGraphicsItem *item : view->scene->items())
            n += VexGraphicView::tagOf(item) == tag ? 1 : 0;
        return n;
    }

    void writeParameters()
    {
        view->laserid = laserBox->currentData().toInt();
        view->lensid = lensBox->currentData().toInt();
        view->pattern = patternBox->currentData().toInt();
        view->spacing = spacingBox->value() * 0.5;
        view->spacingindex = spacingBox->value() / 0.25 + 1; // position in the window's list
        view->radius = radiusBox->value();
        view->spotsize = spotBox->value();
        view->laserdiameter = spotBox->value() / view->spotsizedivisor / 10;
        view->power = powerBox->value();
        view->exposure = exposureBox->value();
        view->repetitionrate = 1;
        view->numburnsplanned = numburns;
        view->spotmag = 1.0;
        view->loadPowerCalibration(view->laserid);
    }

    void parameterChanged()
    {
        writeParameters();
        view->removeAimingBeam();
        emit setNewBurnFile(view->burnfilecount, false);
        if (view->laserstate == 2)
            placeAimingBeam();
        refreshStatus();
    }

    void placeAimingBeam()
    {
        view->removeAimingBeam();
        view->aimingbeamcount = 1;
        view->applyLaser(view->micropulse2 ? 4 : 0, -1700, -1700);
    }

    void laserToggled(bool on)
    {
        view->removeAimingBeam();
        if (on) {
            previousmode = view->interactionmode;
            placeAimingBeam();
            view->laserstate = 2;
            view->setInteractionMode(8);
        } else {
            view->laserstate = 1;
            if (previousmode == 11) {
                view->setInteractionMode(11);
                emit reapplyROPLens(true);
            } else {
                view->setInteractionMode(1);
            }
        }
        refreshStatus();
    }

    void applyToggled(bool on)
    {
        view->removeAimingBeam();
        view->aimingbeamcount = 0;
        if (on) {
            previousmode = view->interactionmode;
            emit setNewBurnFile(view->burnfilecount, true);
            placeAimingBeam();
            view->laserstate = 2;
            view->setInteractionMode(8);
        } else {
            view->laserstate = 1;
            view->setInteractionMode(view->isrop ? 11 : 1);
            if (view->isrop)
                emit reapplyROPLens(true);
        }
        refreshStatus();
    }

    void toolChosen(int mode)
    {
        laserButton->setChecked(false);
        applyButton->setChecked(false);
        view->removeAimingBeam();
        view->laserstate = 0;
        if (mode == 5)
            view->freedrawcount = 0;
        view->setInteractionMode(mode);
        refreshStatus();
    }

    void markerChosen(int kind)
    {
        toolChosen(1);
        view->markupkind = kind;
        view->interactionmode = 10;
        view->pencolour = 0;
        refreshStatus();
    }

    void refreshStatus()
    {
        static const char *const modes[] = {"none", "pan", "zoom", "drag", "drag", "pen", "scroll", "zoom", "laser",
                                            "-", "fovea/disc", "ROP lens"};
        const int m = view->interactionmode;
        status->setText(QStringLiteral("Interaction: %1 | laser state %2 | clicks %3 | spots counted %4 | burns %5\n"
                                       "Burn file: %6")
                            .arg(QLatin1String(m >= 0 && m <= 11 ? modes[m] : "?"))
                            .arg(view->laserstate)
                            .arg(view->clickcount)
                            .arg(spots)
                            .arg(view->burncount)
                            .arg(view->burnfilename.isEmpty() ? QStringLiteral("(none)") : view->burnfilename));
        if (!record.isEmpty())
            status->setText(status->text()
                            + QStringLiteral("\nOpened: %1 (view mode %2), stored burns %3, clicks so far %4%5")
                                  .arg(recordBox->currentText(), view->viewmodetext)
                                  .arg(countTagged(QStringLiteral("Preloaded")))
                                  .arg(texts.value(QStringLiteral("startclicks")),
                                       texts.contains(QStringLiteral("message"))
                                           ? QStringLiteral("\nSaved: ") + texts.value(QStringLiteral("message"))
                                           : QString()));
        saveButton->setEnabled(!record.isEmpty());
        finishButton->setEnabled(!record.isEmpty());
        QString text;
        const QString folder = view->annotationFolder();
        if (!folder.isEmpty() && !view->burnfilename.isEmpty()) {
            QFile f(folder + QLatin1Char('/') + view->burnfilename);
            if (f.open(QIODevice::ReadOnly))
                text = QString::fromLocal8Bit(f.readAll());
        }
        burnView->setPlainText(text);
    }

    dbclass *db = nullptr;
    QHBoxLayout *layout = nullptr;
    QComboBox *recordBox = nullptr;
    QComboBox *imageBox = nullptr;
    QHash<int, QString> imageFile; // image id -> file name in the image library
    QComboBox *viewModeBox = nullptr;
    QComboBox *laserBox = nullptr;
    QSpinBox *radiusBox = nullptr;
    QDoubleSpinBox *exposureBox = nullptr;
    QPushButton *saveButton = nullptr;
    QPushButton *finishButton = nullptr;
    QString record;               // the opened plan or treatment image, "" for an image alone
    QElapsedTimer clock;          // the treatment clock
    int numburns = 100;           // planned burns
    QHash<QString, QString> texts; // what the view told the window
    QDoubleSpinBox *spacingBox = nullptr;
    QLabel *status = nullptr;
    QPlainTextEdit *burnView = nullptr;
    int spots = 0;
    int previousmode = 1;
};

namespace {

void send(QWidget *viewport, QEvent::Type type, QPointF scenePoint, VexGraphicView *view, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    const QPoint pos = view->mapFromScene(scenePoint);
    QMouseEvent e(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

void clickAt(VexGraphicView *view, QPointF p, Qt::MouseButton button = Qt::LeftButton)
{
    QWidget *vp = view->viewport();
    send(vp, QEvent::MouseMove, p, view, Qt::NoButton, Qt::NoButton);
    send(vp, QEvent::MouseButtonPress, p, view, button, button);
    send(vp, QEvent::MouseButtonRelease, p, view, button, Qt::NoButton);
}

// Fires three patterns, draws a closed line and, in the ROP track, shows the
// lens with the shots inside it.
void runDemo(HarnessWindow &w)
{
    VexGraphicView *view = w.view;
    const QPointF c(view->imagewidth / 2, view->imageheight / 2);
    if (view->isrop) {
        w.startLens();
        // The whole lens in sight; drop it in the middle, then arm the laser.
        view->fitImageInWindow();
        clickAt(view, c, Qt::RightButton);
        w.spotBox->setValue(400);
    }
    w.applyButton->setChecked(true);
    const double d = view->imagewidth / 10;
    clickAt(view, c + QPointF(-d, -d * 0.6));
    w.patternBox->setCurrentIndex(w.patternBox->findData(8)); // three rings
    w.applyButton->setChecked(false);
    w.applyButton->setChecked(true);
    clickAt(view, c + QPointF(d * 0.8, d * 0.2));
    w.patternBox->setCurrentIndex(w.patternBox->findData(4));
    w.applyButton->setChecked(false);
    w.applyButton->setChecked(true);
    clickAt(view, c + QPointF(-d * 0.9, d * 1.1));
    w.applyButton->setChecked(false);

    // A free-hand loop with the pen.
    view->freedrawcount = 0;
    view->removeAimingBeam();
    view->laserstate = 0;
    view->setInteractionMode(5);
    view->pencolour = 2; // red
    view->fillcolour = 1;
    QWidget *vp = view->viewport();
    // In the ROP track the line goes beside the lens, which would cover it.
    const QPointF start = view->isrop ? c + QPointF(-d * 4.4, d * 3.2) : c + QPointF(-d * 1.6, -d * 1.4);
    send(vp, QEvent::MouseMove, start, view, Qt::NoButton, Qt::NoButton);
    send(vp, QEvent::MouseButtonPress, start, view, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 24; ++i) {
        const double t = i / 24.0 * 3.14159;
        send(vp, QEvent::MouseMove, start + QPointF(d * 2.8 * i / 24.0, -d * 0.5 * std::sin(t)), view,
             Qt::NoButton, Qt::LeftButton);
    }
    const QPointF end = start + QPointF(d * 2.8, 0);
    send(vp, QEvent::MouseButtonRelease, end, view, Qt::LeftButton, Qt::NoButton);
    if (view->isrop)
        view->reapplyROPLens(true);
}

// The pointer comes to the point (the aiming beam follows it), then clicks.
void aimAndFire(VexGraphicView *view, QPointF p)
{
    send(view->viewport(), QEvent::MouseMove, p + QPointF(4, 4), view, Qt::NoButton, Qt::NoButton);
    clickAt(view, p);
}

// A sitting on an opened plan or treatment image: Apply Laser, two shots,
// the power raised by 50 mW, one more shot, Save.
void runRecordDemo(HarnessWindow &w)
{
    VexGraphicView *view = w.view;
    const QPointF c(view->imagewidth / 2, view->imageheight / 2);
    const double d = view->imagewidth / 10;
    w.applyButton->setChecked(true);
    aimAndFire(view, c + QPointF(-d * 2.2, -d * 1.2));
    aimAndFire(view, c + QPointF(-d * 2.2, d * 1.2));
    w.powerBox->setValue(w.powerBox->value() + 50);
    aimAndFire(view, c + QPointF(d * 2.4, d * 0.2));
    std::printf("fired %d clicks, burn file %s\n", view->clickcount, qPrintable(view->burnfilename));
    std::fflush(stdout);
    w.applyButton->setChecked(false);
    w.save();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool rop = false;
    bool demo = false;
    bool online = false;
    int imageid = -1;
    int planid = 0;
    int treatmentid = 0;
    QString folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--rop"))
            rop = true;
        else if (a == QLatin1String("--demo"))
            demo = true;
        else if (a == QLatin1String("--online"))
            online = true;
        else if (a == QLatin1String("--image") && i + 1 < args.size())
            imageid = args[++i].toInt();
        else if (a == QLatin1String("--plan") && i + 1 < args.size())
            planid = args[++i].toInt();
        else if (a == QLatin1String("--treatment") && i + 1 < args.size())
            treatmentid = args[++i].toInt();
        else if (a.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: view-harness <installation folder> [--rop] [--image ID] [--demo]\n"
                                 "       view-harness <installation folder> [--rop] (--plan ID | --treatment ID) "
                                 "--image N [--demo] [--online]\n");
            return 2;
        } else
            folder = a;
    }
    if (folder.isEmpty())
        folder = appsettings::installationFolder();

    DeploymentValues values;
    QString error;
    if (!appsettings::readDeployment(folder, &values, &error)) {
        std::fprintf(stderr, "view-harness: %s\n", qPrintable(error));
        return 1;
    }
    appsettings::publishSettings(folder, values);
    if (!dbclass::registerConnections()) {
        std::fprintf(stderr, "view-harness: cannot open the databases of %s\n", qPrintable(folder));
        return 1;
    }

    QNetworkAccessManager manager;
    if (online && !appsettings::trustDeploymentCa(values, &error)) {
        std::fprintf(stderr, "view-harness: %s\n", qPrintable(error));
        return 1;
    }

    HarnessWindow window(rop);
    if (online)
        window.online = &manager;
    window.resize(1400, 900);
    window.show();
    if (planid > 0 || treatmentid > 0) {
        if (treatmentid > 0) {
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
            q.prepare(QStringLiteral("select planid from treatments where treatmentid = :id"));
            q.bindValue(QStringLiteral(":id"), treatmentid);
            if (q.exec() && q.next())
                planid = q.value(0).toInt();
        }
        const QString key = QStringLiteral("%1_%2_%3_%4")
                                .arg(QLatin1String(treatmentid > 0 ? "T" : "P"))
                                .arg(planid)
                                .arg(imageid)
                                .arg(treatmentid);
        if (window.recordIndex(key) < 0) {
            std::fprintf(stderr, "view-harness: no image %d of that %s on the %s track\n", imageid,
                         treatmentid > 0 ? "treatment" : "plan", rop ? "ROP" : "DR");
            return 1;
        }
        window.openRecord(key);
        if (demo)
            QTimer::singleShot(online ? 2500 : 1000, &window, [&window] { runRecordDemo(window); });
        return app.exec();
    }
    if (imageid < 0) {
        QSqlQuery q(reference());
        if (q.exec(QString::fromLatin1(rop ? "select imageid from images where imageid in (select im1id from screens) and "
                                        "imagedegree = '130' order by imageid"
                                      : "select imageid from images where imageid in (select im1id from screens) "
                                        "order by imageid"))
            && q.next())
            imageid = q.value(0).toInt();
    }
    if (imageid >= 0 && window.imageIndex(imageid) >= 0) {
        window.openImage(imageid);
        if (demo)
            QTimer::singleShot(300, &window, [&window] { runDemo(window); });
    }
    return app.exec();
}

#include "viewharness.moc"
