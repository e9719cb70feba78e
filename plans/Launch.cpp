// The plan page: construction, page state, reload and refresh, tabs, the plan
// lists, navigation, deleting, resetting, the language switch and finishing.
#include "Launch.h"
#include "ui_Launch.h"

#include "appsettings.h"
#include "busywait.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "sqlhelpers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QVariant>

Launch::Launch(QWidget *parent)
    : QDialog(parent), ui(new Ui::Launch)
{
    ui->setupUi(this);
    // The page has its own data-access object. setWindowtype moves it to the same database as
    // workingdb.
    dbc = new dbclass(this);

    // workingdb starts on main; setWindowtype later moves it to the demo connection for type 2.
    workingdb = QSqlDatabase::database(QStringLiteral("main"));
    workingdb.open();
    demodb = QSqlDatabase::database(QStringLiteral("democonnection"));
    demodb.open();
    displaydb = QSqlDatabase::database(QStringLiteral("displayconnection"));
    displaydb.open();
    settingsdb = QSqlDatabase::database(QStringLiteral("settingsconnection"));
    settingsdb.open();
    referencedb = QSqlDatabase::database(QStringLiteral("mainreferenceconnection"));
    referencedb.open();

    // Databases of another version would fill the page with empty values
    // and lose what is entered: name what is missing, and offer nothing to
    // work on.
    const QString schema = dbclass::schemaProblem();
    if (!schema.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("KESTA"), schema, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        setEnabled(false);
    }

    // A database another program locks while the page loads is waited for
    // once, not once per statement; the host then learns it was busy.
    sqlhelpers::OneBusyWait wait(loadconnections());

    imagepath = appsettings::text("imagepath");
    DRROP = appsettings::text("DRROP");

    // These values are stored as properties on the application object so that other code can read
    // them by name.
    qApp->setProperty("ropsmallspotsize", 100);
    qApp->setProperty("roplargespotsize", 200);
    qApp->setProperty("ropstepamount", 100);

    clearplanstate();
    // plantype P selects the plan view in refreshpage, and T selects the treatment view.
    plantype = QStringLiteral("P");

    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // This call replaces the flags set on the line above. Qt::Widget makes the page a plain child
    // widget it can be embedded in.
    setWindowFlags(Qt::Widget | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);

    ui->starttreatmentbutton->setText(displaytext(353));
    ui->deletebutton->setText(displaytext(319));
    ui->finishtreatmentbutton->setText(displaytext(409));
    ui->continuetreatmentbutton->setText(displaytext(406));
    ui->verticalLayout_7->addStretch(0);

    clearplanstate();
    ui->planframe->hide();

    loaduserdetails();
    // currplan must be set before loadplantabs, which looks up its tab index.
    currplan = getfirsttabplanid();
    loadpermissions();
    loaduserdetails();
    loadplantabs();
    refreshpage(currplan);

    ui->resetdemobutton->hide();
    ui->resetapp->hide();
    ui->plannedsessionslabeldata->hide(); // nothing writes it: no empty box
    ui->leftgroupbox4->hide();
    ui->leftnavbutton4->hide();

    settexts();
    // Read after all loading, refreshpage included, so any lock met in the constructor counts.
    loadbusy = wait.gaveUp();

    // Embedded in its work window, the page must not close on Escape as a
    // dialog would: the window would be left empty. The shortcut takes the
    // key first and does nothing with it.
    new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);

    if (appsettings::text("OS") == QLatin1String("mac")) {
        qApp->setStyleSheet(QStringLiteral("QLabel {font-size:10pt} QComboBox {font-size:10pt} QPushButton {font-size:12pt} QLineEdit {font-size:10pt}"));
        ui->planstatuslabel->setStyleSheet(QStringLiteral("font-size:10pt;"));
    }
}

Launch::~Launch()
{
    // Our children (an open treatment window, choosers) are deleted after
    // this body: nothing they send may reach the half-destroyed page.
    for (QObject *child : children())
        disconnect(child, nullptr, this, nullptr);
    delete ui;
    ui = nullptr;
}

// Caches each label by id so that dbclass is asked once per id; switchlanguage clears the cache.
// An empty text is cached as well, so it is not looked up again until the cache is cleared.
QString Launch::displaytext(int labelid)
{
    auto it = displaytexts.constFind(labelid);
    if (it != displaytexts.constEnd())
        return *it;
    const QString text = dbc->getdisplaylabelbyid(labelid);
    displaytexts.insert(labelid, text);
    return text;
}

