/*
 * Resets the installation to a single user. It reads and decrypts the kept user id from
 * settingsdb, deletes other users' rows from the per-user tables in db and rebuilds the patient
 * plan list. It then rewrites the machines, spacing, lasers, lenses and spotpatterns lookup tables
 * in mainreferencedb, each in its own transaction that keeps earlier values for ids the table
 * already held. Unless demoavailable is "0", demodb gets the same row cleanup, a plan list owned
 * by user 200 and a fresh opentabs table filled from db's treatment plans.
 */
#include "dbclass.h"
#include "appsettings.h"
#include "sqlhelpers.h"

#include "cryptofunctions.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace {

// Both names are pasted into SQL text, so they must be literal identifiers, never user input.
struct UserColumn
{
    const char *table;
    const char *column;
};

// The column that names the owner of each per-user table.
const UserColumn ownedBefore[] = {
    {"actions", "actionuserid"},
    {"annotations", "userid"},
    {"people", "peopleid"},
    {"people_permissions", "peopleid"},
};
// Kept apart from ownedBefore because resetuserdata recreates opentabs in demodb between the two
// deletions.
const UserColumn ownedAfter[] = {
    {"treatmentplans", "userid"},
    {"treatments", "userid"},
};

// N is deduced from the array, so each list is walked whole. Prepare and exec results are ignored,
// so a missing table or column is skipped silently. Rows whose owner differs from user are
// deleted, and with user 0 that is every row with a nonzero owner. A NULL owner makes "<>" not
// true, so those rows stay.
template <size_t N>
void deleteRowsOfOtherUsers(const QSqlDatabase &handle, const UserColumn (&tables)[N], qint64 user)
{
    for (const UserColumn &t : tables) {
        QSqlQuery q(handle);
        q.prepare(QStringLiteral("delete from %1 where %2<>:userid").arg(QLatin1String(t.table), QLatin1String(t.column)));
        q.bindValue(QStringLiteral(":userid"), user);
        q.exec();
    }
}

struct LookupRow
{
    int id;
    QString title;
    QString chinesetitle; // used only for an id the table did not hold before
    bool textMissing = false; // its display text is not installed
};

// The order matches the values list built per row: chinesetitle, dr, rop and displayorder, then
// imagemag and spotmag, which are bound for lenses only.
const char *const keptColumns[] = {"chinesetitle", "dr", "rop", "displayorder", "imagemag", "spotmag"};

