// Save and Finish offline: the burn files of the opened annotation become
// rows of actions; the completed flag; the user's working folder.
#include "VexGraphicView.h"

#include "BurnUpload.h"
#include "annotationxml.h"
#include "appsettings.h"
#include "burnfiles.h"
#include "dbclass.h"
#include "storedonce.h"
#include "windowquestions.h"

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>

#include <limits>

namespace {

const char insertActionRow[] =
    "insert into actions (micropulse, micropulse2, actionid, annotationid, actionuserid, annotationuserid, annotations, "
    "machine, laser, lens, spotpattern, spacing, numburns, numclicks, power, exposure, spotdiameter, repetitionrate, "
    "actiontype, actiondate, actiontime, timetaken, examstep, radius) "
    "values (:micropulse, :micropulse2, :actionid, :annotationid, :actionuserid, :annotationuserid, :annotations, "
    ":machineid, :laser, :lens, :pattern, :spacing, :numburns, :numclicks, :power, :exposure, :diameter, "
    ":repetitionrate, :actiontype, :actiondate, :actiontime, :timetaken, :examstep, :radius)";

const QString saveTitle = QStringLiteral("Save");
const QString saveTitleChinese = QStringLiteral("保存");

// A post whose success leaves the window as it is.
const int earlierKind = 12;

} // namespace

// --- Look-ups ------------------------------------------------------------------------

bool VexGraphicView::readActionType(const QString &annotation, int *kind)
{
    *kind = 2;
    QSqlQuery q(maindb);
    if (!q.prepare(QStringLiteral("select guideplanid, planid, treatmentid from annotations where annotationid=:annotationid")))
        return false;
    q.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!q.exec())
        return false;
    while (q.next()) {
        *kind = q.value(0).isNull() ? 2 : 6;
        if (!q.value(1).isNull())
            *kind = 2;
        if (!q.value(2).isNull())
            *kind = 4;
    }
    return q.lastError().type() == QSqlError::NoError;
}

int VexGraphicView::annotationActionType(QString annotation)
{
    int kind = 2;
    readActionType(annotation, &kind); // a statement that fails counts as "not set"
    return kind;
}

bool VexGraphicView::readNextActionId(int *id, QString *bad)
{
    // On the connection the rows go to, inside the save's transaction.
    QSqlQuery q(maindb);
    if (!q.prepare(QStringLiteral("select actionid from actions order by actionid desc LIMIT 1")) || !q.exec())
        return false;
    if (!q.next()) {
        *id = 1;
        return q.lastError().type() == QSqlError::NoError;
    }
    // Text, a negative, a fraction or a number at the end of the range
    // would give an id already used (or a wrapped one): never guessed.
    const QVariant v = q.value(0);
    const QString text = v.toString();
    bool plain = !v.isNull() && !text.isEmpty() && text.size() <= 10;
    for (const QChar c : text)
        plain = plain && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const qint64 last = plain ? text.toLongLong(nullptr, 10) : -1;
    if (!plain || last >= std::numeric_limits<int>::max()) {
        if (bad)
            *bad = v.isNull() ? QStringLiteral("empty") : text;
        return false;
    }
    *id = int(last + 1);
    return true;
}

// Removes nothing, whatever its name: starts this opening's burn folder and offers what earlier openings left unsaved.
void VexGraphicView::removeUserFolder(QString, QString, QString)
{
    if (burnFolder().isEmpty() && !annotationFolder().isEmpty())
        tellNoBurnFolder();
    // Online, what an earlier opening posted is told apart from what it did
    // not once the server's burns of the annotation are in; without an
    // annotation request to come (view modes 5 and 7) there is no telling.
    if (!isonline)
        offerLeftovers();
    else if (viewmodetext == QLatin1String("5") || viewmodetext == QLatin1String("7"))
        offerLeftovers(nullptr);
    else
        leftoversAwaitServer = true;
}

QString VexGraphicView::says(const QString &english, const QString &chinese) const
{
    return appsettings::bilingual(db->displayLanguage(), english, chinese);
}

QString VexGraphicView::countedWork(int burns, int drawings) const
{
    QStringList what;
    if (burns > 0)
        what << says(burnfiles::counted(burns, "burn", "burns"), QStringLiteral("%1 个光斑").arg(burns));
    if (drawings > 0)
        what << says(burnfiles::counted(drawings, "drawing", "drawings"), QStringLiteral("%1 个绘图").arg(drawings));
    return what.join(says(QStringLiteral(" and "), QStringLiteral("和")));
}

