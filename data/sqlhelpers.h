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

} // namespace sqlhelpers
