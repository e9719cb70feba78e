#pragma once

#include "annotationxml.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include <sys/types.h>

class QColor;
class QFile;
class QGraphicsItem;
class QLockFile;
class QMessageBox;

// Burn files: one key|value text file per set of laser parameters, in the
// user's working folder, in the folder of the opening that made them
// (userFilePath/<userid>/<annotationid>/opening_<n>/). Each holds
// 17 header lines and a last line "annotations|" followed by the annotation
// XML elements of the burns and drawings made with those parameters.
namespace burnfiles {

// Ids become folder and file names, so only plain decimal ids (ASCII digits,
// at most 18 of them) are accepted.
bool isPlainDecimalId(const QString &id);

// Builds paths below the working folder and refuses everything else: every
// path returned is inside userFilePath, and nothing outside it is created,
// written or removed. Refused paths come back as the empty text.
class WorkingFolder
{
public:
    explicit WorkingFolder(const QString &userFilePath);

    bool isUsable() const { return !root.isEmpty(); }
    QString base() const { return root; }

    QString userFolder(const QString &userid) const;
    QString annotationFolder(const QString &userid, const QString &annotationid) const;
    QString historicFolder(const QString &userid, const QString &annotationid) const;
    QString markupFile(const QString &userid, const QString &annotationid) const;
    // Only names of the form savedLasers_<id>_<id>_<id>_<number>.txt.
    QString burnFile(const QString &userid, const QString &annotationid, const QString &burnfilename) const;

    // Creates a folder (with missing parents) that lies inside the working
    // folder, also when followed through links. False when refused or failed.
    bool ensureFolder(const QString &folder) const;
    // Removes the user folder with everything in it; a link is removed as a
    // link, never followed. A missing folder counts as removed.
    bool removeUserFolder(const QString &userid) const;
    // True when the path, with links resolved as far as it exists, stays
    // inside the working folder.
    bool isInside(const QString &path) const;

private:
    QString root; // absolute, cleaned, no trailing "/"
};

// Opens a file of the working folder for reading only when it is a regular
// file itself (not a link): a FIFO in its place would block the open, and
// the opening of the image with it, for good; a device or a link could hand
// over anything. False for anything else, which is left as it is.
bool openRegularFile(QFile &file, const QString &path);
// True when the entry itself (not what a link points to) is a regular file.
bool isRegularEntry(const QString &path);

// --- Openings ---------------------------------------------------------------

// One opening of an image: its burn files live in a sub-folder
// "opening_<n>" of the annotation folder, which a lock file marks as in use
// for as long as the opening lives (also across program instances on the
// same installation). Two openings never share a folder, so neither can
// touch the other's burns; a folder whose lock is free was left by an
// opening that ended without saving (a crash, a failed save) and holds
// leftovers.
class Opening
{
public:
    ~Opening();
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    // A new folder of the annotation, locked; null when it cannot be made.
    // When every number is taken, the folders that no lock holds and that
    // hold nothing are cleared first. Without a folder, error (when given)
    // tells why: the system's error number (ENOSPC for a full disk), or 0
    // when every number is taken.
    static std::shared_ptr<Opening> claim(const WorkingFolder &folder, const QString &userid,
                                          const QString &annotationid, int *error = nullptr);
    QString folder() const { return path; }
    bool belongsTo(const QString &userid, const QString &annotationid) const;
    // Set once the leftovers of earlier openings have been dealt with.
    bool leftoversSeen = false;

private:
    Opening() = default;
    static std::shared_ptr<Opening> claimIn(const WorkingFolder &folder, const QString &annotationFolder,
                                            const QString &userid, const QString &annotationid, int *error);
    QString path;
    QString user;
    QString annotation;
    std::unique_ptr<QLockFile> lock;
};

// Opening folders an annotation may have at once: enough for every window
// that could be open at once, and for folders left behind until the next
// opening of their image takes them.
const int maxOpenings = 10000;

// The lock file of an opening folder.
QString openingLockFile(const QString &openingFolder);
// The file that names one opening folder's life: a random token written when
// the folder is claimed. Folder numbers are used again once a folder is
// gone; the token tells a later opening's burn files from an earlier one's.
QString openingTokenFile(const QString &openingFolder);

// A lock file that names no holder (empty or unreadable, as a power loss can
// leave it; a folder or a link in its place, which no lock ever is) and was
// last written before the machine started, or over a minute ago either way
// round (a clock set back must not keep it for ever): nobody holds it. A lock
// being written now names its holder within that minute; one naming a holder
// is left to QLockFile. A holder that lives keeps its lock all the same: the
// removal needs the native lock its holder keeps on the file.
bool isHolderlessStaleLock(const QString &lockFile);
// When the machine last started; invalid when not known.
QDateTime machineStart();
// Makes machineStart() answer the given time (invalid: not known) instead of
// the system's, until resetMachineStart(); for checking the rule above.
void overrideMachineStart(const QDateTime &start);
void resetMachineStart();

// The write(2) through which an opening's token and the copy of a file set
// aside are written; replaced (by a test) with one that takes fewer bytes
// than asked, until resetWriter().
using Writer = ssize_t (*)(int fd, const void *data, size_t size);
void overrideWriter(Writer writer);
void resetWriter();

// --- Stored once ------------------------------------------------------------

// What identifies a burn file for the record of stored ones: its opening
// folder's name and token, its own name and a digest of its content. It names
// no absolute path, so it holds when the installation moves, and it differs
// for a file of another opening that happens to hold the same burns.
QString storedKey(const QString &path, const QByteArray &contentDigest);

// The mark beside a burn file whose burns were posted to the server: the
// annotations text sent. It tells, after the program ended before the file
// moved to historic, that the server may hold those burns already.
QString postedMarkFile(const QString &burnFile);
bool writePostedMark(const WorkingFolder &folder, const QString &burnFile, const QString &annotations);
// The annotations text of a posted mark; false when there is none.
bool readPostedMark(const QString &burnFile, QString *annotations);
// Moves a posted burn file into the annotation's historic folder (under a
// new name when one of the same name is there) and removes its posted mark.
bool moveToHistoric(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                    const QString &burnFile);

// Burn files left by earlier openings of an annotation that have ended:
// those in folders whose lock is free, and those lying in the annotation
// folder itself (written before openings had folders of their own). While
// this object lives, their folders are locked, so no other window or
// instance takes them at the same time. Files without any burn or drawing
// are removed at once; the others are listed.
class Leftovers
{
public:
    ~Leftovers();
    Leftovers(const Leftovers &) = delete;
    Leftovers &operator=(const Leftovers &) = delete;

