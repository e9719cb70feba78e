#pragma once

#include "burnfiles.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

// Whether a burn file's burns are stored already. The side records that
// tell stored files apart (the opening's token, the rows of
// storedburnfiles, online the posted mark) can be lost, emptied or left
// half written by a power loss, and a folder can be copied back by hand,
// while the burns stay stored. So what the database (or the server) holds
// for the annotation decides; a damaged or missing record only means that
// the record cannot tell.
namespace burnfiles {

// Whether the records that name a burn file are whole: its opening folder's
// token is one whole token as the opening wrote it. A file lying in the
// annotation folder itself belongs to no opening and has no token to lose.
bool hasWholeIdentity(const QString &burnFile, const QString &annotationFolder);

// What the posted mark beside a burn file tells: none lies there; it names
// exactly the burns the file holds; or one lies there that does not read as
// them (empty, cut short, garbage, too large to read).
enum class PostedMark { Absent, Whole, Damaged };
PostedMark postedMarkOf(const QString &burnFile, const Leftovers::File &about, const Content &content);

// The offline judgement, on the connection the rows are stored through. A
// burn file is stored only when a row of actions of the annotation holds
// exactly what the file would store (the action text and every value taken
// from its header): the row its record in storedburnfiles names, or, with
// no such record, a row its own opening can have written, one written after
// the action the opening began from (the header's curractionid), so that a
// later opening's identical burns never count as an earlier one's. Such a
// row is taken for another opening's identical work only when the records
// tell so for certain: the file's token is whole, and the save that wrote
// the row recorded each of its rows, none of them as this file (under any
// name it was stored by).
class StoredBurns
{
public:
    // CopyOfStoring: no row holds it, but a file stored (or to be stored) in
    // this same save holds the same bytes and nothing tells the two apart;
    // once that one is stored, so is this.
    enum Verdict { NotStored, Stored, Unknown, CopyOfStoring };

    StoredBurns(const QSqlDatabase &db, const QString &annotationFolder, const QString &annotationid,
                const QString &userid);
    // False when the stored actions cannot be read; then nothing is judged.
    bool prepare();
    // The rows a save is writing now are not judged by the database: their
    // files are known here (storing()), with what tells them apart.
    void setOwnSave(int actionid) { ownSave = actionid; }
    // Unknown when a statement failed: neither offered nor stored again.
    Verdict verdict(const QString &path, const Content &content);
    // The file's burns go into the save's rows (or would, for an offer).
    void storing(const QString &path, const Content &content);

private:
    // Whether the rows of one save are told apart from this file by that
    // save's records; false when they cannot tell.
    bool recordsTellApart(const QVariant &actionid, const QString &path, const Content &content, bool *failed);

    QSqlDatabase db;
    QString folder;
    QString annotation;
    QString user;
    int ownSave = -1;
    QList<QByteArray> storingDigests; // of the files of the save under way
    bool records = false; // storedburnfiles can be read
    QSqlQuery recorded;   // the record of this file's key
    QSqlQuery matching;   // rows holding what the file would store
    QSqlQuery rowsOfSave;
    QSqlQuery recordsOfSave;
};

// The laser settings a burn file's header records, bound to the placeholders
// both the action row and the plan update use for them.
void bindBurnSettings(QSqlQuery &q, const Content &content);
// The values of an actions row that a burn file gives, bound to the
// placeholders of the row's insert (":machineid", ":pattern", ":diameter"
// and the others named after their columns), with ":numclicks" the spots
// it fired; false when the count passes an int.
bool bindStoredValues(QSqlQuery &q, const Content &content);

} // namespace burnfiles