void VexGraphicView::countOffered(const QString &path, const burnfiles::Content &c, LeftoverOffer *offer)
{
    if (burnfiles::isEmptyStart(c))
        return; // removed unstored, as Save removes it
    const QString fault = burnfiles::checkBurnFile(c);
    if (!fault.isEmpty()) {
        offer->refused << QFileInfo(path).fileName() + QStringLiteral(" (") + fault + QLatin1Char(')');
        return;
    }
    offer->burns += burnfiles::burnsCounted(c);
    offer->drawings += burnfiles::drawingsIn(c);
    ++offer->sets;
}

bool VexGraphicView::passStoredLeftovers(burnfiles::Leftovers &left, LeftoverOffer *offer)
{
    burnfiles::StoredBurns already(maindb, burnfiles::WorkingFolder(userFilePath).annotationFolder(userid, annotationid),
                                   annotationid, userid);
    if (!already.prepare())
        return false;
    // In the order Store takes them, judged as it judges them: a copy of a
    // file it stores first is stored with it, not counted twice.
    const QStringList files = left.files;
    for (const QString &path : files) {
        const burnfiles::Content c = burnfiles::readBurnFile(path);
        const burnfiles::StoredBurns::Verdict verdict = already.verdict(path, c);
        if (verdict == burnfiles::StoredBurns::Unknown)
            return false;
        if (verdict == burnfiles::StoredBurns::CopyOfStoring)
            continue; // goes once the file it copies is stored
        if (verdict == burnfiles::StoredBurns::NotStored) {
            const int sets = offer->sets;
            countOffered(path, c, offer);
            if (offer->sets > sets)
                already.storing(path, c);
            continue;
        }
        // Stored by a save that ended before it removed the file: it goes
        // as that save would have taken it.
        if (!left.remove(path)) {
            qDebug() << "stored burn file not removed";
            left.pass(path);
        }
    }
    return true;
}

void VexGraphicView::passPostedLeftovers(burnfiles::Leftovers &left, const QByteArray *serverDocument)
{
    bool read = false;
    const QStringList held = serverDocument ? annotationxml::elementForms(*serverDocument, &read) : QStringList();
    const burnfiles::WorkingFolder working(userFilePath);
    const QString annotationFolder = working.annotationFolder(userid, annotationid);
    // One stored action proves one burn file at most. The actions this
    // image's files were posted as, or filed away on (its historic files),
    // are theirs: the same burns fired again and posted by a later opening
    // do not prove that an earlier, unanswered post was stored.
    QVector<bool> taken;
    bool historicTaken = false;
    auto takeHistoric = [&] {
        historicTaken = true;
        taken.fill(false, held.size());
        const QString historic = working.historicFolder(userid, annotationid);
        if (historic.isEmpty())
            return;
        const QStringList names = QDir(historic).entryList({QStringLiteral("savedLasers*")}, QDir::Files, QDir::Name);
        for (const QString &name : names) {
            if (name.endsWith(QLatin1String(".posted")))
                continue;
            const burnfiles::Content c = burnfiles::readBurnFile(historic + QLatin1Char('/') + name);
            bool whole = false;
            const QStringList run = annotationxml::elementForms(
                annotationxml::document(c.value(QStringLiteral("annotations"))).toUtf8(), &whole);
            if (c.opened && whole)
                annotationxml::claimRun(held, run, &taken);
        }
    };
    const QStringList files = left.files;
    for (const QString &path : files) {
        const burnfiles::Leftovers::File file = left.about.value(path);
        const burnfiles::Content content = burnfiles::readBurnFile(path);
        const burnfiles::PostedMark mark = burnfiles::postedMarkOf(path, file, content);
        // The mark is written before the post: a file without one, in a
        // folder whose records are whole, was never posted. Without the
        // server's burns there is nothing else to go by.
        if (mark == burnfiles::PostedMark::Absent && (!read || burnfiles::hasWholeIdentity(path, annotationFolder)))
            continue;
        if (!read) {
            // Whether the server holds them cannot be told now: neither
            // offered (they might be stored twice) nor lost.
            left.pass(path);
            continue;
        }
        // What the file holds decides, not what a mark says of it: a mark
        // can be cut short or damaged.
        const QString elements = content.opened ? content.value(QStringLiteral("annotations")) : file.postedAnnotations;
        bool whole = false;
        const QStringList sent = annotationxml::elementForms(annotationxml::document(elements).toUtf8(), &whole);
        if (!whole)
            continue; // offered as before
        if (!historicTaken)
            takeHistoric();
        if (!annotationxml::claimRun(held, sent, &taken))
            continue; // the server has not got them: offered as before
        // Stored by the server before the program ended: historic, as the
        // post's answer would have made it.
        if (!left.moveToHistoric(path))
            left.pass(path);
    }
}

