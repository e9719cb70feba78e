/*
 * Shows a dialog that either edits a plan's title or picks a patient case and a title for a new
 * plan, then reports the result through sendchanges. changeparameters must be called first. It
 * picks the working connection, stores the mode in the hidden valuetochange label and, for a new
 * plan, builds the case list. Folders and units come from the reference connection and cases from
 * the working one. The Go button reads the mode back, maps the checked radio button's position to
 * a patient id by repeating the same walk, emits and closes.
 */
#include "changevalues.h"
#include "ui_changevalues.h"

#include "appsettings.h"
#include "dbclass.h"

#include <QButtonGroup>
#include <QDebug>
#include <QFont>
#include <QLabel>
#include <QRadioButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

changevalues::changevalues(QWidget *parent)
    : QDialog(parent), ui(new Ui::changevalues)
{
    ui->setupUi(this);
    // Never shown: it only carries the mode that on_gobutton_clicked reads back.
    ui->valuetochange->hide();
    raise();
    mydb = new dbclass(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Connections are looked up by name, and a failed open is only logged, so later queries on
    // that connection simply fail.
    workingdb = QSqlDatabase::database(QStringLiteral("main"));
    if (!workingdb.open())
        qDebug() << "failed to open main database";
    displaydb = QSqlDatabase::database(QStringLiteral("displayconnection"));
    if (!displaydb.open())
        qDebug() << "failed to open display database";
    referencedb = QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
    if (!referencedb.open())
        qDebug() << "main reference Database not open";

    // Button texts come from the display-label table by id rather than from the form.
    ui->gobutton->setText(mydb->getdisplaylabelbyid(305));
    ui->cancelbutton->setText(mydb->getdisplaylabelbyid(83));
}

changevalues::~changevalues()
{
    delete ui;
}

void changevalues::changeparameters(QString valuetochange, QString currentvalue, int dbtype, QString)
{
    // Kept for the sendchanges emit, so the receiver knows which database the change is for.
    db = dbtype;
    // Replaces the constructor's choice: dbtype 2 works on the demo connection, and any other
    // value works on main.
    workingdb = QSqlDatabase::database(db == 2 ? QStringLiteral("democonnection") : QStringLiteral("main"));
    if (!workingdb.open())
        qDebug() << "failed to open main database";

    if (valuetochange == QLatin1String("plantitle")) {
        setMaximumHeight(250);
        setFixedWidth(650);
        ui->changetitle->setText(mydb->getdisplaylabelbyid(510));
        ui->changevalue->setText(currentvalue);
        ui->changevalue->show();
        // Stored for on_gobutton_clicked, which treats anything but "choosepatientplan" as a title
        // edit.
        ui->valuetochange->setText(valuetochange);
        ui->newplantitle->hide();
        ui->entertitlelabel->hide();
        ui->choosepatientgroupbox->hide();
        setWindowTitle(mydb->getdisplaylabelbyid(511));
        ui->maintitlelabel->setText(mydb->getdisplaylabelbyid(511));
    } else if (valuetochange == QLatin1String("choosepatientplan")) {
        setMaximumHeight(450);
        setFixedWidth(750);
        ui->choosepatientgroupbox->show();
        ui->changetitle->setText(mydb->getdisplaylabelbyid(509));
        ui->changevalue->setText(currentvalue);
        ui->changevalue->hide();
        listpateintplans();
        ui->valuetochange->setText(valuetochange);
        ui->entertitlelabel->setText(mydb->getdisplaylabelbyid(512));
        ui->entertitlelabel->show();
        setWindowTitle(appsettings::text("versionnumber") + QLatin1Char(' ') + mydb->getdisplaylabelbyid(460));
        ui->maintitlelabel->setText(mydb->getdisplaylabelbyid(460));
        // The default title is a label followed by the next plan id; for example, a highest planid
        // of 41 gives the label plus " 42".
        const QString title = mydb->getdisplaylabelbyid(352) + QLatin1Char(' ') + QString::number(getnextplanid());
        ui->newplantitle->setText(title);
        ui->newplantitle->setPlaceholderText(title);
        ui->newplantitle->show();
    }
}

int changevalues::getnextplanid()
{
    QSqlQuery q(workingdb);
    // Rows come newest first, so the first row holds the highest id: 41 gives 42, and an empty
    // table or a failed query gives 1.
    if (q.exec(QStringLiteral("select planid from treatmentplans order by planid desc")) && q.next())
        return q.value(0).toInt() + 1;
    return 1;
}

namespace {
QString foldertype()
{
    // An empty DRROP setting falls back to the "DR" folder type.
    const QString type = appsettings::text("DRROP");
    return type.isEmpty() ? QStringLiteral("DR") : type;
}
bool chinese()
{
    return appsettings::text("displaylanguage") == QLatin1String("China");
}
}

void changevalues::listpateintplans()
{
    // Counted afresh each time; listedcases() reports the number of radio buttons added below.
    casecount = 0;
    QVBoxLayout *list = ui->scrollareacontentslayout;
    QSqlQuery folders(referencedb);
    // Folder 8 is left out here and in listedpatientids alike, and both must walk the same folders
    // for button positions to match patient ids.
    folders.prepare(chinese() ? QStringLiteral("select distinct chinesetitle,folderid from folders where foldertype=:ftype and folderid <> 8 order by folderdisplayorder")
                              : QStringLiteral("select distinct foldertitle,folderid from folders where foldertype=:ftype and folderid <> 8  order by folderdisplayorder"));
    folders.bindValue(QStringLiteral(":ftype"), foldertype());
    if (!folders.exec())
        return;
    QSqlQuery units(referencedb);
    units.prepare(chinese() ? QStringLiteral("select distinct chinesetitle,unitid,folderid from units where folderid=:folderid order by unitid")
                            : QStringLiteral("select distinct unitname,unitid,folderid from units where folderid=:folderid order by unitid"));
    QSqlQuery cases(workingdb);
    cases.prepare(QStringLiteral("select distinct patienttitle,patientid from patientplans where unitid =:unitid order by patienttitle"));
    // Only the first case of the whole list starts checked, so Go has a selection whenever any
    // case is listed.
    bool first = true;
    while (folders.next()) {
        const QString foldertitle = folders.value(0).toString();
        units.bindValue(QStringLiteral(":folderid"), folders.value(1));
        if (!units.exec()) {
            qDebug() << "units" << units.lastError().text();
            qDebug() << units.lastQuery();
        } else {
            bool firstunit = true;
            while (units.next()) {
                // The heading is added before the folder's first unit, so a folder without units
                // gets no heading but still gets the blank spacer below.
                if (firstunit) {
                    QLabel *title = new QLabel(foldertitle, ui->scrollareacontents);
                    QFont font = title->font();
                    font.setPointSize(14);
                    font.setWeight(75);
                    title->setFont(font);
                    list->addWidget(title);
                    firstunit = false;
                }
                cases.bindValue(QStringLiteral(":unitid"), units.value(1));
                if (!cases.exec()) {
                    qDebug() << "patients" << cases.lastError().text();
                    continue;
                }
                while (cases.next()) {
                    const QString casetitle = cases.value(0).toString();
                    QRadioButton *button = new QRadioButton(casetitle, ui->scrollareacontents);
                    button->setObjectName(QStringLiteral("checkBox"));
                    button->setToolTip(QStringLiteral("Select ") + casetitle);
                    if (first) {
                        button->setChecked(true);
                        first = false;
                    }
                    list->addWidget(button);
                    ++casecount;
                }
            }
        }
        // A blank label after every folder separates the groups visually.
        list->addWidget(new QLabel(QString(), ui->scrollareacontents));
    }
}

QList<int> changevalues::listedpatientids()
{
    // Repeats the walk of listpateintplans without building widgets, so ids[i] is the patient of
    // the i-th radio button; a failed units or cases query drops its rows in both walks.
    QList<int> ids;
    QSqlQuery folders(referencedb);
    folders.prepare(QStringLiteral("select distinct folderid from folders where foldertype=:ftype and folderid <> 8 order by folderdisplayorder"));
    folders.bindValue(QStringLiteral(":ftype"), foldertype());
    if (!folders.exec())
        return ids;
    QSqlQuery units(referencedb);
    units.prepare(QStringLiteral("select distinct unitid from units where folderid=:folderid order by unitid"));
    QSqlQuery cases(workingdb);
    cases.prepare(QStringLiteral("select distinct patienttitle,patientid from patientplans where unitid =:unitid order by patienttitle"));
    while (folders.next()) {
        units.bindValue(QStringLiteral(":folderid"), folders.value(0));
        if (!units.exec())
            continue;
        while (units.next()) {
            cases.bindValue(QStringLiteral(":unitid"), units.value(0));
            if (!cases.exec())
                continue;
            while (cases.next())
                ids << cases.value(1).toInt();
        }
    }
    return ids;
}

int changevalues::getplanselected(int indexnum)
{
    const QList<int> ids = listedpatientids();
    // A position outside the list, such as -1, yields 0.
    return indexnum >= 0 && indexnum < ids.size() ? ids.at(indexnum) : 0;
}

void changevalues::on_gobutton_clicked()
{
    const QString mode = ui->valuetochange->text();
    if (mode != QLatin1String("choosepatientplan")) {
        // A title edit sends its text, with 0 in the numeric argument.
        emit sendchanges(mode, 0, ui->changevalue->text(), db);
        close();
        return;
    }
    const QList<QRadioButton *> buttons = ui->choosepatientgroupbox->findChildren<QRadioButton *>();
    // With no case listed there is nothing to create a plan for.
    if (buttons.isEmpty())
        return;
    // Finds the position of the checked button; radio buttons sharing a parent are auto-exclusive,
    // so at most one is checked.
    int index = 0;
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons.at(i)->isChecked())
            index = i;
    // The patient id travels in the double argument and the typed title in the text argument.
    emit sendchanges(QStringLiteral("choosepatientplan"), getplanselected(index), ui->newplantitle->text(), db);
    close();
}

void changevalues::on_cancelbutton_clicked()
{
    close();
}

QString changevalues::getfoldertitle(int currfolderid)
{
    QSqlQuery q(workingdb);
    // Any non-empty language setting picks the Chinese title, whereas chinese() needs exactly
    // "China".
    q.prepare(appsettings::text("displaylanguage").isEmpty()
                  ? QStringLiteral("select foldertitle from folders where folderid = :folderid")
                  : QStringLiteral("select chinesetitle from folders where folderid = :folderid"));
    q.bindValue(QStringLiteral(":folderid"), currfolderid);
    QString title;
    if (q.exec())
        while (q.next())
            title = q.value(0).toString();
    return title;
}

int changevalues::getfolderid(int currunit)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select folderid from units where unitid=:unitid"));
    q.bindValue(QStringLiteral(":unitid"), currunit);
    int id = 0;
    if (q.exec())
        while (q.next())
            id = q.value(0).toInt();
    return id;
}