// The parameter titles; the language switch writes them again.
void Launch::settexts()
{
    ui->machinelabel->setText(displaytext(328));
    ui->laserlabel->setText(displaytext(329));
    ui->lenslabel->setText(displaytext(330));
    ui->spotpatternlabel->setText(displaytext(331));
    ui->spotsizelabel->setText(displaytext(332));
    ui->powerlabel->setText(displaytext(337));
    ui->exposurelabel->setText(displaytext(334));
    ui->spacinglabel->setText(displaytext(333));
    ui->plannedburnslabel->setText(displaytext(390));
    ui->plannedsessionslabel->setText(displaytext(456));
    ui->powertextlabel->setText(displaytext(360));
}

bool Launch::setWindowtype(int type)
{
    windowtype = type;
    // Only our handle moves: the named connection stays open for its other holders.
    workingdb = QSqlDatabase::database(type == 2 ? QStringLiteral("democonnection") : QStringLiteral("main"));
    // The result tells whether the chosen connection opened. Type 2 picks the demo connection and
    // any other value picks main.
    const bool open = workingdb.open();
    // The page's own data-access object works on the same database, so the
    // demo page never reads or writes the treatment data.
    dbc->setWindowtype(type);
    return open;
}

void Launch::clearplanstate()
{
    // Zero is the page's value for no plan or item; refreshpage(0) shows the empty plan form for
    // it.
    currplan = 0;
    patientid = 0;
    treatmentid = 0;
    machineid = 0;
    laserid = 0;
    lensid = 0;
    patternid = 0;
    spotsize = 0;
    power = 0;
    exposure = 0;
    numburnsplanned = 0;
    numtreatmentsplanned = 0;
    spacing = 0;
    unitid = 0;
    screenid = 0;
    folderid = 0;
}

void Launch::clearcurrentplan()
{
    // Besides zeroing the state, this hides the plan frame and rewrites the user details and
    // navigation texts.
    clearplanstate();
    ui->planframe->hide();
    loaduserdetails();
}

QStringList Launch::loadconnections()
{
    // The five connections that the page's single busy wait covers while it loads.
    return {QStringLiteral("main"), QStringLiteral("democonnection"), QStringLiteral("displayconnection"),
            QStringLiteral("settingsconnection"), QStringLiteral("mainreferenceconnection")};
}

void Launch::reloadpage()
{
    // Repeats the constructor's load sequence under a fresh busy wait. loadbusy is updated, so
    // hosts check databasewasbusy() after each reload, as treatmentmw does.
    sqlhelpers::OneBusyWait wait(loadconnections());
    clearplanstate();
    ui->planframe->hide();
    loaduserdetails();
    currplan = getfirsttabplanid();
    loadpermissions();
    loaduserdetails();
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), currplan));
    refreshpage(currplan);
    loadbusy = wait.gaveUp();
}

void Launch::loaduserdetails()
{
    QSqlQuery q(settingsdb);
    // When several userdetails rows exist, the last one read wins. If the query fails, displayname
    // and userid keep their earlier values.
    if (q.exec(QStringLiteral("select userid,displayname from userdetails"))) {
        while (q.next()) {
            displayname = q.value(1).toString();
            bool ok = false;
            // The stored id is encrypted. A value that does not decrypt to a base-10 integer gives
            // userid 0.
            const int id = decryptstring(q.value(0).toString()).toInt(&ok, 10);
            userid = ok ? id : 0;
        }
    }
    // The navigation and list button texts are rewritten on every call, from the cached display
    // texts.
    ui->leftnavbutton1->setText(displaytext(434));
    ui->leftnavbutton2->setText(displaytext(318));
    ui->leftnavbutton4->setText(displaytext(287));
    ui->addnewtreatmentplanbutton->setText(displaytext(326));
    ui->loadalltabs->setText(displaytext(444));
    ui->loadactiveplansbutton->setText(displaytext(445));
    ui->loadcompletedplansbutton->setText(displaytext(446));
    ui->loadtreatmentscompletedbutton->setText(displaytext(448));
    ui->loadtreatmentsstartedbutton->setText(displaytext(447));
}

void Launch::loadpermissions()
{
    QSqlQuery q(workingdb);
    // If the query fails, the previous permission values stay.
    if (!q.exec(QStringLiteral("select canaddtreatment,canaddplan,cansynch from userdetails")))
        return;
    while (q.next()) {
        // With several rows, the last row's flags are kept.
        canaddtreatment = q.value(0).toDouble();
        canaddplan = q.value(1).toDouble();
        cansynch = q.value(2).toDouble();
    }
}