void VexGraphicView::offerLeftovers(const QByteArray *serverDocument)
{
    leftoversAwaitServer = false;
    if (!opening || opening->leftoversSeen)
        return;
    opening->leftoversSeen = true;
    const std::shared_ptr<burnfiles::Leftovers> left =
        burnfiles::Leftovers::take(burnfiles::WorkingFolder(userFilePath), userid, annotationid);
    if (!left->unreadable.isEmpty())
        tellUnreadableLeftovers(*left);
    if (left->files.isEmpty())
        return;
    // What a save stored before it ended is not offered again.
    LeftoverOffer offer;
    if (isonline) {
        passPostedLeftovers(*left, serverDocument);
        for (const QString &path : qAsConst(left->files))
            countOffered(path, burnfiles::readBurnFile(path), &offer);
    } else if (!passStoredLeftovers(*left, &offer)) {
        return; // not known which are stored: kept for the next opening
    }
    if (left->files.isEmpty() || (offer.sets == 0 && offer.refused.isEmpty()))
        return;

    // The count is what Store stores; files it would refuse are named apart.
    const int shown = 8;
    QString refused = offer.refused.mid(0, shown).join(says(QStringLiteral(", "), QStringLiteral("，")));
    if (offer.refused.size() > shown)
        refused += says(QStringLiteral(" and %1 more"), QStringLiteral(" 及另外 %1 个")).arg(offer.refused.size() - shown);
    QString text;
    if (offer.sets == 0) {
        text = says(QStringLiteral("An earlier opening of this image ended without saving its burns, but they cannot "
                                   "be stored because their files are damaged: %1. Discard them, or keep them for "
                                   "your system administrator to look at?"),
                    QStringLiteral("此图像上次打开时留下了未保存的光斑，但其文件已损坏，无法存储：%1。"
                                   "丢弃它们，还是保留给系统管理员查看？"))
                   .arg(refused);
    } else {
        QString what = countedWork(offer.burns, offer.drawings);
        if (what.isEmpty())
            what = says(burnfiles::counted(offer.sets, "set of burns", "sets of burns"),
                        QStringLiteral("%1 组光斑").arg(offer.sets));
        text = says(QStringLiteral("An earlier opening of this image ended without saving its burns (%1). "
                                   "Store them now, as Save would, or discard them?"),
                    QStringLiteral("此图像上次打开时留下了未保存的工作（%1）。"
                                   "现在存储（与“保存”相同），还是丢弃？"))
                   .arg(what);
        if (!offer.refused.isEmpty())
            text += says(QStringLiteral("\n\n%1 further set(s) of burns cannot be stored because their files are "
                                        "damaged: %2. Storing keeps them in the working folder."),
                         QStringLiteral("\n\n另有 %1 组光斑因其文件已损坏而无法存储：%2。存储时它们将保留在工作"
                                        "文件夹中。"))
                        .arg(offer.refused.size())
                        .arg(refused);
    }
    QMessageBox box(QMessageBox::Question, says(QStringLiteral("Unsaved burns"), QStringLiteral("未保存的光斑")), text,
                    QMessageBox::NoButton, this);
    // File names are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    // Nothing to store: no button that would store nothing.
    QPushButton *store = offer.sets == 0 ? nullptr
                                         : box.addButton(says(QStringLiteral("Store them"), QStringLiteral("存储")),
                                                         QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(says(QStringLiteral("Discard them"), QStringLiteral("丢弃")),
                                         QMessageBox::DestructiveRole);
    QPushButton *later = box.addButton(says(QStringLiteral("Decide later"), QStringLiteral("以后再决定")),
                                       QMessageBox::RejectRole);
    box.setDefaultButton(store ? store : later);
    box.setEscapeButton(later);
    burnfiles::fitButtonsToText(box);
    // Closed with the window (a reply's notice closed it): decided later.
    if (!windowquestions::ask(box, this))
        return;
    if (store && box.clickedButton() == store) {
        storeLeftovers(left);
    } else if (box.clickedButton() == discard) {
        const QStringList files = left->files;
        for (const QString &path : files)
            if (!left->remove(path))
                qDebug() << "discarded burn file could not be removed";
    }
    // Decide later: they stay where they are for the next opening.
}

void VexGraphicView::storeLeftovers(const std::shared_ptr<burnfiles::Leftovers> &left)
{
    if (isonline) {
        // Through the server, as this window saves: each file posted on its
        // own (no reply closes the window on success); the posted ones go
        // to historic, a failed one stays for the next opening.
        if (!networkmanager) {
            windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                                  says(QStringLiteral("The earlier burns cannot be sent: this window has no connection "
                                                      "to the server. They are kept for the next opening."),
                                       QStringLiteral("无法发送先前的光斑：此窗口未连接到服务器。"
                                                      "这些光斑将保留到下次打开时。")));
            return;
        }
        auto *upload = new BurnUpload(networkmanager, maproot, userFilePath, networkmanager);
        connect(upload, &BurnUpload::finished, upload, &QObject::deleteLater);
        upload->setRequestMarker(requestMarker());
        upload->holdWhileSending(left);
        const int count = upload->prepareFiles(userid, BurnUpload::fromView(*this, false, QStringLiteral("0"), comments),
                                               left->files, earlierKind);
        // Offline the offer comes before the stored burns are read, so they
        // hold what Store stores. Online it waits for the server's burns,
        // which are drawn and counted by then: each file the server takes
        // is added to them here, as the next opening would show it.
        connect(upload, &BurnUpload::stored, this, [this](const QString &, const burnfiles::Content &content) {
            showStoredLeftover(burnfiles::storedAction(content), burnfiles::spotsFired(content));
        });
        QStringList notSent = upload->unreadable() + upload->refused();
        if (count > 0)
            emit burnsUnderWay(upload);
        upload->send();
        if (!notSent.isEmpty())
            windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                                  says(QStringLiteral("%1 set(s) of the earlier burns were not sent because their "
                                                      "files are damaged or cannot be read: %2. They are kept in the "
                                                      "working folder; please inform your system administrator."),
                                       QStringLiteral("先前的光斑中有 %1 组未发送，因为其文件已损坏或无法读取：%2。"
                                                      "这些文件保留在工作文件夹中；请通知系统管理员。"))
                                      .arg(notSent.size())
                                      .arg(notSent.join(QStringLiteral(", "))));
        return;
    }
    QStringList stored;
    QStringList refused;
    int kept = 0;
    // The clock of that opening is gone with it.
    if (!storeBurnFiles(left->files, QString(), QString(), QStringLiteral("00 : 00 : 00"), &stored, &refused, &kept))
        return; // told; the files stay for the next opening
    for (const QString &path : qAsConst(stored))
        if (!left->remove(path))
            qDebug() << "stored burn file not removed";
    // The plan page counts them now, as after a Save.
    if (!stored.isEmpty())
        emit reloadRadeduvUserPage();
    if (!refused.isEmpty())
        windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                              says(QStringLiteral("%1 of %2 sets of the earlier burns were not stored because their "
                                                  "files are damaged or cannot be read: %3. They are kept in the "
                                                  "working folder; please inform your system administrator."),
                                   QStringLiteral("先前的 %2 组光斑中有 %1 组未存储，因为其文件已损坏或无法读取：%3。"
                                                  "这些文件保留在工作文件夹中；请通知系统管理员。"))
                                  .arg(refused.size())
                                  .arg(refused.size() + kept)
                                  .arg(refused.join(QStringLiteral(", "))));
}

