/*
 * Helpers the tests share. MessageBoxAnswerer polls for open boxes, records what each showed and
 * clicks a chosen button. Other helpers snapshot files and folders and wrap statements and queries
 * on named Qt SQL connections. Still others write or copy a sample installation with the known
 * test settings. makeSmallInstallation times its own writing and patienceMs stretches that time
 * into the bound for waits, so the bound stays at its 15 s floor until a sample is written in this
 * run.
 */
#include "TestSupport.h"

#include "appsettings.h"
#include "schema.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStyle>
#include <QStyleOptionButton>

#include <array>
#include <memory>

namespace testsupport {

const char *const testPassphrase = "Kesta-known-answer-pass-phrase-0123456789-abcdefghijkl";
const char *const testSalt = "salt-13-chars";
const char *const testUserId = "1047";

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer, QObject *parent)
    : QObject(parent), standard(answer)
{
    // A modal box runs its own event loop in this thread and the timer still fires inside it, so
    // boxes are answered while their opener waits.
    connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer.start(10);
}

void MessageBoxAnswerer::answerWithRole(QMessageBox::ButtonRole r)
{
    // A role of zero or more replaces the standard button for later boxes; -1 means the standard
    // button.
    role = r;
}

void MessageBoxAnswerer::poll()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (!box || !box->isVisible())
            continue;
        // holdWhile ends the whole tick before anything is recorded, so a held box is recorded
        // only when answered; holdBox skips just that box.
        if (holdWhile && holdWhile())
            return;
        if (holdBox && holdBox(box))
            continue;
        texts << box->text();
        titles << box->windowTitle();
        formats << box->textFormat();
        parents << box->parentWidget();
        QStringList labels;
        for (QAbstractButton *b : box->buttons()) {
            labels << b->text();
            // The room the style leaves for the text inside padding and border.
            QStyleOptionButton option;
            option.initFrom(b);
            option.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
            // Cut when the text is wider than the style's content rectangle, e.g. 70 pixels of
            // text in a 60-pixel room.
            if (room.width() < b->fontMetrics().horizontalAdvance(b->text()))
                cutButtons << b->text();
        }
        buttons << labels;
        frames << box->frameGeometry();
        const QRect area = box->screen()->availableGeometry();
        // Only visible buttons count, and one is off screen when any part lies outside the box's
        // screen's available area.
        for (QAbstractButton *b : box->buttons())
            if (b->isVisible() && !area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size())))
                offScreenButtons << b->text();
        QAbstractButton *button = nullptr;
        // Queued roles are used one per box; once they run out, role applies again.
        const int answer = nextRoles.isEmpty() ? role : int(nextRoles.takeFirst());
        if (answer >= 0) {
            // When several buttons share the role, the last in the box's order is clicked.
            for (QAbstractButton *b : box->buttons())
                if (box->buttonRole(b) == QMessageBox::ButtonRole(answer))
                    button = b;
        } else {
            button = box->button(standard);
        }
        // With no match, the first button is clicked, and a box without buttons is closed with
        // result 0, so an unmatched choice does not leave it open.
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        else
            box->done(0);
    }
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QHash<QString, QByteArray> folderFiles(const QString &folder)
{
    QHash<QString, QByteArray> files;
    // Only top-level plain files; subfolders are not entered.
    for (const QFileInfo &fi : QDir(folder).entryInfoList(QDir::Files)) {
        if (fi.fileName() != QLatin1String("opening.lock"))
            files.insert(fi.fileName(), fileBytes(fi.absoluteFilePath()));
    }
    return files;
}

bool putBack(const QString &folder, const QHash<QString, QByteArray> &files)
{
    if (!QDir().mkpath(folder))
        return false;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        // WriteOnly truncates; the first failed open or short write returns false and leaves the
        // files already written in place.
        QFile f(folder + QLatin1Char('/') + it.key());
        if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
            return false;
    }
    return true;
}