namespace {
// Holds one read transaction per database while the page reads many small
// things: SQLite then locks each file once instead of once per statement.
// A database already inside a transaction is left alone.
class ReadBatch
{
public:
    // Only databases whose transaction() succeeded are remembered, so the destructor commits
    // nothing it did not begin.
    explicit ReadBatch(std::initializer_list<QSqlDatabase *> handles)
    {
        for (QSqlDatabase *db : handles)
            if (db->isOpen() && db->transaction())
                started << db;
    }
    ~ReadBatch()
    {
        // Commits in the order the transactions were started, when the batch leaves scope at the
        // end of refreshpage.
        for (QSqlDatabase *db : started)
            db->commit();
    }

private:
    QList<QSqlDatabase *> started;
};
}

void Launch::refreshpage(int planid)
{
    // The batch covers the working, reference and display databases for the whole refresh, the
    // early return for plan 0 included.
    ReadBatch batch({&workingdb, &referencedb, &displaydb});
    // Plan 0 shows the empty form with only the first navigation group, and never the treatment
    // selection frame.
    if (planid == 0) {
        setselectors();
        setplandata(0);
        loadplanparameters(0);
        showplandetails(0);
        updateplanfeedback(0);
        ui->planframe->show();
        ui->selecttreatmentframe->hide();
        // Without a plan there is no treatment to show: the tabs, the
        // language flags and the plan lists come back (a treatment hid them),
        // or nothing would lead anywhere.
        ui->tabsgroupbox->show();
        ui->leftnavframe->show();
        ui->leftnavbutton1->show();
        ui->leftgroupbox1->show();
        ui->leftgroupbox2->hide();
        ui->leftgroupbox4->hide();
        ui->leftnavbutton2->hide();
        ui->leftnavbutton4->hide();
        return;
    }

    setselectors();
    setplandata(planid);
    treatmentid = gettreatmentid(planid);
    loadplanparameters(planid);
    // In plan view (P) the plan details, navigation and tabs are shown. In treatment view (T)
    // navigation and tabs are hidden and the treatment feedback is shown.
    if (plantype != QLatin1String("T")) {
        ui->groupBox_6->show();
        ui->leftnavframe->show();
        ui->leftgroupbox1->show();
        ui->leftnavbutton1->show();
        ui->leftgroupbox2->show();
        ui->leftnavbutton2->show();
        ui->leftgroupbox4->hide();
        ui->leftnavbutton4->hide();
        ui->treatmentfeedback->hide();
        ui->tabsgroupbox->show();
        showplandetails(planid);
        updateplanfeedback(planid);
    } else {
        ui->leftgroupbox1->hide();
        ui->leftnavbutton1->hide();
        ui->leftgroupbox2->hide();
        ui->leftnavbutton2->hide();
        ui->leftgroupbox4->hide();
        ui->leftnavbutton4->hide();
        ui->leftnavframe->hide();
        showtreatmentdetails(planid);
        ui->treatmentfeedback->show();
        ui->treatmentfeedback->setTitle(QString());
        ui->groupBox_6->show();
        ui->treatmentfeedbacklabel->setText(dbc->gettreatmentlaserdetails(treatmentid));
        const int status = dbc->getplanstatus(QString::number(planid));
        // Status 3 shows the laser details in gray and any other status in black. The label's
        // existing text is wrapped in a font tag, so the setText above must come first.
        const QColor colour(status == 3 ? QStringLiteral("gray") : QStringLiteral("black"));
        ui->treatmentfeedbacklabel->setText(QStringLiteral("<font color=\"%1\">%2</font>")
                                                .arg(colour.name(), ui->treatmentfeedbacklabel->text()));
        ui->tabsgroupbox->hide();
    }
    // Thumbnails and the selection frame appear only for a real plan; the plan 0 branch has
    // already returned.
    refreshthumbnails(patientid);
    ui->planframe->show();
    ui->selecttreatmentframe->show();
}

