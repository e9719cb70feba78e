#include "getupdates.h"
#include "ui_getupdates.h"

#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "serverrequests.h"

#include <QDebug>
#include <QDomDocument>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// A text from the server inside a label that also carries our own line
// break: escaped, so that it is shown as the characters it holds.
QString plainInRichText(const QString &text)
{
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

// The room a message box leaves for its text on the screen, in lines of
// the text's font wrapped at the narrowest width the box gives it: what
// does not fit would push the box's button off the screen.
struct TextRoom {
    QFontMetrics metrics;
    int width = 0;
    int lines = 0;

    // Lines of a text line once wrapped at the room's width.
    int linesOf(const QString &line) const
    {
        return qMax(1, (metrics.horizontalAdvance(line) + width - 1) / width);
    }

    // Adds as many lines of block to text as are left, cutting the first
    // that does not fit with "…"; false when something was cut.
    bool take(QString *text, const QString &block)
    {
        const QStringList parts = block.split(QLatin1Char('\n'));
        for (int i = 0; i < parts.size(); ++i) {
            const QString &line = parts.at(i);
            const int need = linesOf(line);
            if (need > lines) {
                // About the share of the line that fits and the mark of a
                // cut; with no line left, the mark ends the last one shown.
                if (lines > 0) {
                    if (i > 0)
                        *text += QLatin1Char('\n');
                    *text += line.left(qMax(0, int(qint64(line.size()) * lines / need) - 1));
                }
                *text += QChar(0x2026);
                lines = 0;
                return false;
            }
            if (i > 0)
                *text += QLatin1Char('\n');
            *text += line;
            lines -= need;
        }
        return true;
    }
};

TextRoom roomIn(QMessageBox &box, const QWidget *near)
{
    // Measured in the font and the line height the box will show: style
    // sheets apply when polished, and a label lays lines out further apart
    // than the font's own line spacing.
    box.ensurePolished();
    QLabel *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (label)
        label->ensurePolished();
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    // Pixels for a number of lines: the label's own for a sample of them.
    int sample = 1;
    int sampleHeight = metrics.lineSpacing();
    if (label) {
        sample = 20;
        box.setText(QStringLiteral("X\n").repeated(sample - 1) + QLatin1Char('X'));
        sampleHeight = qMax(sampleHeight * sample, label->sizeHint().height());
    }
    QScreen *screen = near && near->screen() ? near->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    TextRoom room{metrics};
    // A box wraps long text at half the screen's width (500 pixels at most),
    // less its margins; title bar, margins and the button row take about
    // five lines.
    room.width = qMax(100, qMin(area.width() / 2, 500) - 40);
    const int chrome = 5 * (sampleHeight + sample - 1) / sample;
    room.lines = qMax(4, int(qint64(area.height() - chrome) * sample / qMax(1, sampleHeight)));
    return room;
}

} // namespace

getupdates::getupdates(QWidget *parent)
    : QDialog(parent), ui(new Ui::getupdates)
{
    ui->setupUi(this);
    manager = new QNetworkAccessManager(this);
    boundedinput::boundWait(manager);
    connect(manager, &QNetworkAccessManager::finished, this, &getupdates::networkTransferFinished);
    mydb = new dbclass(this);
    maproot = appsettings::text("maproot");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    maindb = QSqlDatabase::database(QStringLiteral("main"));
    displaydb = QSqlDatabase::database(QStringLiteral("displayconnection"));
    settingsdb = QSqlDatabase::database(QStringLiteral("settingsconnection"));
    mainreferencedb = QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
    maindb.open();
    displaydb.open();
    settingsdb.open();
    mainreferencedb.open();

    ui->uploadcancelbutton->setText(mydb->getdisplaylabelbyid(83));
    ui->uploaddetails1->setText(mydb->getdisplaylabelbyid(621));
    ui->usernamelabel->setText(mydb->getdisplaylabelbyid(34));
    ui->passwordlabel->setText(mydb->getdisplaylabelbyid(35));
    ui->loginbutton->setText(mydb->getdisplaylabelbyid(305));
    ui->updateslabel->setText(mydb->getdisplaylabelbyid(498));
    ui->logindetailsgroupbox->show();
    ui->updatedetailsgroupbox->hide();
    ui->cancelbutton2->hide();
    // The button's frame would otherwise stand empty under the log-in group,
    // and the form's placeholder would show while the list is applied.
    ui->frame_2->hide();
    ui->updatedetailslabel->clear();
    setMaximumHeight(350);
    setWindowTitle(appsettings::text("versionnumber") + QLatin1Char(' ') + mydb->getdisplaylabelbyid(498));
}

