#include "burnfiles.h"

#include <limits>

#include <QColor>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QLockFile>
#include <QMessageBox>
#include <QAbstractButton>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

#include "spotpatterns.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace burnfiles {

bool openRegularFile(QFile &file, const QString &path)
{
    if (path.isEmpty())
        return false;
    // Not blocking and not following a link while the kind is not known; the
    // kind is then taken from the file opened, so nothing can be swapped in
    // between.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool isRegularEntry(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// An entry's own kind and time, links not followed; false when it is not there.
bool entryStat(const QString &path, struct stat *st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QDateTime entryWritten(const struct stat &st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

} // namespace

bool isPlainDecimalId(const QString &id)
{
    if (id.isEmpty() || id.size() > 18)
        return false;
    for (const QChar c : id) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// --- Working folder ---------------------------------------------------------

WorkingFolder::WorkingFolder(const QString &userFilePath)
{
    // An empty setting would put the folders beside the working directory.
    if (userFilePath.trimmed().isEmpty())
        return;
    root = QDir::cleanPath(QFileInfo(userFilePath).absoluteFilePath());
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
}

QString WorkingFolder::userFolder(const QString &userid) const
{
    if (root.isEmpty() || !isPlainDecimalId(userid))
        return QString();
    return root + QLatin1Char('/') + userid;
}

QString WorkingFolder::annotationFolder(const QString &userid, const QString &annotationid) const
{
    const QString user = userFolder(userid);
    if (user.isEmpty() || !isPlainDecimalId(annotationid))
        return QString();
    return user + QLatin1Char('/') + annotationid;
}

QString WorkingFolder::historicFolder(const QString &userid, const QString &annotationid) const
{
    const QString folder = annotationFolder(userid, annotationid);
    return folder.isEmpty() ? QString() : folder + QLatin1String("/historic");
}

QString WorkingFolder::markupFile(const QString &userid, const QString &annotationid) const
{
    const QString folder = annotationFolder(userid, annotationid);
    return folder.isEmpty() ? QString() : folder + QLatin1String("/markup_xml.txt");
}

QString WorkingFolder::burnFile(const QString &userid, const QString &annotationid,
                                const QString &burnfilename) const
{
    const QString folder = annotationFolder(userid, annotationid);
    if (folder.isEmpty() || !isBurnFileName(burnfilename))
        return QString();
    return folder + QLatin1Char('/') + burnfilename;
}

bool WorkingFolder::isInside(const QString &path) const
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (p != root && !p.startsWith(root + QLatin1Char('/')))
        return false;
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return true; // nothing exists below a missing root
    // Follow the path as far as it exists; a link anywhere on it must not lead out.
    QString deepest = root;
    const QStringList parts = p.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString next = deepest + QLatin1Char('/') + part;
        const QFileInfo fi(next);
        if (fi.isSymLink() && !fi.exists())
            return false; // a dangling link could be created through
        if (!fi.exists())
            break;
        deepest = next;
    }
    const QString resolved = QFileInfo(deepest).canonicalFilePath();
    return resolved == canonicalRoot || resolved.startsWith(canonicalRoot + QLatin1Char('/'));
}

bool WorkingFolder::ensureFolder(const QString &folder) const
{
    if (!isInside(folder))
        return false;
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return false;
    return isInside(folder) && QFileInfo(folder).isDir();
}

bool WorkingFolder::removeUserFolder(const QString &userid) const
{
    const QString path = userFolder(userid);
    if (path.isEmpty())
        return false;
    const QFileInfo fi(path);
    if (fi.isSymLink())
        return QFile::remove(path); // the link only, never its target
    if (!fi.exists())
        return true;
    if (!isInside(path) || !fi.isDir())
        return false;
    // removeRecursively deletes links inside as links.
    return QDir(path).removeRecursively();
}

// --- Names and header ---------------------------------------------------------

QString burnFileName(const QString &userid, const QString &annotationid, const QString &actionid, int number)
{
    if (!isPlainDecimalId(userid) || !isPlainDecimalId(annotationid) || !isPlainDecimalId(actionid)
        || number < 0)
        return QString();
    return QLatin1String("savedLasers_") + userid + QLatin1Char('_') + annotationid + QLatin1Char('_')
           + actionid + QLatin1Char('_') + QString::number(number) + QLatin1String(".txt");
}

bool isBurnFileName(const QString &name)
{
    static const QRegularExpression pattern(
        QStringLiteral("^savedLasers_[0-9]{1,18}_[0-9]{1,18}_[0-9]{1,18}_[0-9]{1,10}\\.txt$"));
    return pattern.match(name).hasMatch();
}

int spotsPerClick(int pattern)
{
    return spotpatterns::spotsPerShot(pattern);
}

namespace {

// A line break or "|" inside a value would split or shift the header lines.
QString headerValue(const QString &text)
{
    QString v = text;
    v.remove(QLatin1Char('\r'));
    v.remove(QLatin1Char('\n'));
    v.remove(QLatin1Char('|'));
    return v;
}

void line(QString &out, const char *key, const QString &value)
{
    out += QLatin1String(key);
    out += QLatin1Char('|');
    out += value;
    out += QLatin1Char('\n');
}

} // namespace

QString headerText(const Header &h)
{
    using annotationxml::formatNumber;
    QString out;
    line(out, "annotationid", headerValue(h.annotationid));
    line(out, "burnspottally", QString::number(h.burnspottally));
    line(out, "laser", QString::number(h.laser));
    line(out, "spacing", formatNumber(h.spacing));
    line(out, "exposure", formatNumber(h.exposure));
    line(out, "power", formatNumber(h.power));
    line(out, "curractionid", headerValue(h.curractionid));
    line(out, "annotationuserid", headerValue(h.annotationuserid));
    line(out, "lens", QString::number(h.lens));
    line(out, "spotpattern", QString::number(h.spotpattern));
    line(out, "completed", QStringLiteral("0"));
    line(out, "numburns", QString::number(h.numburns));
    line(out, "actionuserid", headerValue(h.actionuserid));
    line(out, "radius", QString::number(h.radius));
    line(out, "spotdiameter", formatNumber(h.spotdiameter));
    line(out, "machine", QString::number(h.machine));
    line(out, "repetitionrate", formatNumber(h.repetitionrate));
    out += QLatin1String("annotations|");
    return out;
}

namespace {

bool appendBytes(const WorkingFolder &folder, const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty() || !folder.isInside(path))
        return false;
    QFile file(path);
    const bool existed = file.exists();
    // Text mode writes the platform's line ends.
    if (!file.open(QIODevice::Append | QIODevice::Text))
        return false;
    const qint64 before = file.size();
    bool ok = file.write(bytes) == bytes.size();
    // A full disk shows when the buffer goes out, not at write().
    ok = file.flush() && ok;
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        // Half an element, or half a header, would later be stored as if it
        // were whole: the file goes back to what it held.
        if (!existed)
            QFile::remove(path);
        else if (!QFile::resize(path, before))
            qDebug() << "burn file could not be cut back after a failed write";
    }
    return ok;
}

