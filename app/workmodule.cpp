#include "workmodule.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QMessageBox>

// Defined where the treatment code is linked in: the module, or a program that
// links it statically. Weak, so that the program itself builds without it.
extern "C" const WorkModuleApi *kesta_work_api() __attribute__((weak));

namespace workmodule {

QString moduleFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libkesta_work.so");
}

const WorkModuleApi *api(QString *error)
{
    static const WorkModuleApi *loaded = nullptr;
    if (loaded)
        return loaded;
    if (kesta_work_api) {
        loaded = kesta_work_api();
        return loaded;
    }
    QLibrary library(moduleFile());
    using Entry = const WorkModuleApi *(*)();
    const auto entry = reinterpret_cast<Entry>(library.resolve("kesta_work_api"));
    if (!entry) {
        // Not cached: a module put back in place is found at the next try.
        if (error)
            *error = library.errorString();
        return nullptr;
    }
    // Never unloaded: its windows and dialogs live on.
    loaded = entry();
    return loaded;
}

QString failureText(const QString &error)
{
    return QStringLiteral("Part of KESTA could not be loaded (%1): %2").arg(moduleFile(), error);
}

const WorkModuleApi *apiOrWarn(QWidget *parent)
{
    QString error;
    const WorkModuleApi *found = api(&error);
    if (!found)
        QMessageBox::critical(parent, QStringLiteral("KESTA"), failureText(error));
    return found;
}

} // namespace workmodule
