// view-harness: the image view alone, with a small panel in place of the
// treatment window, to try aiming, firing, drawing, markers and the ROP lens
// on the images of an installation and to watch the burn files being written.
//
// usage: view-harness <installation folder> [--rop] [--image ID] [--demo]
//   --rop     the ROP track (lens view) instead of DR
//   --image   open this image id at the start
//   --demo    fire a few patterns, draw a line and (ROP track) show the lens
#include "VexGraphicView.h"
#include "appsettings.h"
#include "burnfiles.h"
#include "customLaser.h"
#include "dbclass.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFormLayout>
#include <QGraphicsScene>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdio>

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
        view = new VexGraphicView(this);
        view->setMinimumSize(900, 700);

        connect(view, &VexGraphicView::notifyLaser, this, &HarnessWindow::setLaserInterface, Qt::DirectConnection);
        connect(view, &VexGraphicView::notifyClicked, this, &HarnessWindow::updateClickcounter, Qt::DirectConnection);
        connect(view, &VexGraphicView::addBurn, this, &HarnessWindow::addBurnCount, Qt::DirectConnection);
        connect(this, &HarnessWindow::setNewBurnFile, view, &VexGraphicView::setNewBurnFile, Qt::DirectConnection);
        connect(this, &HarnessWindow::reapplyROPLens, view, &VexGraphicView::reapplyROPLens, Qt::DirectConnection);

        auto *panel = new QVBoxLayout;
        auto *form = new QFormLayout;
        imageBox = new QComboBox;
        for (const auto &row : imageFiles())
            imageBox->addItem(QStringLiteral("%1  %2").arg(row.first).arg(row.second), row.first);
        form->addRow(QStringLiteral("Image"), imageBox);
        viewModeBox = new QComboBox;
        for (int m : {1, 4, 6, 7, 8, 5})
            viewModeBox->addItem(QString::number(m), m);
        viewModeBox->setCurrentIndex(1);
        form->addRow(QStringLiteral("View mode"), viewModeBox);
        auto *open = new QPushButton(QStringLiteral("Open image"));
        form->addRow(open);

        laserBox = fill(new QComboBox, QStringLiteral("lasers"));
        lensBox = fill(new QComboBox, QStringLiteral("lenses"));
        patternBox = fill(new QComboBox, QStringLiteral("spotpatterns"));
        patternBox->setCurrentIndex(2);
        spotBox = new QSpinBox;
        spotBox->setRange(50, 1000);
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
        for (QWidget *w : std::initializer_list<QWidget *>{laserButton, applyButton, pan, pen, fovea, disc, ropButton, fit, grid})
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

        auto *layout = new QHBoxLayout(this);
        layout->addWidget(view, 1);
        auto *side = new QWidget;
        side->setLayout(panel);
        side->setMaximumWidth(360);
        layout->addWidget(side);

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
        connect(fit, &QPushButton::clicked, view, &VexGraphicView::fitImageInWindow);
        connect(grid, &QCheckBox::toggled, view, &VexGraphicView::setMarkersVisible);
        refreshStatus();
    }

    int imageIndex(int imageid) const { return imageBox->findData(imageid); }

    void openImage(int imageid)
    {
        imageBox->setCurrentIndex(imageBox->findData(imageid));
        const QString file = imageBox->itemText(imageBox->findData(imageid)).section(QLatin1Char(' '), -1);
        removeMarkersAndItems();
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
        dbclass &db = *view->db;
        auto value = [&](const char *column) { return db.getimagevalue(imageid, QLatin1String(column)).toDouble(); };
        view->laserstartrangevalue = value("laserstartrangevalue");
        view->laserendrangevalue = value("laserendrangevalue");
        view->micropulsevalue = int(value("micropulsethreshold")) > 0 ? int(value("micropulsethreshold")) : 20;
        view->discdiameter = value("discdiameter");
        view->conversionrate = view->discdiameter / 1500;
        view->defaultrangestart = 100;
        view->defaultrangemid = 100;
        view->defaultrangeend = 200;
        view->loadPowerCalibration(laserBox->currentData().toInt());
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
        spots = 0;
        view->clickcount = 0;
        laserButton->setChecked(false);
        applyButton->setChecked(false);
        writeParameters();
        emit setNewBurnFile(view->burnfilecount, false);
        view->setInteractionMode(1);
        QTimer::singleShot(0, view, &VexGraphicView::fitImageInWindow);
        refreshStatus();
    }

    VexGraphicView *view = nullptr;
    QPushButton *laserButton = nullptr;
    QPushButton *applyButton = nullptr;
    QComboBox *lensBox = nullptr;
    QComboBox *patternBox = nullptr;
    QSpinBox *spotBox = nullptr;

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

