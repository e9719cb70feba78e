#pragma once

// Statement helpers shared by the dbclass query files; not for other folders.

#include <QSqlDatabase>
#include <QString>

namespace sqlhelpers {

// Column names are joined into statement texts, so anything that is not a
// plain identifier is refused before it reaches SQL.
bool isColumnName(const QString &column);

// "select <column> from <table> where <key>=:<placeholder>" with the id bound;
// the last row's value as text, the empty text when nothing is found. A
// refused or failed statement writes three lines naming the routine.
QString selectColumn(const QSqlDatabase &handle, const char *routine, const QString &column,
                     const QString &table, const QString &key, const QString &placeholder, int id);

// Empties patientplans on target and writes one row per reference screen,
// numbered from 1 in screen order, for the given user. Titles are the unit's
// title, " - " and the screen's title, each half in the language chosen for
// it. A failed insert writes insertFailure and two further lines and the
// rebuild goes on with the next screen.
void rebuildPatientPlans(QSqlDatabase target, const QSqlDatabase &reference, qint64 user,
                         bool chineseScreens, bool chineseUnits, const char *insertFailure);

} // namespace sqlhelpers