bool execSql(const char *connection, const QString &sql, const QVariantList &values)
{
    // database() opens a closed connection; an unknown name makes the prepare fail with a warning.
    QSqlQuery q(QSqlDatabase::database(QLatin1String(connection)));
    if (!q.prepare(sql)) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

QList<QVariantList> queryRows(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery q(db);
    QList<QVariantList> out;
    // A failure gives the empty list, like a query without rows; only the warning tells them
    // apart.
    if (!q.exec(sql)) {
        qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return out;
    }
    while (q.next()) {
        QVariantList row;
        for (int k = 0; k < q.record().count(); ++k)
            row << q.value(k);
        out << row;
    }
    return out;
}

QList<QVariantList> queryRows(const char *connection, const QString &sql)
{
    return queryRows(QSqlDatabase::database(QLatin1String(connection)), sql);
}

QVariant queryValue(const QSqlDatabase &db, const QString &sql)
{
    // value(0) of an empty list gives an empty row, and value(0) of that an invalid QVariant.
    return queryRows(db, sql).value(0).value(0);
}

QVariant queryValue(const char *connection, const QString &sql)
{
    return queryRows(connection, sql).value(0).value(0);
}

void publishTestSettings(const QString &installDir)
{
    DeploymentValues v;
    v.encryptionkey = QString::fromLatin1(testPassphrase);
    v.encryptionsalt = QString::fromLatin1(testSalt);
    // Under the reserved .invalid domain, so no request made with these settings reaches a real
    // host.
    v.maproot = QStringLiteral("https://kesta.invalid/");
    v.userid = QString::fromLatin1(testUserId);
    v.activationkey = QStringLiteral("TEST-ACTIVATION");
    appsettings::publishSettings(installDir, v);
}

void dropConnections()
{
    for (const QString &name : QSqlDatabase::connectionNames()) {
        {
            QSqlDatabase d = QSqlDatabase::database(name, false);
            d.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

bool makeEmptyInstallation(const QString &installDir)
{
    QString error;
    if (!installation::createEmptySchema(installDir, &error)) {
        qWarning("makeEmptyInstallation: %s", qPrintable(error));
        return false;
    }
    return true;
}

} // namespace testsupport

// ---- Sample installation -------------------------------------------------
#include "makeinstallation.h"

namespace testsupport {

namespace {
// What writing the sample installation last took in this run, in ms.
qint64 installationWriteMs = 0;
}

int patienceMs()
{
    // About 40 times what the writing takes on a quiet machine, so the floor
    // holds there and the bound grows with the run's slowness.
    const qint64 stretched = 40 * installationWriteMs;
    // A 200 ms write gives 8000 ms, raised to the 15000 floor; 1 s gives 40000. The cap is one
    // hour.
    return int(qBound<qint64>(15000, stretched, 3600 * 1000));
}

std::function<bool()> holdUntilStreamsClose(std::function<int()> openStreams, std::function<qint64()> bytesSent,
                                             bool *closedWhileOpen, qint64 *sentWhileOpen)
{
    *closedWhileOpen = false;
    *sentWhileOpen = 0;
    // Shared pointers, so every copy of the returned function (holdWhile stores one) shares
    // baseline and clock; -1 means no box seen yet.
    auto atOpen = std::make_shared<qint64>(-1);
    auto clock = std::make_shared<QElapsedTimer>();
    return [=] {
        // The first call comes when a box is first found open, so that count is the baseline.
        if (*atOpen < 0) {
            *atOpen = bytesSent();
            clock->start();
        }
        *sentWhileOpen = bytesSent() - *atOpen;
        if (openStreams() == 0) {
            *closedWhileOpen = true;
            return false;
        }
        // With 500 bytes at open, 1100 sent gives 600, above the baseline, and the box is let go;
        // the out-pointers must outlive the function.
        return *sentWhileOpen <= *atOpen && clock->elapsed() < patienceMs();
    };
}

bool makeSmallInstallation(const QString &installDir)
{
    QElapsedTimer clock;
    // Covers writing and publishing, and is stored only on success.
    clock.start();
    installation::Options opts;
    opts.small = true;
    opts.force = true;
    opts.passphrase = QString::fromLatin1(testPassphrase);
    opts.salt = QString::fromLatin1(testSalt);
    opts.userId = QString::fromLatin1(testUserId);
    opts.activationKey = QStringLiteral("TEST-ACTIVATION");
    opts.maproot = QStringLiteral("https://kesta.invalid/");
    QString error;
    if (!installation::makeInstallation(installDir, opts, &error)) {
        qWarning("makeSmallInstallation: %s", qPrintable(error));
        return false;
    }
    publishTestSettings(installDir);
    installationWriteMs = clock.elapsed();
    return true;
}

bool copyInstallation(const QString &fromDir, const QString &installDir)
{
    QDir target(installDir);
    // removeRecursively also succeeds for a missing folder, so a first copy goes through.
    if (!target.removeRecursively() || !QDir().mkpath(installDir)) {
        qWarning("copyInstallation: cannot empty %s", qPrintable(installDir));
        return false;
    }
    const QDir source(fromDir);
    QDirIterator it(fromDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = target.filePath(source.relativeFilePath(from));
        // QFile::copy does not overwrite, which holds because the target was emptied first.
        const bool ok = it.fileInfo().isDir() ? QDir().mkpath(to) : QFile::copy(from, to);
        if (!ok) {
            qWarning("copyInstallation: cannot copy %s", qPrintable(from));
            return false;
        }
    }
    publishTestSettings(installDir);
    return true;
}

quint32 crc32Of(const QByteArray &bytes)
{
    // By table: the tests check sum bodies of tens of megabytes.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts with all bits set and inverts at the end, so empty input gives 0.
    quint32 crc = 0xffffffffu;
    for (const char b : bytes)
        crc = table[(crc ^ quint8(b)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

QByteArray gzipped(const QByteArray &data)
{
    // qCompress gives a length, then a zlib stream: a 2-byte header, the
    // deflate data and a 4-byte checksum.
    const QByteArray z = qCompress(data, 9);
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Drops qCompress's 4-byte length and 2-byte zlib header in front and the 4-byte checksum
    // behind: from 30 bytes, bytes 6 to 25.
    out += z.mid(6, z.size() - 10);
    // The trailer: CRC-32 of the input, then its size modulo 2^32, each 4 bytes low byte first.
    for (quint32 v : {crc32Of(data), quint32(data.size())})
        for (int k = 0; k < 4; ++k)
            out += char((v >> (8 * k)) & 0xff);
    return out;
}

} // namespace testsupport