bool appendText(const WorkingFolder &folder, const QString &path, const QString &text)
{
    return appendBytes(folder, path, text.toLocal8Bit());
}

} // namespace

namespace {

QString burnFileIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename)
{
    if (burnFolder.isEmpty() || !isBurnFileName(burnfilename) || !folder.isInside(burnFolder))
        return QString();
    return burnFolder + QLatin1Char('/') + burnfilename;
}

} // namespace

bool startBurnFileIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                     const Header &header)
{
    const QString path = burnFileIn(folder, burnFolder, burnfilename);
    if (path.isEmpty() || !folder.ensureFolder(burnFolder))
        return false;
    return appendText(folder, path, headerText(header));
}

bool appendToBurnFileIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                        const QString &elements)
{
    const QString path = burnFileIn(folder, burnFolder, burnfilename);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return appendText(folder, path, elements);
}

// The annotation folder itself, as burn files lay before openings had
// folders of their own.
bool startBurnFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                   const QString &burnfilename, const Header &header)
{
    return startBurnFileIn(folder, folder.annotationFolder(userid, annotationid), burnfilename, header);
}

bool appendToBurnFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                      const QString &burnfilename, const QString &elements)
{
    return appendToBurnFileIn(folder, folder.annotationFolder(userid, annotationid), burnfilename, elements);
}

// --- Recording the scene ----------------------------------------------------------

QString colourName(const QColor &colour)
{
    return colour.alpha() == 255 ? colour.name(QColor::HexRgb) : colour.name(QColor::HexArgb);
}

QString colourName(const QVariant &value)
{
    if (value.userType() == QMetaType::QColor)
        return colourName(value.value<QColor>());
    return value.toString();
}

bool isRecorded(const QGraphicsItem *item)
{
    return item && item->data(RecordedKey).toBool();
}

void markRecorded(const QList<QGraphicsItem *> &drawings)
{
    for (QGraphicsItem *item : drawings)
        item->setData(RecordedKey, true);
}

SceneElements collectSceneElements(const QList<QGraphicsItem *> &items, const annotationxml::LaserValues &values)
{
    SceneElements result;
    for (QGraphicsItem *item : items) {
        const QString tag = item->data(0).toString();
        if (tag == QLatin1String("0") || tag == QLatin1String("3") || tag == QLatin1String("4")) {
            // One shot is one pattern: a stray second aiming beam must not
            // record (and count) it twice.
            if (result.lasers == 0) {
                result.xml += annotationxml::laserElement(values);
                result.lasers = 1;
            }
        } else if (tag == QLatin1String("FreeDrawItem") && !isRecorded(item)) {
            qDebug() << "Free text here";
            result.xml += annotationxml::freeDrawElement(values, colourName(item->data(3)),
                                                         colourName(item->data(4)), item->shape());
            result.drawings.append(item);
        }
    }
    return result;
}

bool recordScene(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                 const QString &burnfilename, const QList<QGraphicsItem *> &items,
                 const annotationxml::LaserValues &values, int *lostShots)
{
    return recordSceneIn(folder, folder.annotationFolder(userid, annotationid), burnfilename, items, values,
                         lostShots, nullptr);
}