void VexGraphicView::showStoredLeftover(const QString &storedAction, int clicks)
{
    // Only an opening that shows every action's burns shows these: they are
    // actions of their own.
    if (annotationsCoverAll)
        recreateStoredItems(storedAction);
    emit notifyStoredClicks(clicks);
}

// --- Save, step by step ----------------------------------------------------------------

int VexGraphicView::unrecordedDrawings() const
{
    int n = 0;
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items)
        if (tagOf(item) == QLatin1String("FreeDrawItem") && !burnfiles::isRecorded(item))
            ++n;
    return n;
}

int VexGraphicView::vanishedBurnFiles() const
{
    int n = 0;
    for (const QString &path : recordedburnfiles)
        if (!QFileInfo(path).isFile())
            ++n;
    return n;
}

bool VexGraphicView::reportUnrecordedWork()
{
    const int drawings = unrecordedDrawings();
    const int vanished = vanishedBurnFiles();
    const int losses = unrecordedshots + drawings + vanished;
    // Without a folder for this opening's burns nothing was recorded, and a
    // Save would store nothing of them: said at every Save, never "saved".
    const bool noFolder = losses > 0 && burnFolder().isEmpty();
    if (losses <= reportedlosses && !noFolder)
        return false;
    reportedlosses = losses;
    // Saying that all is saved would lose these without a word. Nothing is
    // stored yet, so the user decides: free the disk and go on, or Save again
    // to store what the burn files hold.
    QStringList lost;
    if (unrecordedshots > 0)
        lost << says(QStringLiteral("%1 shot(s)"), QStringLiteral("%1 次击发")).arg(unrecordedshots);
    if (drawings > 0)
        lost << says(QStringLiteral("%1 drawing(s)"), QStringLiteral("%1 个绘图")).arg(drawings);
    QString text;
    if (!lost.isEmpty())
        text = lost.join(says(QStringLiteral(" and "), QStringLiteral("和")))
               + says(QStringLiteral(" could not be written to the working folder, so they cannot be saved. "),
                      QStringLiteral("无法写入工作文件夹，因此无法保存。"));
    if (vanished > 0)
        text += says(QStringLiteral("%1 set(s) of burns recorded in this window have vanished from the working "
                                    "folder, so they cannot be saved. "),
                     QStringLiteral("此窗口记录的 %1 组光斑已从工作文件夹中消失，因此无法保存。"))
                    .arg(vanished);
    if (noFolder) {
        windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                              text + says(QStringLiteral("No folder for this opening's burns could be made (%1). "
                                                         "Nothing has been saved. Please close the image and inform "
                                                         "your system administrator."),
                                          QStringLiteral("无法为本次打开建立光斑文件夹（%1）。未保存任何内容。"
                                                         "请关闭图像并通知系统管理员。"))
                                         .arg(noBurnFolderCause()));
        return true;
    }
    windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                          text + says(QStringLiteral("Nothing has been saved yet and the recorded burns are kept. Press "
                                                     "Save again to save the recorded burns without these, and please "
                                                     "inform your system administrator."),
                                      QStringLiteral("尚未保存任何内容，已记录的光斑均被保留。再次点击“保存”可保存"
                                                     "除上述之外已记录的光斑；并请通知系统管理员。")));
    return true;
}