// Drops and re-creates one lookup table with every column the program reads.
// Titles are rewritten; the other values of ids that existed are kept, and
// ids that did not exist get values that show them in both lists. The table
// is replaced in one transaction so a failure leaves it as it was.
void rewriteLookupTable(QSqlDatabase reference, const QString &table, bool lens, const QVector<LookupRow> &rows)
{
    QHash<int, QSqlRecord> previous;
    // If the table does not exist, previous stays empty and every row gets the defaults.
    if (reference.tables().contains(table, Qt::CaseInsensitive)) {
        QSqlQuery read(reference);
        const bool readPrepared = read.prepare(QStringLiteral("select * from ") + table);
        // A read failure returns before the transaction, so nothing is dropped.
        if (!readPrepared || !read.exec()) {
            qDebug().noquote() << QStringLiteral("reset: cannot read ") + table + QStringLiteral(", left as it is");
            qDebug().noquote() << read.lastError().text();
            return;
        }
        while (read.next())
            previous.insert(read.record().value(QStringLiteral("id")).toInt(), read.record());
    }

    QString create = QStringLiteral("create table ") + table
                     + QStringLiteral(" (id INTEGER PRIMARY KEY, title TEXT, chinesetitle TEXT, dr INTEGER, rop INTEGER, displayorder INTEGER");
    if (lens)
        create += QStringLiteral(", imagemag REAL, spotmag REAL");
    create += QLatin1Char(')');

    if (!reference.transaction()) {
        qDebug().noquote() << QStringLiteral("reset: cannot start rewriting ") + table;
        return;
    }
    bool ok = true;
    QString error;
    {
        QSqlQuery q(reference);
        // The drop result is not checked; a failing create is what stops the rewrite.
        q.exec(QStringLiteral("drop table if exists ") + table);
        if (!q.exec(create)) {
            ok = false;
            error = q.lastError().text();
        }
    }
    if (ok) {
        QSqlQuery insert(reference);
        QString statement = QStringLiteral("insert into ") + table
                            + QStringLiteral(" (id,title,chinesetitle,dr,rop,displayorder");
        // Eight placeholders for lenses and six otherwise, matching the created columns.
        statement += lens ? QStringLiteral(",imagemag,spotmag) values (?,?,?,?,?,?,?,?)")
                          : QStringLiteral(") values (?,?,?,?,?,?)");
        if (!insert.prepare(statement)) {
            ok = false;
            error = insert.lastError().text();
        }
        for (int r = 0; ok && r < rows.size(); ++r) {
            const LookupRow &row = rows.at(r);
            // The defaults are the row's own chinesetitle, dr 1, rop 1, displayorder equal to the
            // id, and magnifications of 1.0.
            QVariantList values = {row.chinesetitle, 1, 1, row.id, 1.0, 1.0};
            QString title = row.title;
            const auto old = previous.constFind(row.id);
            if (old != previous.constEnd()) {
                for (int i = 0; i < 6; ++i) {
                    const int index = old->indexOf(QLatin1String(keptColumns[i]));
                    // A column the old table lacks keeps its default.
                    if (index >= 0)
                        values[i] = old->value(index);
                }
                // A missing display text must not blank a title that was there.
                if (row.textMissing)
                    title = old->value(QStringLiteral("title")).toString();
            }
            insert.addBindValue(row.id);
            insert.addBindValue(title);
            for (int i = 0; i < (lens ? 6 : 4); ++i)
                insert.addBindValue(values[i]);
            if (!insert.exec()) {
                ok = false;
                error = insert.lastError().text();
            }
        }
    }
    // A failed commit falls through to the rollback as well.
    if (ok && reference.commit())
        return;
    reference.rollback();
    qDebug().noquote() << QStringLiteral("reset: rewriting ") + table + QStringLiteral(" failed, left as it was");
    qDebug().noquote() << error;
}

} // namespace

