#pragma once

#include <QString>
#include <QStringList>

// The tables of the five installation databases, as the program uses them.
// Every id and number column has a numeric type: SQLite compares a bound
// text "57" equal to a stored 57 only under numeric affinity.
namespace installation {

enum class DatabaseFile { Main, Demo, Display, Setup, Reference };

QString databaseFileName(DatabaseFile which);
QStringList schemaStatements(DatabaseFile which);

// Creates resourcedatabase/, resourceimages/thumbnails/ and resourceuserfiles/
// under installDir and the five database files with their empty tables.
bool createEmptySchema(const QString &installDir, QString *error);

} // namespace installation
