// What the opened annotation holds that no Save has stored yet, so that
// closing the treatment window can ask before it goes.
#include "VexGraphicView.h"

#include "burnfiles.h"

#include <QDebug>
#include <QFile>

namespace {

// Spots of one burn file: its shots times the spots each fired (the tally
// Apply Laser wrote, else the pattern's), as the save counts them.
int spotsIn(const burnfiles::Content &content)
{
    int perClick = content.value(QStringLiteral("burnspottally")).toInt(nullptr, 10);
    if (perClick <= 0)
        perClick = burnfiles::spotsPerClick(content.value(QStringLiteral("spotpattern")).toInt(nullptr, 10));
    return burnfiles::shotsIn(content) * qMax(perClick, 1);
}

} // namespace

QString VexGraphicView::openingFolder() const
{
    // Only this opening's own folder: another window's files are its own.
    return opening && opening->belongsTo(userid, annotationid) ? opening->folder() : QString();
}

VexGraphicView::UnsavedWork VexGraphicView::unsavedWork() const
{
    UnsavedWork work;
    const QString folder = openingFolder();
    if (!folder.isEmpty()) {
        for (const QString &path : burnfiles::burnFilesIn(folder)) {
            const burnfiles::Content c = burnfiles::readBurnFile(path);
            // A file that cannot be read is kept by the save as well: it
            // still holds work, of an unknown size.
            if (!c.opened) {
                work.burns += 1;
                continue;
            }
            if (!c.keep())
                continue;
            work.burns += spotsIn(c);
            work.drawings += c.value(QStringLiteral("annotations")).count(QLatin1String("<FreeDrawItem>"));
        }
    }
    work.drawings += unrecordedDrawings();
    return work;
}

bool VexGraphicView::discardUnsavedWork()
{
    bool all = true;
    const QString folder = openingFolder();
    if (!folder.isEmpty()) {
        for (const QString &path : burnfiles::burnFilesIn(folder)) {
            if (!QFile::remove(path)) {
                qDebug() << "burn file not discarded:" << path;
                all = false;
            }
        }
    }
    return all;
}