void VexGraphicView::warnSaveFailed(const QString &why)
{
    windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                          says(QStringLiteral("The treatment could not be saved: %1. Nothing of it has been stored; the "
                                              "burns are kept, please try Save again, and inform your system "
                                              "administrator if this persists."),
                               QStringLiteral("无法保存本次治疗：%1。其中任何内容都未存储；光斑均被保留。请再次尝试"
                                              "“保存”；如果问题仍然存在，请通知系统管理员。"))
                              .arg(why));
}

bool VexGraphicView::storeBurnFile(QSqlQuery &insert, const burnfiles::Content &c, const SaveStamp &stamp)
{
    // The values taken from the file, bound as the comparison with stored
    // rows binds them. The file has been checked, so the tally is at most
    // one pattern's spots.
    if (!burnfiles::bindStoredValues(insert, c))
        return false;
    insert.bindValue(QStringLiteral(":actionid"), stamp.actionid);
    insert.bindValue(QStringLiteral(":annotationid"), annotationid);
    insert.bindValue(QStringLiteral(":actionuserid"), userid);
    insert.bindValue(QStringLiteral(":annotationuserid"), userid);
    insert.bindValue(QStringLiteral(":actiontype"), stamp.actiontype);
    insert.bindValue(QStringLiteral(":actiondate"), stamp.date);
    insert.bindValue(QStringLiteral(":actiontime"), stamp.time);
    insert.bindValue(QStringLiteral(":timetaken"), stamp.timetaken);
    insert.bindValue(QStringLiteral(":examstep"), QStringLiteral("1"));
    if (!insert.exec()) {
        qDebug() << "Error on saving action data " << insert.lastError().text();
        return false;
    }
    return true;
}

bool VexGraphicView::plansOfAnnotation(QStringList *plans)
{
    QSqlQuery q(maindb);
    q.prepare(QStringLiteral("select planid from annotations where annotationid=:annotationid"));
    q.bindValue(QStringLiteral(":annotationid"), annotationid);
    if (!q.exec()) {
        qDebug() << "problem capturing treatmentplans record" << q.lastError().text();
        return false;
    }
    while (q.next())
        plans->append(q.value(0).toString());
    return true;
}

