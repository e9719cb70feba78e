// Times the plan page's thumbnails: one key derivation from the pass phrase
// and salt, decrypting and decoding a case's seven thumbnails with a key
// derived once, and a whole plan-page refresh showing those seven thumbnails
// (its key derived afresh first, as when the program has just started), with
// its ratio to the thumbnails alone. One figure a line.

#include "BotanWrapper.h"
#include "Launch.h"
#include "benchsupport.h"
#include "cryptofunctions.h"
#include "makeinstallation.h"

#include <QApplication>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

int main(int argc, char **argv)
{
    bench::offscreenByDefault();
    QApplication app(argc, argv);
    QTextStream out(stdout);

    QTemporaryDir dir;
    installation::Options opts;
    opts.small = false;
    // A fixed pass phrase and salt make every run derive the same key from the same work.
    opts.passphrase = QStringLiteral("bench-pass-phrase-0123456789-abcdefghijklmnopqrstuvwxy");
    opts.salt = QStringLiteral("bench-salt-13");
    opts.userId = QStringLiteral("4711");
    QString error;
    DeploymentValues values;
    if (!bench::openInstallation(dir.path(), opts, &values, &error)) {
        out << "no installation: " << error << "\n";
        return 1;
    }
    app.setProperty("DRROP", QStringLiteral("DR"));
    qInstallMessageHandler(bench::quiet);

    // The first DR plan's case and its thumbnails.
    QStringList thumbs;
    int plan = 0;
    {
        // Plans are read in planid order; the loop stops at the first one whose screen has a
        // seventh image reference, so that case has all seven thumbnails.
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("main")));
        q.exec(QStringLiteral("select planid,screenid from treatmentplans join patientplans using (patientid) "
                              "where DRROP='DR' order by planid"));
        int screen = 0;
        while (q.next() && plan == 0) {
            QSqlQuery s(QSqlDatabase::database(QStringLiteral("mainreferenceconnection")));
            s.exec(QStringLiteral("select im1href,im2href,im3href,im4href,im5href,im6href,im7href from screens where screenid=%1")
                       .arg(q.value(1).toInt()));
            if (s.next() && !s.value(6).toString().isEmpty()) {
                plan = q.value(0).toInt();
                screen = q.value(1).toInt();
                for (int n = 0; n < 7; ++n)
                    thumbs << dir.path() + QStringLiteral("/resourceimages/thumbnails/")
                                  + s.value(n).toString().replace(QLatin1String(".jpg"), QLatin1String(".nse"));
            }
        }
        Q_UNUSED(screen)
        QSqlDatabase main = QSqlDatabase::database(QStringLiteral("main"));
        QSqlQuery d(main);
        // Open tabs are emptied and this plan's row inserted alone, so every refresh below finds
        // this case's seven thumbnails.
        d.exec(QStringLiteral("delete from opentabs"));
        d.exec(QStringLiteral("insert into opentabs values (%1,'DR')").arg(plan));
    }
    // thumbs stays empty when no plan qualified, so this also catches an empty query.
    if (thumbs.size() != 7) {
        out << "no case with seven images\n";
        return 1;
    }

    const int runs = 15;
    // The key derivation's cost is one decryption with the cached keys forgotten minus one with
    // them kept; for example, 30.00 ms minus 2.00 ms gives 28.00 ms.
    const double derive = bench::medianMs([&] {
        BotanWrapper::forgetDerivedKeys();
        bool ok = false;
        decryptimagedata(thumbs.first(), &ok);
    }, runs) - bench::medianMs([&] {
        bool ok = false;
        decryptimagedata(thumbs.first(), &ok);
    }, runs);
    out << "one key derivation (PBKDF2, 8192 rounds): " << QString::number(derive, 'f', 2) << " ms\n";

    auto sevenThumbnails = [&] {
        for (const QString &path : thumbs) {
            bool ok = false;
            QPixmap pixmap;
            pixmap.loadFromData(decryptimagedata(path, &ok));
        }
    };
    // Keys are forgotten before each run, so the first thumbnail derives the key and the other six
    // reuse it.
    const double baseline = bench::medianMs([&] {
        BotanWrapper::forgetDerivedKeys();
        sevenThumbnails();
    }, runs);
    out << "seven thumbnails decrypted and decoded, key derived once: " << QString::number(baseline, 'f', 2) << " ms\n";

    Launch page(nullptr);
    page.setWindowtype(1);
    page.resize(1500, 1000);
    // The first refresh is left untimed, so that building the page does not count in the figures.
    page.reloadpage();
    const double refresh = bench::medianMs([&] {
        // Forgetting the keys makes each refresh derive its key again, as it would just after
        // start-up.
        BotanWrapper::forgetDerivedKeys();
        page.reloadpage();
    }, runs);
    out << "plan-page refresh with seven thumbnails: " << QString::number(refresh, 'f', 2) << " ms, ratio "
        << QString::number(refresh / baseline, 'f', 2) << " (target at most 1.5)\n";
    // No keys are forgotten here, so the difference from the figure above is the derivation inside
    // a refresh.
    const double warm = bench::medianMs([&] { page.reloadpage(); }, runs);
    out << "the same refresh, key already derived: " << QString::number(warm, 'f', 2) << " ms\n";

    return 0;
}