void Launch::refreshscreen(int planid)
{
    // Status 0 disables start. Status 1 shows start and delete. Statuses 2 and 3 show continue,
    // and status 3 also relabels it and grays the header. Other values change no buttons, but the
    // plan feedback below is refreshed for every status.
    const int status = dbc->getplanstatus(QString::number(planid));
    switch (status) {
    case 0:
        ui->starttreatmentbutton->setEnabled(false);
        break;
    case 1:
        ui->starttreatmentbutton->show();
        ui->starttreatmentbutton->setEnabled(true);
        ui->continuetreatmentbutton->hide();
        ui->finishtreatmentbutton->hide();
        ui->deletebutton->show();
        break;
    case 2:
    case 3:
        ui->starttreatmentbutton->hide();
        ui->continuetreatmentbutton->show();
        if (status == 3)
            ui->continuetreatmentbutton->setText(displaytext(479));
        ui->finishtreatmentbutton->hide();
        ui->deletebutton->hide();
        applyheadercolour(QStringLiteral("gray"), false);
        break;
    default:
        break;
    }
    updateplanfeedback(planid);
}

void Launch::setnavigation(bool g1, bool g2, bool g4, bool b1, bool b2, bool b4)
{
    // Shows or hides the three navigation group boxes and their buttons in one call.
    ui->leftgroupbox1->setVisible(g1);
    ui->leftgroupbox2->setVisible(g2);
    ui->leftgroupbox4->setVisible(g4);
    ui->leftnavbutton1->setVisible(b1);
    ui->leftnavbutton2->setVisible(b2);
    ui->leftnavbutton4->setVisible(b4);
}

void Launch::on_leftnavbutton1_clicked()
{
    // Opens group 1 only. Button 1 keeps its current visibility and button 2 is shown.
    setnavigation(true, false, false, ui->leftnavbutton1->isVisible(), true, false);
}

void Launch::on_leftnavbutton2_clicked()
{
    setnavigation(false, true, false, true, ui->leftnavbutton2->isVisible(), false);
}

void Launch::on_leftnavbutton4_clicked()
{
    setnavigation(false, false, false, true, true, ui->leftnavbutton4->isVisible());
}

// ---------------------------------------------------------------------------
// Tabs

QList<int> Launch::tabplanids(bool *ok)
{
    // Lists the plan ids of the open tabs for this DRROP value in ascending order. The query and
    // order are the same as in loadtabs, so a list position equals a tab index. ok, when given,
    // reports whether the query ran; a failed query gives an empty list.
    QList<int> ids;
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select distinct treatmentplans.planid,plantitle from treatmentplans inner join opentabs on "
                             "treatmentplans.planid = opentabs.planid where treatmentplans.DRROP=:ftype order by treatmentplans.planid"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    const bool done = q.exec();
    if (ok)
        *ok = done;
    while (done && q.next())
        ids << q.value(0).toInt();
    return ids;
}

void Launch::loadtabs(int index)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select distinct treatmentplans.planid,plantitle from treatmentplans inner join opentabs on "
                             "treatmentplans.planid = opentabs.planid where treatmentplans.DRROP=:ftype order by treatmentplans.planid"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    QList<QPair<int, QString>> rows;
    if (!q.exec()) {
        qDebug() << "Error on load tabs " << q.lastError().text();
    } else {
        while (q.next())
            rows << qMakePair(q.value(0).toInt(), q.value(1).toString());
    }
    // Tabs that already show exactly these plans are kept: rebuilding them
    // costs more than the rest of a refresh.
    bool same = rows.size() == ui->tabs->count();
    // A tab matches only if its planid property, its text and its tooltip all equal the row. Any
    // difference rebuilds every tab.
    for (int i = 0; same && i < rows.size(); ++i)
        same = ui->tabs->widget(i)->property("planid").toInt() == rows.at(i).first
               && ui->tabs->tabText(i) == rows.at(i).second && ui->tabs->widget(i)->toolTip() == rows.at(i).second;
    if (!same) {
        // clear() only detaches the pages; they are ours to delete.
        while (ui->tabs->count() > 0) {
            QWidget *page = ui->tabs->widget(0);
            ui->tabs->removeTab(0);
            delete page;
        }
        for (const auto &row : rows) {
            // Each tab page is an empty QTabWidget. It only carries the plan id and the title for
            // the comparison above.
            QTabWidget *page = new QTabWidget;
            page->setToolTip(row.second);
            page->setProperty("planid", row.first);
            ui->tabs->addTab(page, row.second);
        }
    }
    // An index out of range falls back to the first tab. For example, getitemindex answering 0 for
    // a plan with no tab selects tab 0.
    if (index >= 0 && index < ui->tabs->count())
        ui->tabs->setCurrentIndex(index);
    else if (ui->tabs->count() > 0)
        ui->tabs->setCurrentIndex(0);
}

void Launch::loadplantabs()
{
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), currplan));
}