bool recordSceneIn(const WorkingFolder &folder, const QString &burnFolder, const QString &burnfilename,
                   const QList<QGraphicsItem *> &items, const annotationxml::LaserValues &values, int *lostShots,
                   bool *appended)
{
    if (appended)
        *appended = false;
    const SceneElements elements = collectSceneElements(items, values);
    if (elements.xml.isEmpty())
        return true;
    if (!appendToBurnFileIn(folder, burnFolder, burnfilename, elements.xml)) {
        if (lostShots)
            *lostShots = elements.lasers;
        return false;
    }
    markRecorded(elements.drawings);
    if (appended)
        *appended = true;
    return true;
}

// --- Reading ------------------------------------------------------------------------

bool Content::keep() const
{
    // Not the last line alone: a line break or a stray line after the
    // burns must not make them look like nothing.
    for (const QString &l : lines) {
        if (l.contains(QLatin1String("keepme")))
            return true;
        if (l.startsWith(QLatin1String("annotations|")) && !l.mid(12).trimmed().isEmpty())
            return true;
    }
    return false;
}

QString Content::value(const QString &key) const
{
    const auto it = values.constFind(key);
    if (it != values.constEnd())
        return it.value();
    if (key == QLatin1String("burnspottally") || key == QLatin1String("micropulse")
        || key == QLatin1String("micropulse2"))
        return QStringLiteral("0");
    return QString();
}

Content readBurnFile(const QString &path)
{
    Content content;
    QFile file;
    if (!openRegularFile(file, path))
        return content;
    // Checked before memory is spent: a file of gigabytes (one endless line)
    // would end the program when read whole.
    const qint64 size = file.size();
    if (size > maxBurnFileBytes) {
        qDebug() << "burn file refused unread:" << size << "bytes, more than any treatment writes";
        content.tooLarge = true;
        return content;
    }
    // One byte more than its size tells a file that grew meanwhile.
    const QByteArray data = file.read(size + 1);
    file.close();
    if (data.size() > size) {
        qDebug() << "burn file refused: it grew while read";
        content.tooLarge = data.size() > maxBurnFileBytes;
        return content;
    }
    content.opened = true;
    content.digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    if (data.isEmpty())
        return content;
    QList<QByteArray> raw = data.split('\n');
    if (raw.last().isEmpty())
        raw.removeLast(); // a final line end opens no further line
    for (QByteArray l : qAsConst(raw)) {
        if (l.endsWith('\r'))
            l.chop(1);
        const QString text = QString::fromLocal8Bit(l);
        content.lines.append(text);
        const int bar = text.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        const int next = text.indexOf(QLatin1Char('|'), bar + 1);
        content.values.insert(text.left(bar), next < 0 ? text.mid(bar + 1) : text.mid(bar + 1, next - bar - 1));
    }
    return content;
}

namespace {

// What is wrong with the header and the form of a burn file, the empty text
// when nothing is. Without `values`, only whether each line is there.
QString headerFault(const Content &content, bool values = true)
{
    // Empty lines after the annotations line are harmless; any other text
    // there is damage.
    int last = content.lines.size() - 1;
    while (last >= 0 && content.lines.at(last).trimmed().isEmpty())
        --last;
    if (last < 0 || !content.lines.at(last).startsWith(QLatin1String("annotations|")))
        return QStringLiteral("no annotations line at its end");
    // Whole numbers: key, smallest and largest value.
    static const struct { const char *key; long long low, high; } counts[] = {
        {"laser", 0, 1000000},   {"lens", 0, 1000000},    {"spotpattern", 0, 1000000},
        {"machine", 0, 1000000}, {"numburns", 0, 10000000}, {"radius", 0, 10000000},
        {"burnspottally", 0, spotpatterns::maxSpotsPerShot},
    };
    for (const auto &c : counts) {
        const QString key = QLatin1String(c.key);
        if (!content.values.contains(key))
            return QStringLiteral("no %1 in its header").arg(key);
        if (!values)
            continue;
        bool ok = false;
        const long long v = content.values.value(key).toLongLong(&ok, 10);
        if (!ok || v < c.low || v > c.high)
            return QStringLiteral("%1 out of range").arg(key);
    }
    const int tally = content.value(QStringLiteral("burnspottally")).toInt(nullptr, 10);
    if (values && tally != 0 && tally != spotsPerClick(content.value(QStringLiteral("spotpattern")).toInt(nullptr, 10)))
        return QStringLiteral("burnspottally does not match its spot pattern");
    for (const char *key : {"spacing", "exposure", "power", "spotdiameter", "repetitionrate"}) {
        const QString k = QLatin1String(key);
        if (!content.values.contains(k))
            return QStringLiteral("no %1 in its header").arg(k);
        if (values && !annotationxml::readNumber(content.values.value(k), nullptr))
            return QStringLiteral("%1 out of range").arg(k);
    }
    for (const char *key : {"micropulse", "micropulse2"}) {
        const QString v = content.value(QLatin1String(key));
        if (values && v != QLatin1String("0") && v != QLatin1String("1"))
            return QStringLiteral("%1 neither 0 nor 1").arg(QLatin1String(key));
    }
    return QString();
}

} // namespace

QString checkBurnFile(const Content &content)
{
    const QString fault = headerFault(content);
    return fault.isEmpty() ? annotationxml::checkElements(content.value(QStringLiteral("annotations"))) : fault;
}