    static std::shared_ptr<Leftovers> take(const WorkingFolder &folder, const QString &userid,
                                           const QString &annotationid);
    struct File
    {
        int burns = 0;        // spots fired, as the closing question counts them
        int drawings = 0;
        bool posted = false;  // a posted mark lies beside it
        QString postedAnnotations;
    };
    QStringList files;   // full paths, in name order per folder
    QHash<QString, File> about; // per listed file
    // Files of the ended openings that could not be read: neither listed
    // nor deleted. A burn file that is not one, or too large, or that cannot
    // be opened, is moved into the annotation's "unreadable" folder so that
    // it is not met again (left where it is unless its copy there is whole); a side file that is not a regular file (a FIFO, a
    // link, a folder) is left where it is.
    struct Unreadable
    {
        enum Why { NotRegular, CannotOpen, TooLarge, NotABurnFile };
        QString name;  // where it lies now, relative to the annotation folder
        Why why = CannotOpen;
        // A burn file that could not be moved (no room there, no folder):
        // still where it was, whole.
        bool leftInPlace = false;
    };
    QList<Unreadable> unreadable;
    QString annotationFolder() const;
    int burns() const;
    int drawings() const;
    // Removes one listed file (stored or discarded); false when it stays.
    bool remove(const QString &path);
    // Moves one listed file to historic (the server holds its burns).
    bool moveToHistoric(const QString &path);
    // Leaves one listed file where it is, unlisted: it is neither offered
    // nor stored now.
    void pass(const QString &path);

private:
    Leftovers() = default;
    WorkingFolder working{QString()};
    QString user;
    QString annotation;
    QStringList folders; // the ended openings' folders taken here
    QList<std::shared_ptr<QLockFile>> locks;
};

// "savedLasers_" + userid + "_" + annotationid + "_" + actionid + "_" + number + ".txt";
// empty when an id is not plain decimal or the number is negative.
QString burnFileName(const QString &userid, const QString &annotationid, const QString &actionid, int number);
bool isBurnFileName(const QString &name);

// Spots fired per click of a spot pattern (spotpatterns::spotsPerShot).
int spotsPerClick(int pattern);

// The header values, in file order, taken from the view when a file starts.
struct Header
{
    QString annotationid;
    int burnspottally = 0;        // spotsPerClick(pattern) when started by Apply Laser, else 0
    int laser = 0;
    double spacing = 0;           // the list position of the chosen spacing
    double exposure = 0;
    double power = 0;
    QString curractionid;
    QString annotationuserid;     // the owner of the opened action
    int lens = 0;
    int spotpattern = 0;
    int numburns = 0;
    QString actionuserid;         // the current user
    int radius = 0;
    double spotdiameter = 0;
    int machine = 0;
    double repetitionrate = 0;
};

// The 17 header lines ("key|value" and "\n" each) and "annotations|" without a line break.
QString headerText(const Header &header);

// Each of these opens the file, writes and closes it again, so everything is
// on disk when they return. They report failure only through the result.
bool startBurnFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                   const QString &burnfilename, const Header &header);
bool appendToBurnFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                      const QString &burnfilename, const QString &elements);
// The same in a given burn folder (an opening's) inside the working folder.
bool startBurnFileIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                     const Header &header);
bool appendToBurnFileIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                        const QString &elements);

