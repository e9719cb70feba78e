// What the opened annotation holds that no Save has stored yet, so that
// closing the treatment window can ask before it goes.
#include "VexGraphicView.h"

#include "burnfiles.h"

#include <QDebug>
#include <QFile>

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
            // A file that cannot be read is kept by the save as well.
            if (c.opened && !c.keep())
                continue;
            work.burns += burnfiles::burnsCounted(c);
            work.drawings += burnfiles::drawingsIn(c);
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