bool isEmptyStart(const Content &content)
{
    // The laser values of a file nothing was fired into do not matter: a
    // list being refilled starts one with no machine chosen.
    if (!content.opened || content.keep() || !headerFault(content, false).isEmpty())
        return false;
    // Nothing but header lines and the annotations line, which holds nothing.
    for (const QString &l : content.lines)
        if (!l.trimmed().isEmpty() && !l.contains(QLatin1Char('|')))
            return false;
    return content.value(QStringLiteral("annotations")).trimmed().isEmpty();
}


QStringList burnFilesIn(const QString &annotationFolder)
{
    QStringList result;
    if (annotationFolder.isEmpty())
        return result;
    const QDir dir(annotationFolder);
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("savedLasers*.txt")},
                          QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::CaseSensitive,
                          QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &fi : files)
        result.append(fi.absoluteFilePath());
    return result;
}

namespace {

// Elements of a name on a burn file's annotations line, as the readers of
// the stored action see them: children of the root only, so that one nested
// in another is no burn of its own. Elements that do not read as a document
// are counted by their start tags: damaged, they are work all the same.
int elementsIn(const Content &content, QLatin1String name)
{
    const QString elements = content.value(QStringLiteral("annotations"));
    const QString tag = QLatin1Char('<') + name + QLatin1Char('>');
    const int tags = elements.count(tag);
    if (tags == 0)
        return 0;
    QXmlStreamReader xml(annotationxml::document(elements));
    int depth = 0;
    int count = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth == 2 && xml.name() == name)
                ++count;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    return xml.hasError() ? tags : count;
}

} // namespace

int shotsIn(const Content &content)
{
    return elementsIn(content, QLatin1String("laser"));
}

int drawingsIn(const Content &content)
{
    return elementsIn(content, QLatin1String("FreeDrawItem"));
}

