// make-installation [--force] <installation folder>
// Writes the sample installation that kesta runs on: databases, encrypted
// image library and deployment settings. New secrets are drawn for every
// installation.
#include "makeinstallation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

// Parses the arguments in one pass and hands the folder and options to makeInstallation. Exit code
// 2 means a usage error, 1 a failed write and 0 success.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    installation::Options opts;
    QString folder;
    // Only -h/--help depends on order: it clears any folder already seen and stops the scan, so
    // "out -h" still prints the usage text.
    for (const QString &a : args) {
        if (a == QLatin1String("--force")) {
            opts.force = true;
        } else if (a == QLatin1String("--small")) {
            opts.small = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            folder.clear();
            break;
        } else if (a.startsWith(QLatin1String("-")) || !folder.isEmpty()) {
            std::fprintf(stderr, "make-installation: unexpected argument \"%s\"\n", qPrintable(a));
            return 2;
        } else {
            folder = a;
        }
    }
    if (folder.isEmpty()) {
        std::fprintf(stderr,
                     "usage: make-installation [--force] [--small] <installation folder>\n"
                     "Writes a sample KESTA installation into the folder (the folder of the kesta program).\n"
                     "  --force  overwrite an existing installation (its plans and treatments are lost)\n"
                     "  --small  two cases with small images, for quick tests\n");
        return 2;
    }
    // Times the whole write so the success message can report seconds to one decimal.
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!installation::makeInstallation(folder, opts, &error)) {
        std::fprintf(stderr, "make-installation: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("Sample installation written to %s in %.1f s.\nLog in as \"%s\" with the password \"%s\".\n", qPrintable(folder),
                timer.elapsed() / 1000.0, installation::sampleUserName, installation::samplePassword);
    return 0;
}
