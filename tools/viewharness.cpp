// view-harness: opens one image of an installation in the treatment window,
// the way the plan page opens it, so that every view mode (calibration mode 7
// included) can be tried by hand.
//
// usage: view-harness [<installation folder>] <paramlist>
//        view-harness [<installation folder>] [--rop] (--plan ID | --treatment ID) [--image N] [--mode M]
//   <paramlist>   the ten fields the plan page builds, joined by "_"
//                 (image, action, annotation, view mode, ...)
//   --plan, --treatment  image N (1 to 7, default 1) of that plan or
//                 treatment, by the paramlist the data access builds
//   --image N     without --plan or --treatment: image N of the first plan
//                 of the track
//   --mode M      replaces the view-mode field of the paramlist
//   --dialog brightness|colour  runs that image dialog over the window once
//                 it is shown (the buttons start disabled until a view mode
//                 enables them)
//   --rop         with --image alone: the first plan of the ROP track
//                 (otherwise the track is that of the opened image)
//   --online      opens the image from the server that the deployment file
//                 names (maproot, trusting its cafile), as the web shell
//                 does: e.g. kesta-standin serving this installation
//   --fire N      once the image is shown, fires N shots across it through
//                 the view, as the laser panel would (a demonstration)
//   --save        a few seconds after the shots, presses Save
// The program ends when the window closes.
#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#include "appsettings.h"
#include "dbclass.h"
#include "postonce.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <cstdio>

namespace {

QSqlDatabase reference()
{
    return QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
}

// The image file the case screens give for an image id; empty when none.
QString imageFile(int imageid)
{
    QSqlQuery q(reference());
    for (int k = 1; k <= 7; ++k) {
        // k is one of seven fixed column numbers, never user input.
        q.prepare(QStringLiteral("select im%1href from screens where im%1id = :id").arg(k));
        q.bindValue(QStringLiteral(":id"), imageid);
        if (q.exec() && q.next())
            return q.value(0).toString();
    }
    return QString();
}

int firstPlan(const QString &track)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    q.prepare(QStringLiteral("select planid from treatmentplans where DRROP = :track order by planid"));
    q.bindValue(QStringLiteral(":track"), track);
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

int planOfTreatment(int treatmentid)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    q.prepare(QStringLiteral("select planid from treatments where treatmentid = :id"));
    q.bindValue(QStringLiteral(":id"), treatmentid);
    return q.exec() && q.next() ? q.value(0).toInt() : 0;
}

// The track of the plan an annotation belongs to ("DR" or "ROP"); empty
// when it cannot be found.
QString trackOfAnnotation(int annotationid)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
    q.prepare(QStringLiteral("select p.DRROP from annotations a join treatmentplans p on p.planid = a.planid "
                             "where a.annotationid = :id"));
    q.bindValue(QStringLiteral(":id"), annotationid);
    return q.exec() && q.next() ? q.value(0).toString() : QString();
}

int usage()
{
    std::fprintf(stderr, "usage: view-harness [<installation folder>] <paramlist>\n"
                         "       view-harness [<installation folder>] [--rop] (--plan ID | --treatment ID) "
                         "[--image N] [--mode M] [--dialog brightness|colour] [--online] [--fire N] [--save]\n");
    return 2;
}

} // namespace