QString counted(int n, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

void fitButtonsToText(QMessageBox &box)
{
    const QList<QAbstractButton *> buttons = box.buttons();
    for (QAbstractButton *button : buttons) {
        // The style sheet's font, not the default one, sets the width.
        button->ensurePolished();
        const int text = button->fontMetrics().horizontalAdvance(button->text());
        // A min-width of the button's own joins the inherited rules and
        // outweighs their width; padding and border come on top of it.
        button->setStyleSheet(QStringLiteral("min-width: %1px;").arg(text + 8));
    }
}

int spotsFired(const Content &content)
{
    const qint64 clicks = shotsIn(content);
    int perClick = content.value(QStringLiteral("burnspottally")).toInt(nullptr, 10);
    if (perClick <= 0)
        perClick = spotsPerClick(content.value(QStringLiteral("spotpattern")).toInt(nullptr, 10));
    const qint64 total = clicks * perClick;
    return total <= std::numeric_limits<int>::max() ? int(total) : -1;
}

int burnsCounted(const Content &content)
{
    if (!content.opened)
        return 1;
    const int spots = spotsFired(content);
    return spots > 0 ? spots : shotsIn(content);
}

QString storedAction(const Content &content)
{
    return annotationxml::document(content.value(QStringLiteral("annotations")));
}

bool writeMarkupFile(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                     const QString &text)
{
    const QString path = folder.markupFile(userid, annotationid);
    // The folder exists once the first burn file of the opening has started;
    // it is not made here.
    if (path.isEmpty() || !QFileInfo(folder.annotationFolder(userid, annotationid)).isDir()
        || !folder.isInside(path))
        return false;
    QFile::remove(path);
    // The text of a whole annotation can be megabytes: converted once, and
    // the line end added to the bytes rather than to a copy of the text.
    QByteArray bytes = text.toLocal8Bit();
    bytes += '\n';
    return appendBytes(folder, path, bytes);
}

// --- Openings ---------------------------------------------------------------------

namespace {

const char openingPrefix[] = "opening_";

// What stands where a lock file belongs. QLockFile makes regular files
// only; it would block reading a FIFO and cannot remove a folder.
enum class LockEntry { None, File, NoHolder, Damaged };

LockEntry lockEntry(const QString &path)
{
    struct stat st;
    if (!entryStat(path, &st))
        return LockEntry::None;
    if (S_ISREG(st.st_mode))
        return LockEntry::File;
    if (S_ISLNK(st.st_mode))
        return LockEntry::NoHolder; // a link names no holder, whatever it points to
    if (S_ISDIR(st.st_mode))
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty()
                   ? LockEntry::NoHolder
                   : LockEntry::Damaged; // what it holds is not removed here
    return LockEntry::Damaged;
}

bool removeNoHolderEntry(const QString &path)
{
    struct stat st;
    if (!entryStat(path, &st))
        return true;
    const QByteArray native = QFile::encodeName(path);
    if (S_ISLNK(st.st_mode))
        return ::unlink(native.constData()) == 0;
    if (S_ISDIR(st.st_mode))
        return ::rmdir(native.constData()) == 0;
    return false;
}

// A lock names its holder's process id, program, host and machine in a few
// hundred bytes; QLockFile reads a lock whole, up to its first line end.
const qint64 maxLockBytes = 4096;

// A regular file in a lock's place that is larger than any lock names no
// holder: once stale it is removed unread. A holder that lives keeps its
// native lock on it, and with that the file. False while it stays.
bool clearOversizedLock(const QString &path)
{
    struct stat st;
    if (!entryStat(path, &st) || !S_ISREG(st.st_mode) || st.st_size <= maxLockBytes)
        return true;
    if (!isHolderlessStaleLock(path))
        return false;
    QLockFile lock(path);
    if (!lock.removeStaleLockFile())
        return false;
    qDebug() << "removed a lock larger than any lock:" << path;
    return true;
}

std::unique_ptr<QLockFile> takeLock(const QString &openingFolder)
{
    const QString path = openingLockFile(openingFolder);
    const QString removerPath = path + QLatin1String(".rmlock");
    if (!clearOversizedLock(removerPath))
        return nullptr;
    // The remover's lock is a lock file too: anything else there would block it.
    const LockEntry removerEntry = lockEntry(removerPath);
    if (removerEntry != LockEntry::None && removerEntry != LockEntry::File)
        return nullptr;
    switch (lockEntry(path)) {
    case LockEntry::Damaged:
        return nullptr; // left in place for someone to look at
    case LockEntry::NoHolder: {
        if (!isHolderlessStaleLock(path))
            return nullptr;
        QLockFile removing(removerPath);
        if (!removing.tryLock(0))
            return nullptr;
        if (lockEntry(path) != LockEntry::NoHolder || !isHolderlessStaleLock(path) || !removeNoHolderEntry(path))
            return nullptr;
        qDebug() << "removed a lock that was not a lock file:" << path;
        break;
    }
    case LockEntry::File: {
        struct stat st;
        if (!entryStat(path, &st) || st.st_size <= maxLockBytes)
            break;
        // One remover at a time, as below.
        QLockFile removing(removerPath);
        if (!removing.tryLock(0) || !clearOversizedLock(path))
            return nullptr;
        break;
    }
    case LockEntry::None:
        break;
    }
    auto lock = std::make_unique<QLockFile>(path);
    // Held for as long as a window is open: never stale by age, only when
    // its holder is gone.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    // QLockFile judges only a lock that names its holder; one that names
    // none would hide its folder's burns for ever.
    qint64 pid = 0;
    QString host, app;
    if (lock->error() != QLockFile::LockFailedError || lock->getLockInfo(&pid, &host, &app)
        || !isHolderlessStaleLock(path))
        return nullptr;
    // One remover at a time, as QLockFile does for the stale locks it finds.
    QLockFile remover(removerPath);
    if (!remover.tryLock(0))
        return nullptr;
    if (lock->getLockInfo(&pid, &host, &app) || !isHolderlessStaleLock(path) || !lock->removeStaleLockFile())
        return nullptr;
    qDebug() << "removed a lock that named no holder:" << path;
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

bool isOpeningName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^opening_[0-9]{1,9}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

QString openingLockFile(const QString &openingFolder)
{
    return openingFolder + QLatin1String("/opening.lock");
}

QString openingTokenFile(const QString &openingFolder)
{
    return openingFolder + QLatin1String("/opening.token");
}

namespace {

bool machineStartOverridden = false;
QDateTime machineStartGiven;
Writer writer = ::write;

} // namespace

void overrideWriter(Writer w)
{
    writer = w;
}

void resetWriter()
{
    writer = ::write;
}

void overrideMachineStart(const QDateTime &start)
{
    machineStartOverridden = true;
    machineStartGiven = start;
}

void resetMachineStart()
{
    machineStartOverridden = false;
    machineStartGiven = QDateTime();
}

QDateTime machineStart()
{
    if (machineStartOverridden)
        return machineStartGiven;
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return QDateTime();
    // Read line by line: /proc files report no size.
    while (!stat.atEnd()) {
        const QByteArray line = stat.readLine(4096).trimmed();
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        return ok && seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
    }
    return QDateTime();
}

bool isHolderlessStaleLock(const QString &lockFile)
{
    // The entry's own time: a link to nothing has one as well.
    struct stat st;
    if (!entryStat(lockFile, &st))
        return false;
    const QDateTime written = entryWritten(st);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Either way round: a clock set back must not keep it for ever.
    if (qAbs(written.msecsTo(now)) > 60 * 1000)
        return true;
    const QDateTime started = machineStart();
    return started.isValid() && written < started;
}

namespace {

// The parts of a burn file's path that name it: its opening folder (empty
// for the annotation folder itself) and that folder's token.
void openingOf(const QString &burnFile, QString *name, QString *token)
{
    const QFileInfo fi(burnFile);
    const QString folder = fi.absolutePath();
    const QString folderName = QFileInfo(folder).fileName();
    name->clear();
    token->clear();
    if (!isOpeningName(folderName))
        return;
    *name = folderName;
    QFile file;
    if (openRegularFile(file, openingTokenFile(folder)))
        *token = QString::fromLatin1(file.read(100).trimmed());
}

// Removes what an opening folder holds besides burn files once none is
// left (its token, marks of files gone), then the folder itself.
void removeFolderIfDone(const QString &folder)
{
    if (!burnFilesIn(folder).isEmpty())
        return;
    // Only regular files: anything else in their place is left for someone
    // to look at, and the folder with it.
    const QFileInfoList marks = QDir(folder).entryInfoList({QStringLiteral("savedLasers*.txt.posted")},
                                                           QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : marks)
        if (isRegularEntry(fi.absoluteFilePath()))
            QFile::remove(fi.absoluteFilePath());
    if (isRegularEntry(openingTokenFile(folder)))
        QFile::remove(openingTokenFile(folder));
    QDir().rmdir(folder);
}

bool isSideFileName(const QString &name)
{
    return name == QLatin1String("opening.lock") || name == QLatin1String("opening.lock.rmlock")
           || name == QLatin1String("opening.token")
           || (name.startsWith(QLatin1String("savedLasers"))
               && (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".txt.posted"))));
}

// True when a folder holds nothing but an opening's own regular side files
// (its lock, its token, marks of burn files gone): no burn and nothing else.
bool holdsNothing(const QString &folder)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : entries) {
        const QString name = fi.fileName();
        if (!isRegularEntry(fi.absoluteFilePath()) || !isSideFileName(name)
            || (name.endsWith(QLatin1String(".txt")) && name != QLatin1String("opening.token")))
            return false;
    }
    return true;
}