int Launch::getfirsttabplanid()
{
    QSqlQuery q(workingdb);
    // plantitle is selected first, so column 1 read below is the planid.
    q.prepare(QStringLiteral("select distinct plantitle, treatmentplans.planid from treatmentplans inner join opentabs on "
                             "treatmentplans.planid = opentabs.planid where treatmentplans.DRROP =:ftype order by treatmentplans.planid desc"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    return sqlhelpers::lastRow(q, true, 1).value.toInt();
}

int Launch::getfirstplanid()
{
    QSqlQuery q(workingdb);
    // The same lookup runs over every plan of this DRROP value, open in a tab or not.
    q.prepare(QStringLiteral("select planid from treatmentplans where DRROP =:ftype order by planid desc"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    return sqlhelpers::lastRow(q).value.toInt();
}

int Launch::getitemindex(const QString &table, const QString &idcolumn, double id)
{
    // For treatmentplans the answer is the plan's position among the open tabs, or 0 when it has
    // none.
    if (table == QLatin1String("treatmentplans")) {
        const QList<int> ids = tabplanids();
        for (int i = 0; i < ids.size(); ++i)
            if (double(ids.at(i)) == id)
                return i;
        return 0;
    }
    // Only the program's own names reach here; anything else finds nothing.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_]+$"));
    // The names are pasted into the SQL text rather than bound, so only letters and underscores
    // are accepted.
    if (!name.match(table).hasMatch() || !name.match(idcolumn).hasMatch())
        return 0;
    QSqlQuery q(referencedb);
    int index = 0, pos = 0;
    // The last matching position is kept. For ids 5, 7, 9 and id 7 the answer is 1. No match or a
    // failed query also gives 0.
    if (q.exec(QStringLiteral("select %1 from %2 order by displayorder").arg(idcolumn, table)))
        for (; q.next(); ++pos)
            if (q.value(0).toDouble() == id)
                index = pos;
    return index;
}

int Launch::gettabplanid(const QString &table, const QString &, int index)
{
    // Any table other than treatmentplans, a failed query or an index out of range gives plan id
    // 0.
    if (table != QLatin1String("treatmentplans"))
        return 0;
    bool ok = false;
    const QList<int> ids = tabplanids(&ok);
    if (!ok) {
        qDebug() << "14 - " << workingdb.lastError().text();
        return 0;
    }
    return index >= 0 && index < ids.size() ? ids.at(index) : 0;
}

double Launch::getlistindex(const QString &table, const QString &column, double value)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_]+$"));
    if (!name.match(table).hasMatch() || !name.match(column).hasMatch())
        return 0;
    const bool plans = table == QLatin1String("treatmentplans");
    // Plans are read from the working database in planid order, and other tables from the
    // reference database in displayorder. The answer is the last matching position, or 0.
    QSqlQuery q(plans ? workingdb : referencedb);
    const QString sql = plans ? QStringLiteral("select %1 from treatmentplans order by planid").arg(column)
                              : QStringLiteral("select %1 from %2 order by displayorder").arg(column, table);
    double index = 0;
    int pos = 0;
    if (q.exec(sql))
        for (; q.next(); ++pos)
            if (q.value(0).toDouble() == value)
                index = pos;
    return index;
}

int Launch::getitematindex(const QString &table, const QString &column, int index)
{
    static const QRegularExpression name(QStringLiteral("^[A-Za-z_]+$"));
    if (!name.match(table).hasMatch() || !name.match(column).hasMatch())
        return 0;
    QString sql;
    // Returns the first column of the row at position index, or 0 when the query fails or the
    // index is past the end. patientplans are ordered by patienttitle; other tables give their id
    // column, ordered by column.
    if (table == QLatin1String("treatmentplans"))
        sql = QStringLiteral("select planid from treatmentplans order by planid");
    else if (table == QLatin1String("patientplans"))
        sql = QStringLiteral("select patientid from patientplans order by patienttitle");
    else
        sql = QStringLiteral("select id from %1 order by %2").arg(table, column);
    QSqlQuery q(workingdb);
    if (!q.exec(sql))
        return 0;
    for (int pos = 0; q.next(); ++pos)
        if (pos == index)
            return q.value(0).toInt();
    return 0;
}

void Launch::showPlan(int planid)
{
    // Makes planid current, selects its tab (the first tab when it has none) and refreshes the
    // page. Plan 0 shows the empty form.
    currplan = planid;
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), planid));
    refreshpage(planid);
}

void Launch::on_tabs_tabBarClicked(int index)
{
    plantype = QStringLiteral("P");
    clearplanstate();
    ui->planframe->hide();
    loaduserdetails();
    // A tab click discards the current plan state and loads the clicked tab's plan in plan view.
    currplan = gettabplanid(QStringLiteral("treatmentplans"), QStringLiteral("planid"), index);
    refreshpage(currplan);
}