// The laser panel's steps for a shot, done through the view: a new burn
// file, the aiming beam, armed, laser interaction, then one click per shot.
static void fireShots(ImageViewerWindow *window, VexGraphicView *view, int shots)
{
    if (shots <= 0)
        return;
    view->removeAimingBeam();
    emit window->setNewBurnFile(view->burnfilecount, true);
    view->aimingbeamcount = 1;
    view->applyLaser(0, -1700, -1700);
    view->laserstate = 2;
    view->setInteractionMode(8);
    QWidget *viewport = view->viewport();
    for (int i = 0; i < shots; ++i) {
        const QPoint at = view->mapFromScene(
            QPointF(view->imagewidth * (0.3 + 0.4 * i / qMax(1, shots - 1)), view->imageheight * 0.62));
        for (QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
            const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, viewport->mapToGlobal(at), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        }
    }
    std::printf("fired %d shot(s)\n", shots);
    std::fflush(stdout);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool rop = false;
    bool online = false;
    int shots = 0;
    bool save = false;
    int planid = 0;
    int treatmentid = 0;
    int imagenumber = 1;
    QString mode;
    QString dialog;
    QString folder;
    QString paramlist;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--rop"))
            rop = true;
        else if (a == QLatin1String("--online"))
            online = true;
        else if (a == QLatin1String("--image") && hasValue)
            imagenumber = args[++i].toInt();
        else if (a == QLatin1String("--plan") && hasValue)
            planid = args[++i].toInt();
        else if (a == QLatin1String("--treatment") && hasValue)
            treatmentid = args[++i].toInt();
        else if (a == QLatin1String("--mode") && hasValue)
            mode = args[++i];
        else if (a == QLatin1String("--fire") && hasValue)
            shots = args[++i].toInt();
        else if (a == QLatin1String("--save"))
            save = true;
        else if (a == QLatin1String("--dialog") && hasValue)
            dialog = args[++i];
        else if (a.startsWith(QLatin1Char('-')))
            return usage();
        else if (a.contains(QLatin1Char('_')))
            paramlist = a;
        else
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
    if (online && !appsettings::trustDeploymentCa(values, &error)) {
        std::fprintf(stderr, "view-harness: %s\n", qPrintable(error));
        return 1;
    }
    // What the log-in's track buttons and the plan page write before a
    // treatment window opens.
    app.setProperty("DRROP", rop ? QStringLiteral("ROP") : QStringLiteral("DR"));
    app.setProperty("ropsmallspotsize", 100);
    app.setProperty("roplargespotsize", 200);
    app.setProperty("ropstepamount", 100);
    if (!dbclass::registerConnections()) {
        std::fprintf(stderr, "view-harness: cannot open the databases of %s\n", qPrintable(folder));
        return 1;
    }

    if (paramlist.isEmpty()) {
        dbclass db;
        if (treatmentid > 0)
            planid = planOfTreatment(treatmentid);
        else if (planid <= 0)
            planid = firstPlan(app.property("DRROP").toString());
        if (planid <= 0) {
            std::fprintf(stderr, "view-harness: no such plan or treatment\n");
            return 1;
        }
        paramlist = db.getparamlist(planid, imagenumber, QLatin1String(treatmentid > 0 ? "T" : "P"), treatmentid);
    }
    if (!mode.isEmpty()) {
        QStringList fields = paramlist.split(QLatin1Char('_'));
        if (fields.size() > 3)
            fields[3] = mode;
        paramlist = fields.join(QLatin1Char('_'));
    }
    // The window lays itself out for the track of the opened image.
    const QString track = trackOfAnnotation(paramlist.section(QLatin1Char('_'), 2, 2).toInt());
    if (!track.isEmpty())
        app.setProperty("DRROP", track);
    std::printf("paramlist %s (%s)\n", qPrintable(paramlist), qPrintable(app.property("DRROP").toString()));
    std::fflush(stdout);

    // As the plan page does it: key, view, delete on close, geometry, open, show.
    auto *window = new ImageViewerWindow;
    window->setWinNum(QStringLiteral("1"));
    window->addViewToMainStage(paramlist);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setGeometry(QApplication::primaryScreen()->availableGeometry().adjusted(50, 50, -50, -50));
    QObject::connect(window, &ImageViewerWindow::notifyClosed, &app, [] { QTimer::singleShot(0, qApp, &QApplication::quit); });
    QObject::connect(window, &ImageViewerWindow::reloadRadeduvUserPage, &app, [] {
        std::printf("the plan page would reload now\n");
        std::fflush(stdout);
    });
    const QString imageid = paramlist.section(QLatin1Char('_'), 0, 0);
    postonce::NetworkManager manager; // as the web shell's, posts on connections of their own
    if (online) {
        // As the web shell does it: the manager first, the window shown, and
        // the image arrives reply by reply.
        window->setNetworkManager(&manager);
        window->showMaximized();
        window->openOnlineImage(paramlist);
    } else {
        window->openRadeduvImage(app.property("imagepath").toString() + imageFile(imageid.toInt()), paramlist);
        window->showMaximized();
    }
    if (dialog == QLatin1String("brightness") || dialog == QLatin1String("colour")) {
        const char *slot = dialog == QLatin1String("brightness") ? "on_brightnessButton_clicked" : "on_colourBalanceButton_clicked";
        QTimer::singleShot(500, window, [window, slot] { QMetaObject::invokeMethod(window, slot); });
    }
    if (shots > 0 || save) {
        // Waits for the picture (online it arrives later), then fires and saves.
        auto *poll = new QTimer(window);
        QObject::connect(poll, &QTimer::timeout, window, [window, poll, shots, save] {
            VexGraphicView *view = window->findChild<VexGraphicView *>();
            if (!view || view->sourceimage.isNull())
                return;
            poll->stop();
            QTimer::singleShot(2000, window, [window, view, shots, save] {
                fireShots(window, view, shots);
                if (save)
                    QTimer::singleShot(4000, window, [window] { window->on_SaveButton_clicked(); });
            });
        });
        poll->start(200);
    }
    return app.exec();
}
