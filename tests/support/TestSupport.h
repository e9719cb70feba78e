#pragma once

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>

class QSqlDatabase;
class QTemporaryDir;

namespace testsupport {

// Answers every modal message box that opens while it lives: records its
// title and text and presses the chosen button, so no test blocks on one.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok,
                                QObject *parent = nullptr);
    // Answer by button role instead (for boxes built with addButton).
    void answerWithRole(QMessageBox::ButtonRole role);
    // The next boxes are answered with these roles, one each in turn; the
    // later ones as before.
    void answerNextWithRoles(const QList<QMessageBox::ButtonRole> &roles) { nextRoles = roles; }
    // While set and returning true, a box that is open is left open, so that
    // a test can watch what goes on behind it; it is answered after.
    std::function<bool()> holdWhile;
    // While it returns true for a box that is open, that box is left open
    // and the others are answered: a test can keep one notice standing,
    // with its loop, while another window's box comes and goes in it.
    std::function<bool(const QMessageBox *)> holdBox;
    QStringList texts;
    QStringList titles;
    // How each box was told to show its text (rich text could load files).
    QList<Qt::TextFormat> formats;
    // The window each box belonged to (null for a box without a parent).
    QList<QPointer<QWidget>> parents;
    // The button texts of each box, in the box's order.
    QList<QStringList> buttons;
    // Texts of buttons too narrow to show them whole, of every box.
    QStringList cutButtons;
    // Where each box stood, and the texts of buttons, of every box, that
    // lay beyond the screen's available area (out of the user's reach).
    QList<QRect> frames;
    QStringList offScreenButtons;
    int count() const { return texts.size(); }

private slots:
    void poll();

private:
    QTimer timer;
    QMessageBox::StandardButton standard;
    int role = -1;
    QList<QMessageBox::ButtonRole> nextRoles;
};

// Publishes the start-up settings for an installation in dir with the
// known test pass phrase and salt.
void publishTestSettings(const QString &installDir);

// Removes every registered SQL connection so that each test starts afresh.
void dropConnections();

// Creates the folder layout and the five database files with their tables
// but no rows.
bool makeEmptyInstallation(const QString &installDir);

// A file's whole content, or "<missing>" when it cannot be read.
QByteArray fileBytes(const QString &path);

// The files of a folder but its opening lock, by name: what a program
// stopped at that moment leaves there; and putting them back (the folder
// made when missing).
QHash<QString, QByteArray> folderFiles(const QString &folder);
bool putBack(const QString &folder, const QHash<QString, QByteArray> &files);

// Runs one statement on a named connection with positional values; a failure
// writes the statement and the driver's error as a warning.
bool execSql(const char *connection, const QString &sql, const QVariantList &values = {});

// Every row a query gives, each as its column values; a failing statement
// writes a warning and gives no rows.
QList<QVariantList> queryRows(const QSqlDatabase &db, const QString &sql);
QList<QVariantList> queryRows(const char *connection, const QString &sql);
// The first column of the first row; an invalid value when there is no row.
QVariant queryValue(const QSqlDatabase &db, const QString &sql);
QVariant queryValue(const char *connection, const QString &sql);

extern const char *const testPassphrase; // 54 characters
extern const char *const testSalt;       // 13 characters
extern const char *const testUserId;

} // namespace testsupport

// ---- Sample installation -------------------------------------------------
namespace testsupport {

// Writes a small sample installation (two cases, small images, plans in every
// state) into installDir, overwriting one that is there, encrypted with the
// test pass phrase, salt and user id; then publishes the test settings for it.
bool makeSmallInstallation(const QString &installDir);

// Replaces whatever is in installDir by a copy of the installation in
// fromDir (written once by makeSmallInstallation), then publishes the test
// settings for the copy: a fresh installation per case at the cost of a copy.
bool copyInstallation(const QString &fromDir, const QString &installDir);

// The bound of a wait for something sure to come (a reply, a window, a
// signal, a timer). A loaded machine or an instrumented build must not fail
// a test, so it is a time measured in this run, stretched: a multiple of what
// writing the sample installation took (every test that waits writes one
// first), never below 15 s.
int patienceMs();

// For MessageBoxAnswerer::holdWhile: keeps a box open until the streams
// that openStreams() counts have all closed, or until, after the box opened,
// as many bytes have gone out again as bytesSent() counted when it opened (a
// stream that goes on), or the patience is spent. *closedWhileOpen tells
// whether they all closed with the box open, *sentWhileOpen what went out
// meanwhile.
std::function<bool()> holdUntilStreamsClose(std::function<int()> openStreams, std::function<qint64()> bytesSent,
                                             bool *closedWhileOpen, qint64 *sentWhileOpen);

// The CRC-32 of bytes (PNG's and gzip's check sum).
quint32 crc32Of(const QByteArray &bytes);
// The gzip form (RFC 1952) of data.
QByteArray gzipped(const QByteArray &data);

} // namespace testsupport