// ---------------------------------------------------------------------------
// Plan lists and open tabs

void Launch::on_tabs_tabCloseRequested(int index)
{
    clearcurrentplan();
    plantype = QStringLiteral("P");
    // The plan is found from the index before its opentabs row is deleted. Afterwards the first
    // open tab is shown, or the empty form when the index matched no plan.
    const int planid = gettabplanid(QStringLiteral("treatmentplans"), QStringLiteral("planid"), index);
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("delete from opentabs where planid = :planid"));
    q.bindValue(QStringLiteral(":planid"), planid);
    if (!q.exec())
        qDebug() << "close tab:" << q.lastError().text();
    if (planid == 0) {
        showPlan(0);
        return;
    }
    clearcurrentplan();
    showPlan(getfirsttabplanid());
}

void Launch::on_loadalltabs_clicked()
{
    clearcurrentplan();
    plantype = QStringLiteral("P");
    QSqlQuery del(workingdb);
    // A failed delete is only logged, and the inserts still run.
    if (!del.exec(QStringLiteral("delete from opentabs")))
        qDebug() << "load all tabs:" << del.lastError().text();
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select planid from treatmentplans where DRROP=:ftype"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    if (q.exec()) {
        QSqlQuery ins(workingdb);
        ins.prepare(QStringLiteral("insert into opentabs (planid,plantype) values (:planid,:plantype)"));
        while (q.next()) {
            ins.bindValue(QStringLiteral(":planid"), q.value(0).toInt());
            ins.bindValue(QStringLiteral(":plantype"), DRROP);
            if (!ins.exec())
                qDebug() << "load all tabs:" << ins.lastError().text();
        }
    }
    // After every plan is reopened as a tab, the plan from getfirstplanid is shown.
    showPlan(getfirstplanid());
}

void Launch::loadstatuslist(int status, bool ordered)
{
    // Reopens as tabs only the plans whose status equals status, in query order, and shows the
    // first one inserted. For plans 4, 6, 9 with statuses 1, 0, 0 and status 0, tabs 6 and 9 open
    // and 6 is shown. No match shows plan 0, the empty form.
    clearcurrentplan();
    plantype = QStringLiteral("P");
    QSqlQuery del(workingdb);
    if (!del.exec(QStringLiteral("delete from opentabs")))
        qDebug() << "plan list:" << del.lastError().text();
    QSqlQuery q(workingdb);
    q.prepare(ordered ? QStringLiteral("select planid from treatmentplans where DRROP=:ftype order by planid")
                      : QStringLiteral("select planid from treatmentplans where DRROP=:ftype"));
    q.bindValue(QStringLiteral(":ftype"), DRROP);
    int chosen = 0;
    if (q.exec()) {
        QList<int> plans;
        // Every id is read out before the per-plan status lookups and inserts begin.
        while (q.next())
            plans << q.value(0).toInt();
        QSqlQuery ins(workingdb);
        ins.prepare(QStringLiteral("insert into opentabs (planid,plantype) values (:planid,:plantype)"));
        for (int planid : plans) {
            if (dbc->getplanstatus(QString::number(planid)) != status)
                continue;
            if (chosen == 0)
                chosen = planid;
            ins.bindValue(QStringLiteral(":planid"), planid);
            ins.bindValue(QStringLiteral(":plantype"), DRROP);
            if (!ins.exec())
                qDebug() << "plan list:" << ins.lastError().text();
        }
    } else if (!ordered) {
        qDebug() << q.lastError().text();
    }
    showPlan(chosen);
}

void Launch::on_loadactiveplansbutton_clicked()
{
    loadstatuslist(0, true);
}

void Launch::on_loadcompletedplansbutton_clicked()
{
    loadstatuslist(1, true);
}

void Launch::on_loadtreatmentsstartedbutton_clicked()
{
    loadstatuslist(2, true);
}

void Launch::on_loadtreatmentscompletedbutton_clicked()
{
    loadstatuslist(3, false);
}

// ---------------------------------------------------------------------------
// Continuing and finishing treatments

void Launch::on_continuetreatmentbutton_clicked()
{
    // T switches refreshpage to the treatment view of the current plan.
    plantype = QStringLiteral("T");
    refreshpage(currplan);
}

