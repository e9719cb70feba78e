#include "storedonce.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QUuid>
#include <QVariant>

namespace burnfiles {

namespace {

// A token as Opening::claim writes it: a UUID without braces, nothing else.
const int tokenBytes = 36;

// storedKey gives 64 hex digits; anything else in the record is damage.
bool isKeyForm(const QString &key)
{
    if (key.size() != 64)
        return false;
    for (const QChar c : key) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

} // namespace

bool hasWholeIdentity(const QString &burnFile, const QString &annotationFolder)
{
    const QString folder = QDir::cleanPath(QFileInfo(burnFile).absolutePath());
    if (!annotationFolder.isEmpty() && folder == QDir::cleanPath(QFileInfo(annotationFolder).absoluteFilePath()))
        return true;
    // Only a plain file is opened: anything else in its place is damage.
    const QFileInfo token(openingTokenFile(folder));
    if (token.isSymLink() || !token.isFile() || token.size() != tokenBytes)
        return false;
    QFile file(token.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.read(tokenBytes + 1);
    if (text.size() != tokenBytes)
        return false;
    const QUuid id = QUuid::fromString(QLatin1String(text));
    return !id.isNull() && id.toByteArray(QUuid::WithoutBraces) == text;
}

PostedMark postedMarkOf(const QString &burnFile, const Leftovers::File &about, const Content &content)
{
    const QFileInfo mark(postedMarkFile(burnFile));
    if (!mark.exists() && !mark.isSymLink())
        return PostedMark::Absent;
    if (!about.posted)
        return PostedMark::Damaged; // there, but it could not be read
    // A file that cannot be read leaves the mark as the only account of it.
    if (!content.opened || about.postedAnnotations == content.value(QStringLiteral("annotations")))
        return PostedMark::Whole;
    return PostedMark::Damaged;
}

void bindBurnSettings(QSqlQuery &q, const Content &c)
{
    auto header = [&](const char *key) { return c.value(QLatin1String(key)); };
    q.bindValue(QStringLiteral(":machineid"), header("machine"));
    q.bindValue(QStringLiteral(":laser"), header("laser"));
    q.bindValue(QStringLiteral(":lens"), header("lens"));
    q.bindValue(QStringLiteral(":pattern"), header("spotpattern"));
    q.bindValue(QStringLiteral(":spacing"), header("spacing"));
    q.bindValue(QStringLiteral(":numburns"), header("numburns"));
    q.bindValue(QStringLiteral(":power"), header("power"));
    q.bindValue(QStringLiteral(":exposure"), header("exposure"));
    q.bindValue(QStringLiteral(":diameter"), header("spotdiameter"));
}

bool bindStoredValues(QSqlQuery &q, const Content &c)
{
    const int clicks = spotsFired(c);
    if (clicks < 0)
        return false;
    auto header = [&](const char *key) { return c.value(QLatin1String(key)); };
    q.bindValue(QStringLiteral(":micropulse"), header("micropulse"));
    q.bindValue(QStringLiteral(":micropulse2"), header("micropulse2"));
    q.bindValue(QStringLiteral(":annotations"), storedAction(c));
    bindBurnSettings(q, c);
    q.bindValue(QStringLiteral(":numclicks"), clicks);
    q.bindValue(QStringLiteral(":repetitionrate"), header("repetitionrate"));
    q.bindValue(QStringLiteral(":radius"), header("radius"));
    return true;
}

StoredBurns::StoredBurns(const QSqlDatabase &database, const QString &annotationFolder, const QString &annotationid,
                         const QString &userid)
    : db(database), folder(annotationFolder), annotation(annotationid), user(userid), recorded(database),
      matching(database), rowsOfSave(database), recordsOfSave(database)
{
}

bool StoredBurns::prepare()
{
    // The row's own values compare as the insert stored them ("is": a value
    // the file lacks was stored as null); the ids are the view's.
    if (!matching.prepare(QStringLiteral(
            "select distinct actionid from actions where annotationid=:annotationid "
            "and actionid<>:ownsave and actionuserid is :actionuserid "
            "and annotationuserid is :annotationuserid and annotations=:annotations and micropulse is :micropulse "
            "and micropulse2 is :micropulse2 and machine is :machineid and laser is :laser and lens is :lens "
            "and spotpattern is :pattern and spacing is :spacing and numburns is :numburns "
            "and numclicks is :numclicks and power is :power and exposure is :exposure "
            "and spotdiameter is :diameter and repetitionrate is :repetitionrate and radius is :radius"))
        || !rowsOfSave.prepare(
            QStringLiteral("select count(*) from actions where actionid=:actionid and annotationid=:annotationid"))) {
        qDebug() << "stored actions not readable:" << matching.lastError().text() << rowsOfSave.lastError().text();
        return false;
    }
    // Absent (never made, or dropped) or of another shape: no record tells.
    records = recorded.prepare(QStringLiteral("select actionid from storedburnfiles where burnfile=:burnfile"))
              && recordsOfSave.prepare(QStringLiteral("select burnfile, filename from storedburnfiles "
                                                      "where actionid=:actionid and annotationid=:annotationid"));
    if (!records)
        qDebug() << "no record of stored burn files:" << recorded.lastError().text()
                 << recordsOfSave.lastError().text();
    return true;
}

void StoredBurns::storing(const QString &, const Content &c)
{
    if (c.opened)
        storingDigests << c.digest;
}

StoredBurns::Verdict StoredBurns::verdict(const QString &path, const Content &c)
{
    if (!c.opened)
        return NotStored; // nothing to compare; storing names it
    // The same bytes as a file of this save, in a folder whose records
    // cannot tell the two apart: a copy of it.
    if (storingDigests.contains(c.digest) && !hasWholeIdentity(path, folder))
        return CopyOfStoring;
    QVariantList recordedSaves;
    if (records) {
        recorded.bindValue(QStringLiteral(":burnfile"), storedKey(path, c.digest));
        if (!recorded.exec()) {
            qDebug() << "stored burn files not checked:" << recorded.lastError().text();
            return Unknown;
        }
        while (recorded.next())
            recordedSaves << recorded.value(0);
        if (recorded.lastError().isValid()) {
            qDebug() << "stored burn files not checked:" << recorded.lastError().text();
            return Unknown;
        }
    }
    matching.bindValue(QStringLiteral(":ownsave"), ownSave);
    matching.bindValue(QStringLiteral(":annotationid"), annotation);
    matching.bindValue(QStringLiteral(":actionuserid"), user);
    matching.bindValue(QStringLiteral(":annotationuserid"), user);
    if (!bindStoredValues(matching, c))
        return NotStored; // no row can hold it
    if (!matching.exec()) {
        qDebug() << "stored actions not compared:" << matching.lastError().text();
        return Unknown;
    }
    // The action the file's opening began from; a header without a plain
    // one tells nothing, and any row may be the file's.
    const QString begun = c.value(QStringLiteral("curractionid"));
    const qint64 opened = isPlainDecimalId(begun) ? begun.toLongLong() : -1;
    QVariantList saves; // those that can have stored it
    QList<qint64> held;
    while (matching.next()) {
        const QVariant save = matching.value(0);
        held << save.toLongLong();
        // A save takes an action id above every one there is, so rows of
        // the file have one above the action its opening began from.
        if (save.toLongLong() > opened)
            saves << save;
    }
    if (matching.lastError().isValid()) {
        qDebug() << "stored actions not compared:" << matching.lastError().text();
        return Unknown;
    }
    // The rows decide: a record whose rows are gone stores nothing.
    for (const QVariant &save : qAsConst(recordedSaves))
        if (held.contains(save.toLongLong()))
            return Stored;
    if (saves.isEmpty())
        return NotStored;
    // Held already. Its own records damaged, the file cannot be told from
    // the one that was stored.
    if (!hasWholeIdentity(path, folder))
        return Stored;
    for (const QVariant &save : qAsConst(saves)) {
        bool failed = false;
        if (!recordsTellApart(save, path, c, &failed))
            return failed ? Unknown : Stored;
    }
    return NotStored; // each such row came from another opening's file
}

bool StoredBurns::recordsTellApart(const QVariant &actionid, const QString &path, const Content &c, bool *failed)
{
    if (!records)
        return false;
    rowsOfSave.bindValue(QStringLiteral(":actionid"), actionid);
    rowsOfSave.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!rowsOfSave.exec() || !rowsOfSave.next()) {
        qDebug() << "rows of a save not counted:" << rowsOfSave.lastError().text();
        *failed = true;
        return false;
    }
    const qint64 rows = rowsOfSave.value(0).toLongLong();
    rowsOfSave.finish();
    recordsOfSave.bindValue(QStringLiteral(":actionid"), actionid);
    recordsOfSave.bindValue(QStringLiteral(":annotationid"), annotation);
    if (!recordsOfSave.exec()) {
        qDebug() << "records of a save not read:" << recordsOfSave.lastError().text();
        *failed = true;
        return false;
    }
    const QFileInfo file(path);
    qint64 n = 0;
    bool apart = true;
    while (recordsOfSave.next()) {
        ++n;
        const QString key = recordsOfSave.value(0).toString();
        const QString name = recordsOfSave.value(1).toString();
        if (!isKeyForm(key)) {
            apart = false; // a damaged record tells nothing
            continue;
        }
        // Stored under another name and renamed since: the key it would
        // have had under that name is the record's. A file of that name
        // still there is another file.
        if (name != file.fileName() && isBurnFileName(name)) {
            const QString asNamed = file.absolutePath() + QLatin1Char('/') + name;
            if (!QFileInfo::exists(asNamed) && storedKey(asNamed, c.digest) == key)
                apart = false;
        }
    }
    if (recordsOfSave.lastError().isValid()) {
        qDebug() << "records of a save not read:" << recordsOfSave.lastError().text();
        *failed = true;
        return false;
    }
    // Every row of that save recorded, none as this file.
    return apart && n == rows;
}

} // namespace burnfiles