// Clears the opening folders of an annotation that hold nothing and that no
// lock holds (left by openings that could not remove theirs); how many went.
int clearEmptyOpenings(const QString &annotationFolder)
{
    int cleared = 0;
    const QFileInfoList subfolders = QDir(annotationFolder)
                                         .entryInfoList({QLatin1String(openingPrefix) + QLatin1Char('*')},
                                                        QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : subfolders) {
        const QString folder = fi.absoluteFilePath();
        if (!isOpeningName(fi.fileName()) || !holdsNothing(folder))
            continue;
        if (QFileInfo::exists(openingLockFile(folder))) {
            // Taken and let go: a living holder keeps it.
            std::unique_ptr<QLockFile> lock = takeLock(folder);
            if (!lock || !holdsNothing(folder))
                continue;
        }
        removeFolderIfDone(folder);
        if (!QFileInfo::exists(folder))
            ++cleared;
    }
    if (cleared > 0)
        qDebug() << "cleared" << cleared << "opening folders that held nothing";
    return cleared;
}

QString relativeTo(const QString &annotationFolder, const QString &path)
{
    return QDir(annotationFolder).relativeFilePath(path);
}

// Notes the side files of a folder that are not regular files. A folder
// that was not taken is open elsewhere, or its lock is such a file.
void noteNotRegular(const QString &annotationFolder, const QString &folder, bool taken,
                    QList<Leftovers::Unreadable> *out)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &fi : entries) {
        const QString name = fi.fileName();
        const QString path = fi.absoluteFilePath();
        if (!isSideFileName(name) || isRegularEntry(path))
            continue;
        // A lock that names no holder goes stale in time; not damage.
        const bool lockFile = name == QLatin1String("opening.lock") || name == QLatin1String("opening.lock.rmlock");
        if (lockFile ? lockEntry(path) != LockEntry::Damaged : !taken)
            continue;
        Leftovers::Unreadable u;
        u.name = relativeTo(annotationFolder, path);
        u.why = Leftovers::Unreadable::NotRegular;
        out->append(u);
    }
}

// Whether what was read is a burn file at all: one has its annotations line.
bool readsAsBurnFile(const Content &c)
{
    if (!c.opened)
        return false;
    for (const QString &l : c.lines)
        if (l.startsWith(QLatin1String("annotations|")))
            return true;
    return false;
}