getupdates::~getupdates()
{
    delete ui;
}

void getupdates::on_loginbutton_clicked()
{
    const QString password = ui->passwordfield->text();
    const QString username = ui->usernamefield->text();
    if (!password.isEmpty() && !username.isEmpty()) {
        sendverifyrequest(password, username);
        return;
    }
    QMessageBox::information(this, mydb->getdisplaylabelbyid(1),
                             QStringLiteral("<br>") + mydb->getdisplaylabelbyid(609), QMessageBox::Ok);
}

void getupdates::on_uploadcancelbutton_clicked()
{
    close();
}

void getupdates::on_cancelbutton2_clicked()
{
    close();
}

void getupdates::sendverifyrequest(QString password, QString username)
{
    const QString address =
        serverrequests::verificationAddress(maproot, QStringLiteral("getupdates"), password, username);
    // The address carries the password digest: it goes nowhere but the
    // server, and only over https.
    if (!serverrequests::sendGet(manager, address, serverrequests::verifyTag)) {
        qDebug() << "verification not sent: the server address is not https";
        showunreachable();
    }
}

void getupdates::showunreachable(const QNetworkReply *givenUp)
{
    // Said where the refusal is said, so the user knows that nothing came
    // and may try again.
    const QString language = mydb->displayLanguage();
    if (givenUp) {
        ui->uploaddetails1->setText(
            appsettings::bilingual(language,
                                   QStringLiteral("The server %1, so no updates were downloaded. "
                                                  "Please try again later."),
                                   QStringLiteral("服务器%1，未下载任何更新。请稍后重试。"))
                .arg(boundedinput::timedOutText(givenUp, language)));
        return;
    }
    ui->uploaddetails1->setText(appsettings::bilingual(
        language,
        QStringLiteral("The server could not be reached, so no updates were downloaded. "
                       "Please check your internet connection and try again."),
        QStringLiteral("无法连接服务器，未下载任何更新。请检查网络连接后重试。")));
}

void getupdates::readverifyreply(QNetworkReply *reply)
{
    const serverrequests::VerifyReply r = serverrequests::readVerifyReply(reply->readAll());
    if (!r.wellFormed) {
        qDebug() << "User data xml flawed" << r.errorLine << "column" << r.errorColumn << ":" << r.errorMessage;
        return;
    }
    if (r.granted())
        requestupdates();
    else
        ui->uploaddetails1->setText(mydb->getdisplaylabelbyid(393));
}

void getupdates::requestupdates()
{
    const QString address = maproot + QStringLiteral("offlinefiles/getupdates.asp?lang=")
                            + serverrequests::percentEncoded(appsettings::text("displaylanguage"));
    if (!serverrequests::sendGet(manager, address, serverrequests::updatesTag)) {
        qDebug() << "update request not sent: the server address is not https";
        showunreachable();
    }
}

void getupdates::networkTransferFinished(QNetworkReply *reply)
{
    const int tag = serverrequests::tagOf(reply);
    if (reply->error() == QNetworkReply::NoError) {
        if (tag == serverrequests::verifyTag)
            readverifyreply(reply);
        else if (tag == serverrequests::updatesTag)
            applyupdates(reply);
    } else if (tag == serverrequests::verifyTag || tag == serverrequests::updatesTag) {
        qDebug() << "IN networkTransferFinished REPLY TEXT POST FROM METADATA DATA "
                 << QString::fromUtf8(reply->readAll());
        showunreachable(boundedinput::timedOut(reply) ? reply : nullptr);
    }
    reply->deleteLater();
}

void getupdates::runstatement(const QString &dbname, const QString &statement)
{
    QSqlDatabase db;
    if (dbname == QLatin1String("display"))
        db = displaydb;
    else if (dbname == QLatin1String("kesta"))
        db = maindb;
    else if (dbname == QLatin1String("settings"))
        db = settingsdb;
    else if (dbname == QLatin1String("mainreference"))
        db = mainreferencedb;
    else
        return;

    // The statement runs as the server sent it, but only on its own
    // database: no ATTACH/DETACH, no extensions.
    serverrequests::ConfinedStatements confined(db);
    if (!confined.active()) {
        qDebug() << "update statement not run: the database cannot be guarded" << dbname;
        return;
    }
    QSqlQuery q(db);
    if (q.prepare(statement) && q.exec()) {
        while (q.next()) {
        }
        return;
    }
    if (dbname == QLatin1String("display"))
        qDebug() << "Main - " << q.lastError().text();
    else
        qDebug() << q.lastError().text();
}

