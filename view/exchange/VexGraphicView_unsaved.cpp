// What the opened annotation holds that no Save has stored yet, so that
// closing the treatment window can ask before it goes.
#include "VexGraphicView.h"

#include "burnfiles.h"
#include "windowquestions.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <cerrno>
#include <cstring>

namespace {

// A warning about files of the working folder: their names are shown as they
// are, never as markup, and the button keeps its whole text.
void warnPlainly(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    burnfiles::fitButtonsToText(box);
    windowquestions::ask(box, parent);
}

} // namespace

// Returns an empty string when there is no opening or the opening is not tied to this view's
// userid and annotationid. The callers below treat an empty result as "no folder" and skip
// scanning or deleting files.
QString VexGraphicView::openingFolder() const
{
    // Only this opening's own folder: another window's files are its own.
    return opening && opening->belongsTo(userid, annotationid) ? opening->folder() : QString();
}

// Adds up burns and drawings from every burn file in this opening's folder. It skips only files
// that were opened and whose content reports keep() as false. A file that could not be opened is
// still counted, matching what a save keeps.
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
    // Drawings not yet written to any file are added even when there is no folder. So a view with
    // no folder of its own can still report unsaved drawings.
    work.drawings += unrecordedDrawings();
    return work;
}

// Tries to remove every burn file in the opening's folder. It goes on past a failed removal and
// returns false if any file stayed. With no folder it returns true, because there is nothing to
// remove. Drawings held only by the view are not touched here.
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

void VexGraphicView::tellUnreadableLeftovers(const burnfiles::Leftovers &left)
{
    using Unreadable = burnfiles::Leftovers::Unreadable;
    // A folder full of them must not give a box taller than the screen.
    const int shown = 8;
    QStringList names;
    for (const Unreadable &u : left.unreadable) {
        // Stops after eight names. For example, with 11 unreadable files, eight are named and the
        // text ends with " and 3 more".
        if (names.size() == shown)
            break;
        QString why;
        switch (u.why) {
        case Unreadable::NotRegular:
            why = says(QStringLiteral("not a regular file; left in place"), QStringLiteral("不是普通文件；保留原处"));
            break;
        case Unreadable::CannotOpen:
            why = says(QStringLiteral("cannot be opened"), QStringLiteral("无法打开"));
            break;
        case Unreadable::TooLarge:
            why = says(QStringLiteral("larger than any treatment writes"), QStringLiteral("超出任何治疗所写的大小"));
            break;
        case Unreadable::NotABurnFile:
            why = says(QStringLiteral("not a burn file"), QStringLiteral("不是光斑文件"));
            break;
        }
        // The move-aside note is added after the reason, so a file that is not regular and also
        // stayed in place shows both parts.
        if (u.leftInPlace)
            why += says(QStringLiteral("; could not be moved aside, left in place"),
                        QStringLiteral("；无法移至一旁，保留原处"));
        names << says(QStringLiteral("%1 (%2)"), QStringLiteral("%1（%2）")).arg(u.name, why);
    }
    // The separator and the "more" suffix are chosen by says() together with the reason texts, so
    // every part of the list is in the same language.
    QString list = names.join(says(QStringLiteral(", "), QStringLiteral("，")));
    if (left.unreadable.size() > shown)
        list += says(QStringLiteral(" and %1 more"), QStringLiteral(" 及另外 %1 个")).arg(left.unreadable.size() - shown);
    // The count fills %1 first. The second arg() call then fills the lowest remaining markers, %2
    // with the list and %3 with the folder, in that order.
    warnPlainly(this, says(QStringLiteral("Unreadable files"), QStringLiteral("无法读取的文件")),
                says(QStringLiteral("%1 file(s) left by an earlier opening of this image could not be read, so "
                                    "their burns are neither counted nor offered: %2. Nothing of them has been "
                                    "deleted; they are kept in %3. Please inform your system administrator."),
                     QStringLiteral("此图像先前打开时留下的 %1 个文件无法读取，因此其中的光斑既不计入也不提供"
                                    "存储：%2。这些文件均未删除，保留在 %3 中。请通知系统管理员。"))
                    .arg(left.unreadable.size())
                    .arg(list, QDir::toNativeSeparators(left.annotationFolder())));
}

// A value of 0 is not an errno here. It stands for the refusal made when the working folder
// already holds burnfiles::maxOpenings folders. Any errno not named in a case is described in
// words through strerror.
QString VexGraphicView::noBurnFolderCause() const
{
    switch (burnFolderRefusedWhy) {
    case 0:
        return says(QStringLiteral("it holds %1 folders of other openings already"),
                    QStringLiteral("其中已有 %1 个其他打开的文件夹"))
            .arg(burnfiles::maxOpenings);
    case ENOSPC:
    case EDQUOT:
        return says(QStringLiteral("the disk is full"), QStringLiteral("磁盘已满"));
    case EACCES:
    case EPERM:
    case EROFS:
        return says(QStringLiteral("the working folder cannot be written"), QStringLiteral("工作文件夹无法写入"));
    default:
        return says(QStringLiteral("the system reports: %1"), QStringLiteral("系统报告：%1"))
            .arg(QString::fromLocal8Bit(std::strerror(burnFolderRefusedWhy)));
    }
}

// The flag is set before the box is shown. Any later call, including one made while the box is
// still open, returns without warning again, so the warning appears once per view.
void VexGraphicView::tellNoBurnFolder()
{
    if (noBurnFolderTold)
        return;
    noBurnFolderTold = true;
    warnPlainly(this, says(QStringLiteral("Burns not recorded"), QStringLiteral("光斑无法记录")),
                says(QStringLiteral("Burns cannot be recorded for this image: no folder for this opening's burns "
                                    "could be made in the working folder %1 (%2). Shots fired now would not be "
                                    "saved. Please close the image and inform your system administrator."),
                     QStringLiteral("无法为此图像记录光斑：无法在工作文件夹 %1 中为本次打开建立光斑文件夹（%2）。"
                                    "现在击发的光斑将不会被保存。请关闭图像并通知系统管理员。"))
                    .arg(QDir::toNativeSeparators(annotationFolder()), noBurnFolderCause()));
}