// Writes all of data, going on after a short write; 0, or the error number
// (a write that takes nothing is a full disk).
int writeAll(int fd, const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        const ssize_t w = writer(fd, data + done, size_t(size - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return errno;
        if (w == 0)
            return ENOSPC;
        done += w;
    }
    return 0;
}

// Copies a regular file whole into a new file; false, and no copy left,
// when any of it could not be written (a full disk shows at the flush).
bool copyWhole(const QString &from, const QString &to)
{
    QFile source;
    if (!openRegularFile(source, from))
        return false;
    const QByteArray target = QFile::encodeName(to);
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    qint64 copied = 0;
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(block.data(), block.size());
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (writeAll(fd, block.constData(), n) != 0) {
            ok = false;
            break;
        }
        copied += n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && copied == source.size() && QFileInfo(to).size() == copied;
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

// Moves a file; across filesystems by a copy, and the original goes only
// once its copy is whole. False when it stays where it was.
bool moveWhole(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    if (::rename(source.constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV || !copyWhole(from, to))
        return false;
    if (::unlink(source.constData()) == 0)
        return true;
    ::unlink(QFile::encodeName(to).constData()); // one of it, where it was
    return false;
}

// Moves a burn file that cannot be read (with its posted mark) into the
// annotation's "unreadable" folder, where no opening meets it again; where
// it lies afterwards, and whether that is still where it was.
QString setAside(const WorkingFolder &working, const QString &annotationFolder, const QString &path, bool *inPlace)
{
    *inPlace = true;
    const QString aside = annotationFolder + QLatin1String("/unreadable");
    if (!working.ensureFolder(aside)) {
        qDebug() << "unreadable burn file left in place: no folder to keep it in";
        return relativeTo(annotationFolder, path);
    }
    const QString name = QFileInfo(path).fileName();
    QString target = aside + QLatin1Char('/') + name;
    for (int i = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++i)
        target = aside + QLatin1Char('/') + name + QLatin1Char('.') + QString::number(i);
    if (!moveWhole(path, target)) {
        qDebug() << "unreadable burn file could not be moved; left in place";
        return relativeTo(annotationFolder, path);
    }
    *inPlace = false;
    if (isRegularEntry(postedMarkFile(path)))
        moveWhole(postedMarkFile(path), postedMarkFile(target));
    return relativeTo(annotationFolder, target);
}

} // namespace

QString storedKey(const QString &path, const QByteArray &contentDigest)
{
    QString opening, token;
    openingOf(path, &opening, &token);
    const QString identity = opening + QLatin1Char('/') + token + QLatin1Char('/') + QFileInfo(path).fileName()
                             + QLatin1Char('/') + QString::fromLatin1(contentDigest.toHex());
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString postedMarkFile(const QString &burnFile)
{
    return burnFile + QLatin1String(".posted");
}

bool writePostedMark(const WorkingFolder &folder, const QString &burnFile, const QString &annotations)
{
    const QString path = postedMarkFile(burnFile);
    if (!folder.isInside(path))
        return false;
    QFile::remove(path);
    return appendBytes(folder, path, annotations.toUtf8());
}

bool readPostedMark(const QString &burnFile, QString *annotations)
{
    QFile file;
    if (!openRegularFile(file, postedMarkFile(burnFile)))
        return false;
    if (file.size() > maxBurnFileBytes)
        return false;
    *annotations = QString::fromUtf8(file.readAll());
    return true;
}

bool moveToHistoric(const WorkingFolder &folder, const QString &userid, const QString &annotationid,
                    const QString &burnFile)
{
    const QString historic = folder.historicFolder(userid, annotationid);
    if (historic.isEmpty() || !folder.ensureFolder(historic)) {
        qDebug() << "historic folder not made; posted burn file left in place";
        return false;
    }
    const QFileInfo fi(burnFile);
    QString target = historic + QLatin1Char('/') + fi.fileName();
    if (QFileInfo::exists(target))
        target += QLatin1Char('.') + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(burnFile, target)) {
        qDebug() << "posted burn file not moved to historic";
        return false;
    }
    QFile::remove(postedMarkFile(burnFile));
    return true;
}

Opening::~Opening()
{
    lock.reset(); // unlocks and removes the lock file
    // Kept while burn files are in it: they are the next opening's leftovers.
    removeFolderIfDone(path);
}

bool Opening::belongsTo(const QString &userid, const QString &annotationid) const
{
    return user == userid && annotation == annotationid;
}

namespace {

// Why nothing can be made in a folder that exists (or in its nearest
// ancestor that does), as an error number: the disk full (no block or no
// file left), written only by others, or on a read-only filesystem; 0
// when none of these is the cause.
int whyNothingCanBeMade(const QString &folder)
{
    QString existing = QDir::cleanPath(folder);
    while (!QFileInfo(existing).isDir() && existing.size() > 1)
        existing = QFileInfo(existing).absolutePath();
    const QByteArray native = QFile::encodeName(existing);
    struct statvfs fs;
    if (::statvfs(native.constData(), &fs) == 0) {
        if (fs.f_flag & ST_RDONLY)
            return EROFS;
        if (fs.f_bavail == 0 || (fs.f_files > 0 && fs.f_favail == 0))
            return ENOSPC;
    }
    if (::access(native.constData(), W_OK | X_OK) != 0)
        return EACCES;
    return 0;
}

// Writes an opening's token into a new file; the error number when it
// could not be written whole.
int writeToken(const QString &path, const QByteArray &text)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, text.constData(), text.size());
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(native.constData());
    return error;
}

} // namespace

std::shared_ptr<Opening> Opening::claim(const WorkingFolder &folder, const QString &userid,
                                        const QString &annotationid, int *error)
{
    int cause = 0;
    if (!error)
        error = &cause;
    *error = 0;
    const QString annotationFolder = folder.annotationFolder(userid, annotationid);
    if (annotationFolder.isEmpty())
        return nullptr;
    if (!folder.ensureFolder(annotationFolder)) {
        *error = whyNothingCanBeMade(annotationFolder);
        if (*error == 0)
            *error = EIO; // refused or failed for another reason
        return nullptr;
    }
    if (std::shared_ptr<Opening> opening = claimIn(folder, annotationFolder, userid, annotationid, error))
        return opening;
    // A folder that could not be made for a cause of its own: making room
    // would not help.
    if (*error != 0)
        return nullptr;
    // Every number is taken: folders that nothing holds make room.
    if (clearEmptyOpenings(annotationFolder) == 0)
        return nullptr;
    return claimIn(folder, annotationFolder, userid, annotationid, error);
}