void getupdates::showmessages(const QStringList &messages)
{
    if (messages.isEmpty())
        return;
    // The server's words, shown as they are: no markup, so no links to hand
    // to the desktop and no images to load. However many there are, the
    // user closes one box, told how many came; the box holds what fits, in
    // characters and in lines, so that it and its button stay on the screen.
    QMessageBox box(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    TextRoom room = roomIn(box, this);
    QString text;
    if (messages.size() == 1) {
        room.take(&text, boundedinput::shownText(messages.first()));
    } else {
        const QString language = mydb->displayLanguage();
        const QString more = appsettings::bilingual(language, QStringLiteral("… and %1 more."),
                                                    QStringLiteral("……另有%1条。"));
        // Kept for the closing count: a blank line and the count itself.
        room.lines -= 1 + room.linesOf(more.arg(messages.size()));
        room.take(&text, appsettings::bilingual(language, QStringLiteral("The updates came with %1 messages:"),
                                                QStringLiteral("更新附带%1条消息："))
                             .arg(messages.size()));
        const int maxListed = 10;
        int listed = 0;
        for (const QString &message : messages) {
            // A message starts after a blank line and shows one line at least.
            if (listed == maxListed || text.size() >= boundedinput::maxShownTextChars || room.lines < 2)
                break;
            text += QStringLiteral("\n\n");
            room.lines -= 1;
            ++listed;
            if (!room.take(&text, boundedinput::shownText(message, boundedinput::maxShownTextChars - text.size())))
                break;
        }
        if (listed < messages.size())
            text += QStringLiteral("\n\n") + more.arg(messages.size() - listed);
    }
    box.setText(text);
    box.exec();
}

void getupdates::applyupdates(QNetworkReply *reply)
{
    ui->logindetailsgroupbox->hide();
    ui->updatedetailsgroupbox->show();

    QDomDocument doc;
    QString errorMessage;
    int errorLine = 0;
    int errorColumn = 0;
    // A list nested deeper than any real one is refused as malformed.
    if (!boundedinput::setXmlContent(doc, reply->readAll(), false, &errorMessage, &errorLine, &errorColumn)) {
        qDebug() << "MetaData XML Error at line" << errorLine << "column" << errorColumn << ":" << errorMessage;
        return;
    }

    QString dbname;
    QString statement;
    QString updatemsg;
    QStringList messages;
    const QDomElement root = doc.documentElement();
    if (root.tagName() == QLatin1String("updatedata")) {
        for (QDomNode n = root.firstChild(); !n.isNull(); n = n.nextSibling()) {
            if (!n.isElement())
                continue;
            const QDomElement e = n.toElement();
            const QString name = e.tagName();
            if (name == QLatin1String("updatemsg")) {
                updatemsg = e.text();
            } else if (name == QLatin1String("db")) {
                dbname = e.text();
            } else if (name == QLatin1String("sqlstatement")) {
                statement = e.text();
            } else if (name == QLatin1String("recordid")) {
                if (!statement.isEmpty())
                    runstatement(dbname, statement);
                // A record runs only with its own database and statement: one
                // that lacks them must not run the record before it again.
                dbname.clear();
                statement.clear();
            } else if (name == QLatin1String("message")) {
                const QString text = e.text();
                if (!text.isEmpty()) {
                    qDebug() << "swl statement is:" << boundedinput::shownText(text);
                    messages << text;
                }
            }
        }
    }
    showmessages(messages);

    ui->cancelbutton2->setText(mydb->getdisplaylabelbyid(88));
    ui->cancelbutton2->show();
    ui->frame_2->show();
    ui->updateslabel->setText(mydb->getdisplaylabelbyid(622));
    if (updatemsg.isEmpty())
        ui->updatedetailslabel->setText(mydb->getdisplaylabelbyid(622));
    else
        ui->updatedetailslabel->setText(mydb->getdisplaylabelbyid(622) + QStringLiteral("<br>")
                                        + plainInRichText(boundedinput::shownText(updatemsg)));
    ui->uploaddetails1->setText(QString());
    setMaximumHeight(120);
}
