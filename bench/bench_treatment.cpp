// Times the treatment window's laser cycle on a sample installation written
// into a temporary folder: Apply Laser on (Ready), one shot at the image,
// Apply Laser off, with only the stored burns of the opened action and with
// 5,000 burns more in the scene; and one armed pointer move, which moves the
// aiming beam. One figure a line, each with its ratio against the same
// measurement without the added burns.

#include "ImageViewerWindow.h"
#include "VexGraphicView.h"
#include "benchsupport.h"
#include "dbclass.h"
#include "makeinstallation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

QString imageFile(int imageid)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
    for (int k = 1; k <= 7; ++k) {
        // k is one of seven fixed column numbers.
        q.prepare(QStringLiteral("select im%1href from screens where im%1id = :id").arg(k));
        q.bindValue(QStringLiteral(":id"), imageid);
        if (q.exec() && q.next())
            return q.value(0).toString();
    }
    return QString();
}

void mouse(QWidget *viewport, QEvent::Type type, QPoint pos, Qt::MouseButton button)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenByDefault();
    qInstallMessageHandler(bench::quiet);
    QApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    installation::Options opts;
    opts.small = true;
    QString error;
    DeploymentValues values;
    if (!dir.isValid() || !bench::openInstallation(dir.path(), opts, &values, &error)) {
        out << "bench_treatment: no installation: " << error << "\n";
        return 1;
    }
    app.setProperty("DRROP", QStringLiteral("DR"));

    // A treatment in progress (view mode 4), with its stored burns.
    QString paramlist;
    {
        dbclass db;
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        if (q.exec(QStringLiteral("select treatmentid, planid from treatments where status is null order by treatmentid"))
            && q.next())
            paramlist = db.getparamlist(q.value(1).toInt(), 4, QStringLiteral("T"), q.value(0).toInt());
    }
    ImageViewerWindow window;
    window.setWinNum(QStringLiteral("1"));
    window.addViewToMainStage(paramlist);
    window.resize(1400, 950);
    window.openRadeduvImage(app.property("imagepath").toString() + imageFile(paramlist.section('_', 0, 0).toInt()),
                            paramlist);
    window.show();
    QApplication::processEvents();
    VexGraphicView *view = window.findChild<VexGraphicView *>();
    auto *apply = window.findChild<QAbstractButton *>(QStringLiteral("ApplyBurn"));
    if (!view || !apply || view->viewmode != 4 || !apply->isEnabled()) {
        out << "bench_treatment: the treatment did not open in view mode 4\n";
        return 1;
    }
    QWidget *viewport = view->viewport();
    const QPoint centre = viewport->rect().center();

    // Off -> Ready -> one shot -> Off, as the trainee clicks it.
    auto cycle = [&] {
        apply->click();
        mouse(viewport, QEvent::MouseMove, centre + QPoint(2, 2), Qt::NoButton);
        mouse(viewport, QEvent::MouseMove, centre, Qt::NoButton);
        mouse(viewport, QEvent::MouseButtonPress, centre, Qt::LeftButton);
        mouse(viewport, QEvent::MouseButtonRelease, centre, Qt::LeftButton);
        apply->click();
        QApplication::processEvents();
    };
    // One pointer move while armed: the aiming beam follows it.
    auto armedMove = [&] {
        apply->click();
        mouse(viewport, QEvent::MouseMove, centre, Qt::NoButton);
        int step = 0;
        const double ms = bench::medianMs(
            [&] {
                step = (step + 1) % 20;
                mouse(viewport, QEvent::MouseMove, centre + QPoint(step, step), Qt::NoButton);
            },
            201);
        apply->click();
        return ms;
    };

    cycle(); // first burn files and caches
    const int clicks = view->clickcount;
    const double baseCycle = bench::medianMs(cycle, 21);
    const double baseMove = armedMove();

    // 5,000 single-spot burns across the image.
    const int pattern = view->pattern;
    view->pattern = 1;
    for (int i = 0; i < 5000; ++i)
        view->applyLaser(1, 20 + (i % 100) * 3.6, 20 + (i / 100) * 5.6);
    view->pattern = pattern;
    QApplication::processEvents();

    const double fullCycle = bench::medianMs(cycle, 21);
    const double fullMove = armedMove();
    if (view->clickcount != clicks + 42) {
        out << "bench_treatment: the cycles fired " << view->clickcount - clicks << " shots, not 42\n";
        return 1;
    }

    out << "laser cycle Off-Ready-shot-Off, stored burns only: " << baseCycle << " ms\n";
    out << "laser cycle Off-Ready-shot-Off, 5000 burns in scene: " << fullCycle << " ms\n";
    out << "laser cycle ratio 5000/stored burns: " << fullCycle / baseCycle << "\n";
    out << "armed pointer move (aiming beam), stored burns only: " << baseMove << " ms\n";
    out << "armed pointer move (aiming beam), 5000 burns in scene: " << fullMove << " ms\n";
    out << "armed pointer move ratio 5000/stored burns: " << fullMove / baseMove << "\n";
    return 0;
}