bool VexGraphicView::updatePlans(const QStringList &plans, const burnfiles::Content &c)
{
    if (plans.isEmpty())
        return true;
    QSqlQuery u(maindb);
    if (burncount == 0) {
        u.prepare(QStringLiteral("update treatmentplans set machineid=:machineid,laserid=:laser,lensid=:lens,"
                                 "patternid=:pattern,power=:power,exposure=:exposure,spotsize=:diameter "
                                 "where planid=:planid"));
    } else {
        u.prepare(QStringLiteral("update treatmentplans set machineid=:machineid,laserid=:laser,lensid=:lens,"
                                 "patternid=:pattern,spacing=:spacing,numburnsplanned=:numburns,power=:power,"
                                 "exposure=:exposure,spotsize=:diameter where planid=:planid"));
    }
    for (const QString &plan : plans) {
        if (burncount == 0) {
            u.bindValue(QStringLiteral(":machineid"), machine);
            u.bindValue(QStringLiteral(":laser"), laserid);
            u.bindValue(QStringLiteral(":lens"), lensid);
            u.bindValue(QStringLiteral(":pattern"), pattern);
            u.bindValue(QStringLiteral(":power"), power);
            u.bindValue(QStringLiteral(":exposure"), exposure);
            u.bindValue(QStringLiteral(":diameter"), spotsize);
        } else {
            burnfiles::bindBurnSettings(u, c);
        }
        u.bindValue(QStringLiteral(":planid"), plan);
        if (!u.exec()) {
            qDebug() << "plan not updated" << u.lastError().text();
            return false;
        }
    }
    return true;
}

bool VexGraphicView::markTreatmentFinished()
{
    QSqlQuery treatmentsOf(maindb);
    treatmentsOf.prepare(QStringLiteral("select treatmentid from annotations where annotationid=:annotationid"));
    treatmentsOf.bindValue(QStringLiteral(":annotationid"), annotationid);
    if (!treatmentsOf.exec())
        return false;
    QStringList treatments;
    while (treatmentsOf.next())
        treatments.append(treatmentsOf.value(0).toString());
    QSqlQuery submit(maindb);
    submit.prepare(QStringLiteral("update treatments set status=:status, submitted =:submitted where treatmentid=:planid"));
    QSqlQuery complete(maindb);
    complete.prepare(QStringLiteral("update annotations set completed =:submitted where treatmentid=:treatmentid"));
    for (const QString &treatment : qAsConst(treatments)) {
        submit.bindValue(QStringLiteral(":status"), 5);
        submit.bindValue(QStringLiteral(":submitted"), 1);
        submit.bindValue(QStringLiteral(":planid"), treatment);
        complete.bindValue(QStringLiteral(":submitted"), 1);
        complete.bindValue(QStringLiteral(":treatmentid"), treatment);
        if (!submit.exec() || !complete.exec()) {
            qDebug() << "treatment not marked finished" << submit.lastError().text() << complete.lastError().text();
            return false;
        }
    }
    return true;
}

bool VexGraphicView::runOnWorkingDatabase(const char *statement)
{
    QSqlQuery q(maindb);
    if (q.exec(QLatin1String(statement)))
        return true;
    qDebug() << statement << "failed:" << q.lastError().text();
    return false;
}