void Launch::on_finishtreatmentbutton_clicked()
{
    const int status = dbc->getplanstatus(QString::number(currplan));
    // A plan already at status 3 just goes back to the plan view.
    if (status == 3) {
        ui->tabsgroupbox->show();
        plantype = QStringLiteral("P");
        refreshpage(currplan);
        return;
    }
    QMessageBox box;
    box.setText(displaytext(624));
    box.setWindowTitle(displaytext(409));
    QPushButton *yes = box.addButton(displaytext(625), QMessageBox::YesRole);
    QPushButton *no = box.addButton(displaytext(626), QMessageBox::NoRole);
    box.addButton(displaytext(83), QMessageBox::RejectRole);
    box.exec();
    // Yes submits the treatment and returns to the plans, whichever way the completeness check
    // goes. No returns without submitting. The reject button leaves everything as it is.
    if (box.clickedButton() == yes) {
        if (dbc->istreatmentcomplete(QString::number(treatmentid)))
            finishtreatment();
        else
            notifytreatmentincomplete();
    } else if (box.clickedButton() == no) {
        returntoplans();
    }
}

void Launch::notifytreatmentincomplete()
{
    // Goes on to finishtreatment, so both outcomes of the completeness check end with the
    // treatment submitted.
    finishtreatment();
}

void Launch::finishtreatment()
{
    // Submits with true as the second argument, then goes back to the plan view.
    dbc->submittreatment(QString::number(treatmentid), true);
    returntoplans();
}

void Launch::returntoplans()
{
    // Restores the tabs, hides the finish controls and redraws the current plan in plan view.
    ui->tabsgroupbox->show();
    ui->finishtreatmentbutton->hide();
    ui->finishtreatmentgroupbox->hide();
    plantype = QStringLiteral("P");
    refreshpage(currplan);
}

void Launch::reloadRadeduvUserPage()
{
    // In treatment mode the treatment's copies of the planning action are
    // the ones brought in step with the plan.
    updateplanactions(currplan, plantype);
    refreshpage(currplan);
}

// ---------------------------------------------------------------------------
// Deleting plans and resetting

void Launch::on_deletebutton_clicked()
{
    QMessageBox box;
    box.setText(displaytext(628));
    box.setWindowTitle(displaytext(629));
    QPushButton *yes = box.addButton(displaytext(204), QMessageBox::YesRole);
    box.addButton(displaytext(205), QMessageBox::NoRole);
    box.exec();
    // Only the yes button deletes; closing the box counts as no. Type 2 deletes from the demo
    // database and other types from the working database.
    if (box.clickedButton() != yes)
        return;
    if (windowtype == 2)
        deletedemoplanrecords(currplan);
    else
        deleteplanrecords(currplan);
}

void Launch::deleteplanrecords(int planid)
{
    deleteplanrows(workingdb, planid);
}

void Launch::deletedemoplanrecords(int planid)
{
    deleteplanrows(demodb, planid);
}

void Launch::deleteplanrows(QSqlDatabase &handle, int planid)
{
    plantype = QStringLiteral("P");
    // The plan goes with everything recorded under it, its treatments'
    // annotations and actions included: ids are reused (highest + 1), so
    // rows left behind would be picked up by the next treatment.
    const QStringList statements = {
        QStringLiteral("delete from opentabs where planid = :planid"),
        QStringLiteral("delete from treatmentplans where planid = :planid"),
        QStringLiteral("delete from actions where annotationid in (select annotationid from annotations where planid = :planid)"),
        QStringLiteral("delete from annotations where planid = :planid"),
        QStringLiteral("delete from actions where annotationid in (select annotationid from annotations where treatmentid in "
                       "(select treatmentid from treatments where planid = :planid))"),
        QStringLiteral("delete from annotations where treatmentid in (select treatmentid from treatments where planid = :planid)"),
        QStringLiteral("delete from treatments where planid = :planid"),
    };
    // Without a transaction the statements run one by one, and those before a failing one stay
    // done.
    const bool transaction = handle.transaction();
    bool ok = true;
    QString error;
    for (const QString &sql : statements) {
        QSqlQuery q(handle);
        q.prepare(sql);
        q.bindValue(QStringLiteral(":planid"), planid);
        if (!q.exec()) {
            ok = false;
            error = q.lastError().text();
            // The first failing statement stops the rest. Inside a transaction, all of them are
            // then rolled back.
            break;
        }
    }
    if (transaction) {
        if (ok)
            ok = handle.commit();
        if (!ok) {
            // A failed commit rolls back too; its error comes from the database when no statement
            // supplied one.
            if (error.isEmpty())
                error = handle.lastError().text();
            handle.rollback();
        }
    }
    if (!ok)
        reportrecordfailure(displaytext(319), error);
    // The first open tab is shown whether or not the deletion succeeded.
    showPlan(getfirsttabplanid());
}