std::shared_ptr<Opening> Opening::claimIn(const WorkingFolder &folder, const QString &annotationFolder,
                                          const QString &userid, const QString &annotationid, int *error)
{
    for (int n = 1; n <= maxOpenings; ++n) {
        const QString path = annotationFolder + QLatin1Char('/') + QLatin1String(openingPrefix) + QString::number(n);
        // mkdir fails for a folder that is there: someone else's, open or left.
        if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
            if (errno == EEXIST)
                continue;
            // No other number can be made either.
            *error = errno;
            return nullptr;
        }
        // Another opening may take a folder without a lock as left behind
        // before this one locks it; then the next number is tried.
        std::unique_ptr<QLockFile> lock = takeLock(path);
        if (!lock) {
            const int why = whyNothingCanBeMade(path);
            if (why != 0) {
                // The lock could not be written: nothing can be, here.
                *error = why;
                QDir().rmdir(path);
                return nullptr;
            }
            continue;
        }
        if (!QFileInfo(path).isDir() || !folder.isInside(path))
            continue;
        // Without its token a folder could not tell its burn files from
        // those of an earlier opening of the same number.
        const int tokenError =
            writeToken(openingTokenFile(path), QUuid::createUuid().toByteArray(QUuid::WithoutBraces));
        if (tokenError != 0) {
            *error = tokenError;
            lock.reset();
            QDir().rmdir(path);
            return nullptr;
        }
        std::shared_ptr<Opening> opening(new Opening);
        opening->path = path;
        opening->user = userid;
        opening->annotation = annotationid;
        opening->lock = std::move(lock);
        return opening;
    }
    return nullptr;
}

Leftovers::~Leftovers()
{
    const QStringList taken = folders;
    locks.clear();
    for (const QString &f : taken)
        removeFolderIfDone(f);
}

QString Leftovers::annotationFolder() const
{
    return working.annotationFolder(user, annotation);
}

int Leftovers::burns() const
{
    int n = 0;
    for (const QString &path : files)
        n += about.value(path).burns;
    return n;
}

int Leftovers::drawings() const
{
    int n = 0;
    for (const QString &path : files)
        n += about.value(path).drawings;
    return n;
}

bool Leftovers::remove(const QString &path)
{
    if (!files.contains(path))
        return false;
    if (!QFile::remove(path) && QFileInfo::exists(path))
        return false;
    QFile::remove(postedMarkFile(path));
    pass(path);
    return true;
}

bool Leftovers::moveToHistoric(const QString &path)
{
    if (!files.contains(path) || !burnfiles::moveToHistoric(working, user, annotation, path))
        return false;
    pass(path);
    return true;
}

void Leftovers::pass(const QString &path)
{
    files.removeAll(path);
    about.remove(path);
}

std::shared_ptr<Leftovers> Leftovers::take(const WorkingFolder &folder, const QString &userid,
                                           const QString &annotationid)
{
    std::shared_ptr<Leftovers> left(new Leftovers);
    left->working = folder;
    left->user = userid;
    left->annotation = annotationid;
    const QString annotationFolder = folder.annotationFolder(userid, annotationid);
    if (annotationFolder.isEmpty() || !QFileInfo(annotationFolder).isDir() || !folder.isInside(annotationFolder))
        return left;
    QStringList candidates;
    // Files in the annotation folder itself belong to no opening; the lock
    // on it keeps two openings from taking them at once.
    if (std::unique_ptr<QLockFile> lock = takeLock(annotationFolder)) {
        left->locks << std::shared_ptr<QLockFile>(std::move(lock));
        candidates += burnFilesIn(annotationFolder);
        noteNotRegular(annotationFolder, annotationFolder, true, &left->unreadable);
    } else {
        noteNotRegular(annotationFolder, annotationFolder, false, &left->unreadable);
    }
    const QFileInfoList subfolders = QDir(annotationFolder)
                                         .entryInfoList({QLatin1String(openingPrefix) + QLatin1Char('*')},
                                                        QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                                        QDir::Name);
    for (const QFileInfo &fi : subfolders) {
        if (!isOpeningName(fi.fileName()))
            continue;
        std::unique_ptr<QLockFile> lock = takeLock(fi.absoluteFilePath());
        noteNotRegular(annotationFolder, fi.absoluteFilePath(), bool(lock), &left->unreadable);
        if (!lock)
            continue; // an opening that is open now, here or in another instance
        left->locks << std::shared_ptr<QLockFile>(std::move(lock));
        left->folders << fi.absoluteFilePath();
        candidates += burnFilesIn(fi.absoluteFilePath());
    }
    for (const QString &path : qAsConst(candidates)) {
        const Content c = readBurnFile(path);
        if (isEmptyStart(c)) {
            QFile::remove(path); // started, but nothing was ever fired or drawn into it
            QFile::remove(postedMarkFile(path));
            continue;
        }
        if (!readsAsBurnFile(c)) {
            // Its burns cannot be counted, offered or stored: kept aside, named.
            Unreadable u;
            u.why = c.tooLarge ? Unreadable::TooLarge : c.opened ? Unreadable::NotABurnFile : Unreadable::CannotOpen;
            u.name = setAside(folder, annotationFolder, path, &u.leftInPlace);
            left->unreadable << u;
            continue;
        }
        File file;
        file.burns = burnsCounted(c); // as the closing question counts
        file.drawings = drawingsIn(c);
        file.posted = readPostedMark(path, &file.postedAnnotations);
        left->files << path;
        left->about.insert(path, file);
    }
    return left;
}

} // namespace burnfiles