bool VexGraphicView::storeBurnFiles(const QStringList &paths, const QString &updateplan, const QString &finish,
                                    const QString &timetakentext, QStringList *stored, QStringList *refused,
                                    int *keptFiles)
{
    // One transaction: the rows, the plan and the finish mark are stored
    // together or not at all, and the burn files go only once they are.
    // Taking the write lock first also keeps the next action id ours.
    if (!runOnWorkingDatabase("BEGIN IMMEDIATE")) {
        warnSaveFailed(says(QStringLiteral("the database is busy or cannot be written"),
                            QStringLiteral("数据库正忙或无法写入")));
        return false;
    }
    auto fail = [this](const QString &why) {
        runOnWorkingDatabase("ROLLBACK");
        warnSaveFailed(why);
        return false;
    };
    const QString cannotRead = says(QStringLiteral("the database could not be read"),
                                    QStringLiteral("无法读取数据库"));
    const QString cannotWrite = says(QStringLiteral("the database could not be written"),
                                     QStringLiteral("无法写入数据库"));

    // Never default values: a row with a used action id or the wrong type
    // would be worse than none.
    SaveStamp stamp;
    if (!readActionType(annotationid, &stamp.actiontype))
        return fail(cannotRead);
    QString badId;
    if (!readNextActionId(&stamp.actionid, &badId)) {
        if (badId.isEmpty())
            return fail(cannotRead);
        return fail(says(QStringLiteral("the last action id in the database (\"%1\") is not a plain number in range"),
                         QStringLiteral("数据库中最后一个操作编号（“%1”）不是范围内的普通数字"))
                        .arg(boundedinput::shownText(badId)));
    }
    stamp.actiontype += 1;
    stamp.date = QDate::currentDate();
    stamp.time = QTime::currentTime();
    stamp.timetaken = timetakentext;
    qDebug() << "nextactinid - " << stamp.actionid;

    QStringList plans;
    if (updateplan == QLatin1String("1") && !plansOfAnnotation(&plans))
        return fail(cannotRead);

    // Which burn files are stored is recorded with their rows, so that a
    // file whose removal never came (the program ended, the disk refused)
    // is not stored a second time. Made here, not required at log-in: older
    // databases lack it.
    if (!runOnWorkingDatabase("create table if not exists storedburnfiles (burnfile text primary key, "
                              "annotationid text, filename text, actionid integer, storedon text)"))
        return fail(cannotWrite);
    burnfiles::StoredBurns already(maindb, burnfiles::WorkingFolder(userFilePath).annotationFolder(userid, annotationid),
                                   annotationid, userid);
    if (!already.prepare())
        return fail(cannotRead);
    already.setOwnSave(stamp.actionid);
    // A record whose rows are gone is replaced by the one of the new rows.
    QSqlQuery record(maindb);
    if (!record.prepare(QStringLiteral("insert or replace into storedburnfiles (burnfile, annotationid, filename, "
                                       "actionid, storedon) values (:burnfile, :annotationid, :filename, "
                                       ":actionid, :storedon)")))
        return fail(cannotWrite);

    // A row per file that is whole; files without a burn or drawing are of
    // no use and go with the stored ones; the others stay and are named.
    QSqlQuery insert(maindb);
    insert.prepare(QLatin1String(insertActionRow));
    for (const QString &path : paths) {
        const burnfiles::Content c = burnfiles::readBurnFile(path);
        const QString name = QFileInfo(path).fileName();
        if (!c.opened) {
            *refused << name + says(c.tooLarge ? QStringLiteral(" (larger than any treatment writes)")
                                               : QStringLiteral(" (cannot be read)"),
                                    c.tooLarge ? QStringLiteral("（超出任何治疗所写的大小）")
                                               : QStringLiteral("（无法读取）"));
            continue;
        }
        if (burnfiles::isEmptyStart(c)) {
            *stored << path;
            continue;
        }
        // Also when a record of it was lost: the rows decide.
        const burnfiles::StoredBurns::Verdict verdict = already.verdict(path, c);
        if (verdict == burnfiles::StoredBurns::Unknown)
            return fail(cannotRead);
        if (verdict == burnfiles::StoredBurns::Stored || verdict == burnfiles::StoredBurns::CopyOfStoring) {
            *stored << path; // stored before, or now as its copy; only its removal is still due
            continue;
        }
        const QString fault = burnfiles::checkBurnFile(c);
        if (!fault.isEmpty()) {
            qDebug() << "burn file not stored:" << name << fault;
            *refused << name + QStringLiteral(" (") + fault + QLatin1Char(')');
            continue;
        }
        if (!storeBurnFile(insert, c, stamp) || !updatePlans(plans, c))
            return fail(cannotWrite);
        record.bindValue(QStringLiteral(":burnfile"), burnfiles::storedKey(path, c.digest));
        record.bindValue(QStringLiteral(":annotationid"), annotationid);
        record.bindValue(QStringLiteral(":filename"), name);
        record.bindValue(QStringLiteral(":actionid"), stamp.actionid);
        record.bindValue(QStringLiteral(":storedon"), QDateTime(stamp.date, stamp.time).toString(Qt::ISODate));
        if (!record.exec()) {
            qDebug() << "stored burn file not recorded:" << record.lastError().text();
            return fail(cannotWrite);
        }
        already.storing(path, c);
        *stored << path;
        ++*keptFiles;
    }

    // Once per save, also when no burn was made; not while burns the user
    // made are left out.
    if (finish == QLatin1String("1") && refused->isEmpty() && !markTreatmentFinished())
        return fail(says(QStringLiteral("the treatment could not be marked as finished"),
                         QStringLiteral("无法将治疗标记为已完成")));
    if (!runOnWorkingDatabase("COMMIT"))
        return fail(cannotWrite);
    return true;
}