private:
    QComboBox *fill(QComboBox *box, const QString &table)
    {
        for (const auto &row : lookup(table))
            box->addItem(QStringLiteral("%1 %2").arg(row.first).arg(row.second), row.first);
        return box;
    }

    void writeParameters()
    {
        view->laserid = laserBox->currentData().toInt();
        view->lensid = lensBox->currentData().toInt();
        view->pattern = patternBox->currentData().toInt();
        view->spacing = spacingBox->value() * 0.5;
        view->spacingindex = spacingBox->value() / 0.25;
        view->radius = radiusBox->value();
        view->spotsize = spotBox->value();
        view->laserdiameter = spotBox->value() / view->spotsizedivisor / 10;
        view->power = powerBox->value();
        view->exposure = exposureBox->value();
        view->repetitionrate = 1;
        view->numburnsplanned = 100;
        view->spotmag = 1.0;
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

    void removeMarkersAndItems()
    {
        view->removeFoveaDiscGrid();
        const QList<QGraphicsItem *> items = view->scene->items();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
        view->removeSelectedFreeDraw();
        view->removeSelectedLasers();
        view->removeAimingBeam();
        view->refreshPreviews(1); // burns become planned burns ...
        for (QGraphicsItem *item : view->scene->items())
            item->setSelected(true);
        view->removeSelectedLasers(); // ... and go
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
        QString text;
        const QString folder = view->annotationFolder();
        if (!folder.isEmpty() && !view->burnfilename.isEmpty()) {
            QFile f(folder + QLatin1Char('/') + view->burnfilename);
            if (f.open(QIODevice::ReadOnly))
                text = QString::fromLocal8Bit(f.readAll());
        }
        burnView->setPlainText(text);
    }

    QComboBox *imageBox = nullptr;
    QComboBox *viewModeBox = nullptr;
    QComboBox *laserBox = nullptr;
    QSpinBox *radiusBox = nullptr;
    QDoubleSpinBox *powerBox = nullptr;
    QDoubleSpinBox *exposureBox = nullptr;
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool rop = false;
    bool demo = false;
    int imageid = -1;
    QString folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--rop"))
            rop = true;
        else if (a == QLatin1String("--demo"))
            demo = true;
        else if (a == QLatin1String("--image") && i + 1 < args.size())
            imageid = args[++i].toInt();
        else if (a.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "usage: view-harness <installation folder> [--rop] [--image ID] [--demo]\n");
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
    const char *names[][2] = {{"main", "dbpathmain"},
                              {"democonnection", "dbpathdemo"},
                              {"displayconnection", "dbpathdisplay"},
                              {"settingsconnection", "dbpathsettings"},
                              {"mainreferenceconnection", "dbpathmainreference"}};
    for (auto &n : names) {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(n[0]));
        d.setDatabaseName(app.property(n[1]).toString());
        if (!d.open()) {
            std::fprintf(stderr, "view-harness: cannot open %s\n", qPrintable(d.databaseName()));
            return 1;
        }
    }

    HarnessWindow window(rop);
    window.resize(1400, 900);
    window.show();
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