void dbclass::resetuserdata()
{
    // The user kept: the stored id is encrypted, so compare its plain form.
    qint64 user = 0;
    {
        QSqlQuery q(settingsdb);
        const bool prepared = q.prepare(QStringLiteral("select userid from userdetails"));
        const sqlhelpers::LastRow stored = sqlhelpers::lastRow(q, prepared);
        // An unreadable table stops the reset before anything is deleted.
        if (!stored.ran) {
            qDebug() << "resetuserdata: userdetails cannot be read; nothing changed";
            qDebug().noquote() << stored.error;
            return;
        }
        // With no stored row the user stays 0.
        if (stored.found) {
            bool ok = false;
            user = decryptstring(stored.value.toString()).toLongLong(&ok);
            if (!ok) {
                qDebug() << "resetuserdata: the stored user id does not decrypt to a number; nothing changed";
                return;
            }
        }
    }

    // chineseCopy follows this object's language copy and chineseSetting the stored setting. The
    // db rebuild uses the setting for screen titles and the copy for unit titles.
    const bool chineseCopy = !displaylanguage.isEmpty();
    const bool chineseSetting = !appsettings::text("displaylanguage").isEmpty();

    deleteRowsOfOtherUsers(db, ownedBefore, user);
    deleteRowsOfOtherUsers(db, ownedAfter, user);
    sqlhelpers::rebuildPatientPlans(db, mainreferencedb, user, chineseSetting, chineseCopy,
                                    "insert into patientplans table failed");

    // Display texts 415 to 425 name the machines, lasers and spot patterns.
    QHash<int, QPair<QString, QString>> labels;
    {
        QSqlQuery q(displaydb);
        const bool prepared = q.prepare(QStringLiteral("select labelid,englishlabel,chineselabel from labels where labelid between :first and :last"));
        q.bindValue(QStringLiteral(":first"), 415);
        q.bindValue(QStringLiteral(":last"), 425);
        // A failure is only logged. labels stays empty, so every label title is empty and
        // textMissing keeps the old titles of existing ids.
        if (!prepared || !q.exec()) {
            qDebug() << "resetuserdata: display texts failed";
            qDebug().noquote() << q.lastError().text();
        }
        while (q.next())
            labels.insert(q.value(0).toInt(), qMakePair(q.value(1).toString(), q.value(2).toString()));
    }
    auto labelRow = [&](int id, int labelid, const QString &suffix) {
        const QPair<QString, QString> text = labels.value(labelid);
        const QString title = chineseCopy ? text.second : text.first;
        // textMissing is tested before the suffix is added, so an empty pattern text still counts
        // as missing even though the title reads " (2x2)".
        return LookupRow{id, title + suffix, text.second + suffix, title.isEmpty()};
    };

    QVector<LookupRow> machines;
    // Machine ids 1 to 7 take texts 415 to 421.
    for (int i = 0; i < 7; ++i)
        machines << labelRow(i + 1, 415 + i, QString());
    QVector<LookupRow> spacing;
    // Twenty-one rows, ids 1 to 21, titled "0.00" to "5.00" in steps of 0.25; id 3, for example,
    // is "0.50".
    for (int i = 0; i <= 20; ++i) {
        const QString title = QString::number(i * 0.25, 'f', 2);
        spacing << LookupRow{i + 1, title, title};
    }
    // Laser ids 1 and 2 take texts 422 and 423.
    const QVector<LookupRow> lasers = {labelRow(1, 422, QString()), labelRow(2, 423, QString())};
    const char *const lensTitles[] = {
        "Volk Area Centralis", "Volk HR Centralis", "Volk Super Macular 2.2", "Mainster Standard focal laser lens",
        "Mainster High Mag", "Volk TransEquator", "Volk Equator Plus", "Mainster Wide-Field", "Volk QuadrAspheric",
        "Volk SuperQuad 160", "Volk High res Wide Field", "Mainster PRP 165", "3-Mirror",
    };
    QVector<LookupRow> lenses;
    // Thirteen lenses, with the same text in both title columns.
    for (int i = 0; i < 13; ++i)
        lenses << LookupRow{i + 1, QLatin1String(lensTitles[i]), QLatin1String(lensTitles[i])};
    // Pattern 1 takes text 424, and ids 2 to 7 share text 425 with a size suffix, so id 3 ends in
    // " (3x3)".
    QVector<LookupRow> patterns = {labelRow(1, 424, QString())};
    for (int n = 2; n <= 7; ++n)
        patterns << labelRow(n, 425, QStringLiteral(" (%1x%1)").arg(n));

    rewriteLookupTable(mainreferencedb, QStringLiteral("machines"), false, machines);
    rewriteLookupTable(mainreferencedb, QStringLiteral("spacing"), false, spacing);
    rewriteLookupTable(mainreferencedb, QStringLiteral("lasers"), false, lasers);
    rewriteLookupTable(mainreferencedb, QStringLiteral("lenses"), true, lenses);
    rewriteLookupTable(mainreferencedb, QStringLiteral("spotpatterns"), false, patterns);

    // Only exactly "0" skips the demo; any other value, empty included, goes on.
    if (appsettings::text("demoavailable") == QLatin1String("0"))
        return;

    deleteRowsOfOtherUsers(demodb, ownedBefore, user);
    {
        QSqlQuery q(demodb);
        // Neither result is checked, and the table is recreated empty before it is filled below.
        q.exec(QStringLiteral("drop table opentabs"));
        q.exec(QStringLiteral("create table opentabs (planid INTEGER, plantype TEXT)"));
    }
    deleteRowsOfOtherUsers(demodb, ownedAfter, user);
    // Demo plans belong to the fixed user 200, with both titles following chineseCopy.
    sqlhelpers::rebuildPatientPlans(demodb, mainreferencedb, 200, chineseCopy, chineseCopy,
                                    "insert into patientplans table failed");

    QSqlQuery plans(db);
    // The plans are read from db, not demodb. Distinct applies to the pair, so a planid with two
    // DRROP values yields two tabs.
    const bool plansPrepared = plans.prepare(QStringLiteral("select distinct planid,DRROP from treatmentplans order by planid"));
    if (!plansPrepared || !plans.exec())
        return;
    QSqlQuery insert(demodb);
    insert.prepare(QStringLiteral("insert into opentabs (planid,plantype) values (:planid,:plantype)"));
    while (plans.next()) {
        insert.bindValue(QStringLiteral(":planid"), plans.value(0).toInt());
        insert.bindValue(QStringLiteral(":plantype"), plans.value(1).toString());
        // Insert failures are ignored, so one bad row does not stop the rest.
        insert.exec();
    }
}