void VexGraphicView::saveActionsRadeduv(QString close, QString updateplan, QString finish)
{
    // Shots and drawings that never reached a burn file, and burn files
    // that vanished, are told first; the user may then Save again to store
    // the rest.
    if (reportUnrecordedWork())
        return;

    const burnfiles::WorkingFolder folder(userFilePath);
    folder.ensureFolder(folder.historicFolder(userid, annotationid));
    const QString ownFolder = burnFolder();

    QStringList stored;
    QStringList refused;
    int keptFiles = 0; // files with burns or drawings that were stored
    if (!storeBurnFiles(burnfiles::burnFilesIn(ownFolder), updateplan, finish, timetaken, &stored, &refused,
                        &keptFiles))
        return;
    const QString current = burnfilename.isEmpty() ? QString() : ownFolder + QLatin1Char('/') + burnfilename;
    const bool currentByApplyLaser =
        stored.contains(current)
        && burnfiles::readBurnFile(current).value(QStringLiteral("burnspottally")).toInt(nullptr, 10) > 0;
    for (const QString &path : qAsConst(stored)) {
        if (!QFile::remove(path))
            qDebug() << "stored burn file not removed";
        recordedburnfiles.remove(path);
    }

    if (!refused.isEmpty()) {
        // The window stays open with the burns, and the files stay for a look.
        // Shots from now on go to a new file: one stored must not grow (it
        // would be stored again, or its new burns taken for stored ones).
        if (!current.isEmpty() && stored.contains(current)) {
            currentBurnFileStored = true;
            storedFileByApplyLaser = currentByApplyLaser;
        }
        windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                              says(QStringLiteral("The treatment could not be saved completely: %1 of %2 sets of burns "
                                                  "were not stored because their files are damaged or cannot be read: "
                                                  "%3. They are kept in the working folder; please inform your system "
                                                  "administrator."),
                                   QStringLiteral("本次治疗未能完整保存：%2 组光斑中有 %1 组未存储，因为其文件已损坏"
                                                  "或无法读取：%3。这些文件保留在工作文件夹中；请通知系统管理员。"))
                                  .arg(refused.size())
                                  .arg(refused.size() + keptFiles)
                                  .arg(refused.join(QStringLiteral(", "))));
        return;
    }

    // The window closes now; the stored burns go with it. A failed save
    // leaves them on screen.
    removeSelectedPreloaded();
    removeSelectedFreeDrawPreloaded();
    if (close == QLatin1String("1")) {
        emit notifyLoadProblem(db->getdisplaylabelbyid(634));
        emit reloadRadeduvUserPage();
    }
}

void VexGraphicView::setCompletedRadeduv(bool completed)
{
    const QString flag = completed ? QStringLiteral("1") : QStringLiteral("0");
    QSqlQuery actions(maindb);
    actions.prepare(QStringLiteral("update actions set completed=:completed where annotationid=:annotationid"));
    actions.bindValue(QStringLiteral(":completed"), flag);
    actions.bindValue(QStringLiteral(":annotationid"), annotationid);
    const bool actionsDone = actions.exec();
    QSqlQuery annotation(maindb);
    annotation.prepare(QStringLiteral("update annotations set completed=:comp where annotationid=:ann"));
    annotation.bindValue(QStringLiteral(":comp"), flag);
    annotation.bindValue(QStringLiteral(":ann"), annotationid);
    const bool annotationDone = annotation.exec();
    if (!actionsDone || !annotationDone) {
        qDebug() << "completed flag not stored" << actions.lastError().text() << annotation.lastError().text();
        windowquestions::tell(this, QMessageBox::Warning, says(saveTitle, saveTitleChinese),
                              says(QStringLiteral("The completed mark could not be stored. Please try again, and inform "
                                                  "your system administrator if this persists."),
                                   QStringLiteral("无法存储“已完成”标记。请重试；如果问题仍然存在，请通知系统管理员。")));
        return;
    }
    emit notifyLoadProblem(db->getdisplaylabelbyid(634));
    emit reloadRadeduvUserPage();
}
