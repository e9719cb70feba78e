#pragma once

// Statement helpers shared by the dbclass query files; lastRow also serves the
// plans page getters, so every "last row of one statement" read goes through it.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSqlError;
class QSqlQuery;

namespace sqlhelpers {

// A statement read for its last row, as the getters answer.
struct LastRow
{
    bool ran = false;   // prepared and executed
    bool found = false; // returned at least one row
    QVariant value;     // the chosen column of the last row; invalid when none
    QString error;      // the driver's error text when it did not run
};

// Executes q, prepared and bound by the caller (prepared: the outcome of its
// prepare), and keeps the given column of the last row.
LastRow lastRow(QSqlQuery &q, bool prepared = true, int column = 0);

// Column names are joined into statement texts, so anything that is not a
// plain identifier is refused before it reaches SQL.
bool isColumnName(const QString &column);

// "select <column> from <table> where <key>=:<placeholder>" with the id bound;
// the last row's value as text, the empty text when nothing is found. A
// refused or failed statement writes three lines naming the routine.
QString selectColumn(const QSqlDatabase &handle, const char *routine, const QString &column,
                     const QString &table, const QString &key, const QString &placeholder, int id);

// Replaces patientplans on target by one row per reference screen, numbered
// from 1 in screen order, for the given user. Titles are the unit's title,
// " - " and the screen's title, each half in the language chosen for it.
// All or nothing: on any failure (insertFailure names a refused row in the
// debug output) the earlier list stays as it was.
enum class Rebuild { Done, Busy, Failed };
Rebuild rebuildPatientPlans(QSqlDatabase target, const QSqlDatabase &reference, qint64 user,
                            bool chineseScreens, bool chineseUnits, const char *insertFailure);

// Whether a statement failed because another program holds the database.
bool busyError(const QSqlError &error);

// Each statement on a database another program holds locked waits SQLite's
// busy timeout before it fails, and an opening runs dozens. One read of each
// named connection waits once: the name of the first that is busy, or the
// empty text when all answer (a connection that is not open is no lock).
QString firstBusyConnection(const QStringList &connections);

// Said when an image cannot be opened because a database is busy, in the
// display language given (the empty text: English).
QString busyImageText(const QString &language);

} // namespace sqlhelpers