void Launch::on_resetdemobutton_clicked()
{
    resetdemo();
}

bool Launch::removeuserfolder()
{
    // The path names the user: the debug output only says what happened.
    QDir dir(appsettings::text("userFilePath") + QString::number(userid));
    // A missing folder counts as removed. The result is true only when no folder is left.
    const bool removed = !dir.exists() || dir.removeRecursively();
    qDebug() << (removed ? "user working folder removed" : "user working folder not removed");
    return removed;
}

bool Launch::clearworkingtables(QSqlDatabase &handle)
{
    bool ok = true;
    // Every table is tried even after a failure, and the result is false if any delete failed. The
    // deletes do not share a transaction.
    for (const char *table : {"treatmentplans", "treatments", "actions", "annotations", "opentabs"}) {
        QSqlQuery q(handle);
        if (!q.exec(QStringLiteral("delete from ") + QLatin1String(table))) {
            qDebug() << "reset:" << table << q.lastError().text();
            ok = false;
        }
    }
    return ok;
}

void Launch::resetdemo()
{
    // Type 2 asks a fixed English question and empties the demo tables. Other types ask with
    // display texts, empty the working tables and show the first open tab.
    if (windowtype == 2) {
        const auto answer = QMessageBox::question(
            this, tr("Reset"),
            tr("Are you sure you wish to reset the Demo system?<br><br>All Demo plans and treatments will be removed."),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The open treatment goes with all the others.
        closetreatmentwindow(true);
        removeuserfolder();
        plantype = QStringLiteral("P");
        clearworkingtables(demodb);
        return;
    }
    QMessageBox box;
    box.setText(displaytext(631));
    box.setWindowTitle(displaytext(630));
    QPushButton *yes = box.addButton(displaytext(204), QMessageBox::YesRole);
    box.addButton(displaytext(205), QMessageBox::NoRole);
    box.exec();
    if (box.clickedButton() != yes)
        return;
    // The open treatment goes with all the others.
    closetreatmentwindow(true);
    removeuserfolder();
    plantype = QStringLiteral("P");
    clearworkingtables(workingdb);
    showPlan(getfirsttabplanid());
}

void Launch::on_resetapp_clicked()
{
    const auto answer = QMessageBox::question(
        this, tr("Reset"),
        tr("Are you sure you wish to reset the Application?<br><br>All plans, treatments and settings will be removed."),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    plantype = QStringLiteral("P");
    // Removes the user folder and empties the working tables of both the treatment and demo
    // databases, then shows the first open tab.
    removeuserfolder();
    clearworkingtables(workingdb);
    clearworkingtables(demodb);
    showPlan(getfirsttabplanid());
}

// ---------------------------------------------------------------------------
// Language switch

void Launch::switchlanguage(const QString &language)
{
    dbc->setdisplaylanguage(language);
    // The cache is cleared right after the language changes, so every displaytext call below reads
    // the new language. Patient plans are rebuilt before the tabs reload.
    displaytexts.clear();
    dbc->rebuildpatientplans();
    settexts();
    ui->starttreatmentbutton->setText(displaytext(353));
    ui->deletebutton->setText(displaytext(319));
    ui->finishtreatmentbutton->setText(displaytext(409));
    ui->continuetreatmentbutton->setText(displaytext(406));
    loadpermissions();
    loaduserdetails();
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), currplan));
    refreshpage(currplan);
}

void Launch::on_chineselanguagebutton_1_clicked()
{
    switchlanguage(QStringLiteral("China"));
}

void Launch::on_englishlanguagebutton_1_clicked()
{
    switchlanguage(QString());
}

void Launch::reportrecordfailure(const QString &what, const QString &error)
{
    // what becomes the box title, for example the delete button's text. The database error follows
    // the fixed sentence.
    QMessageBox box(QMessageBox::Warning, what,
                    tr("The change could not be stored, so nothing was changed.") + QStringLiteral("\n\n") + error,
                    QMessageBox::Ok, this);
    box.exec();
}

int Launch::gettreatmentid(int planid)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select treatmentid from treatments where planid=:planid"));
    q.bindValue(QStringLiteral(":planid"), planid);
    // A missing or invalid value converts to 0, the page's value for no treatment.
    return sqlhelpers::lastRow(q).value.toInt();
}