// --- Recording the scene ---------------------------------------------------

// Data key on a drawing item that marks it as written to a burn file.
const int RecordedKey = 1000;

// What one shot or drawing adds to the current burn file: one <laser> element
// with the given values when the scene holds an aiming beam (tag "0", "3" or
// "4"), however many it holds, and a <FreeDrawItem> element per drawing (tag
// "FreeDrawItem") not yet recorded.
struct SceneElements
{
    QString xml;
    int lasers = 0;
    QList<QGraphicsItem *> drawings;
};
SceneElements collectSceneElements(const QList<QGraphicsItem *> &items, const annotationxml::LaserValues &values);
// A colour's name as drawings keep it in their data slots 3 and 4 and the
// documents write it: "#rrggbb" when opaque, "#aarrggbb" otherwise, so that
// QColor::setNamedColor gives back the same colour, alpha included.
QString colourName(const QColor &colour);
// A drawing's pen or fill colour (data 3 and 4): a colour by the rule above,
// anything else as its text.
QString colourName(const QVariant &value);
void markRecorded(const QList<QGraphicsItem *> &drawings);
bool isRecorded(const QGraphicsItem *item);

// collectSceneElements, appendToBurnFile and, once written, markRecorded, so
// that every drawing lands in exactly one burn file. False when nothing could
// be written (no elements also counts as success); then lostShots, when
// given, receives the number of shots that were not written (drawings stay
// unrecorded and go with the next append that succeeds).
bool recordScene(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                 const QString &burnfilename, const QList<QGraphicsItem *> &items,
                 const annotationxml::LaserValues &values, int *lostShots = nullptr);
// The same in a given burn folder; appended, when given, tells whether any
// element reached the file.
bool recordSceneIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                   const QList<QGraphicsItem *> &items, const annotationxml::LaserValues &values,
                   int *lostShots = nullptr, bool *appended = nullptr);

// --- Reading ----------------------------------------------------------------

// Largest burn file read. A burn file holds the burns and drawings of one
// laser set-up, about 600 bytes a shot: 32 MB is over 50,000 shots, more than
// any treatment fires with one set-up. A larger file is refused unread.
const qint64 maxBurnFileBytes = 32 * 1024 * 1024;

struct Content
{
    bool opened = false;          // false also when refused for its size
    bool tooLarge = false;        // larger than maxBurnFileBytes: not read
    QStringList lines;            // without line ends (CR LF or LF)
    QHash<QString, QString> values; // key -> value, the last line of a key wins
    QByteArray digest;            // SHA-256 of the bytes read

    // True when the file holds burns or drawings, whole or damaged: a line
    // contains "keepme", or an annotations line holds anything. Only a file
    // without either may be deleted unstored.
    bool keep() const;
    // The value of a key; "0" for missing burnspottally, micropulse and micropulse2, else "".
    QString value(const QString &key) const;
};
// Reads a burn file whole; one larger than maxBurnFileBytes is refused before
// any of it is read (opened false, tooLarge true), and so is anything but a
// regular file.
Content readBurnFile(const QString &path);
// True only for what the program itself writes when a burn file starts and
// nothing is fired or drawn into it: the whole header and an empty
// annotations line. Only such a file may go without being stored or named.
bool isEmptyStart(const Content &content);

// Why a burn file cannot be stored as it is, the empty text when it can: its
// header must hold every key the save stores, with numbers in range (counts
// as whole numbers, the spots per click one of a pattern's), its last line
// must be the annotations line and its elements whole (annotationxml::checkElements).
QString checkBurnFile(const Content &content);

// Regular files "savedLasers*.txt" of an annotation folder (no links), full
// paths, sorted by file name ignoring case.
QStringList burnFilesIn(const QString &annotationFolder);

// Shots recorded in a burn file: each shot appends exactly one <laser>
// element, so this times the spots per click is the file's true click count.
// Only elements the stored action shows count: none nested in another.
int shotsIn(const Content &content);
// Free drawings recorded in a burn file, counted the same way.
int drawingsIn(const Content &content);
// "1 burn", "3 burns": a count of unsaved work as the questions name it.
QString counted(int n, const char *one, const char *many);
// Widens the buttons of a question to their whole text: a window's style
// sheet may give message-box buttons a fixed narrow width.
void fitButtonsToText(QMessageBox &box);

// Spots a burn file fired: its shots times the spots each fired (the tally
// Apply Laser wrote, else its pattern's); -1 when that passes an int.
int spotsFired(const Content &content);
// The burns a burn file counts for in the questions about unsaved work: the
// spots it fired, its shots where its pattern fires no known spots, and 1
// for a file that cannot be read (work of an unknown size, kept all the same).
int burnsCounted(const Content &content);

// The stored action text of a burn file: "<Laserproperties>" + its annotations + "</Laserproperties>".
QString storedAction(const Content &content);

// Replaces markup_xml.txt of the annotation folder with the text and one line end.
bool writeMarkupFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                     const QString &text);

} // namespace burnfiles
