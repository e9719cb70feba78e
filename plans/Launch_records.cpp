// The plan page: plan and treatment records, the chooser, the thumbnails and
// opening an image in the treatment window.
#include "Launch.h"
#include "ui_Launch.h"

#include "appsettings.h"
#include "boundedinput.h"
#include "changevalues.h"
#include "cryptofunctions.h"
#include "dbclass.h"
#include "sqlhelpers.h"

#ifdef KESTA_HAS_TREATMENT_WINDOW
#include "ImageViewerWindow.h"
#endif

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Runs a transaction on a handle; rolls back unless committed.
class Transaction
{
public:
    // open records whether the handle accepted the begin; when it did not, commit() reports
    // success and neither rollback path touches the handle, so callers check started() to tell a
    // refused begin from a real one.
    explicit Transaction(QSqlDatabase &db) : db(db), open(db.transaction()) {}
    ~Transaction()
    {
        // A Transaction left in scope without commit() or rollback(), for example on an early
        // return, undoes the work on destruction.
        if (open && !done)
            db.rollback();
    }
    bool started() const { return open; }
    // done is set before the commit is tried, so neither the destructor nor rollback() acts after
    // any commit attempt, whether it succeeded or not.
    bool commit()
    {
        done = true;
        return open ? db.commit() : true;
    }
    void rollback()
    {
        if (open && !done)
            db.rollback();
        done = true;
    }

private:
    QSqlDatabase &db;
    bool open;
    bool done = false;
};

} // namespace

// Whitelist of the treatmentplans columns recordchanges may name in its update; it is built once
// on first use and shared by every call.
const QStringList &Launch::parametercolumns()
{
    static const QStringList columns = {
        QStringLiteral("machineid"), QStringLiteral("laserid"), QStringLiteral("lensid"),
        QStringLiteral("patternid"), QStringLiteral("spacing"), QStringLiteral("spotsize"),
        QStringLiteral("power"), QStringLiteral("exposure"), QStringLiteral("numburnsplanned"),
        QStringLiteral("numtreatmentsplanned")};
    return columns;
}

// Accepts a name only when it has no slash, backslash, ".." or colon, so joining it to imagepath
// cannot step into another folder or drive. For example "eye.jpg" passes, while "../eye.jpg" and
// "C:eye.jpg" are refused; an empty name is refused too.
bool Launch::isbarefilename(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QLatin1String("..")) && !name.contains(QLatin1Char(':'));
}

// ---------------------------------------------------------------------------
// Recording changes

void Launch::recordchanges(QString valuetochange, double valuetochangeto, QString texttochangeto, int)
{
    // The chooser sends the chosen patient's id in the double; it is stored before insertplan so
    // the page follows that patient.
    if (valuetochange == QLatin1String("choosepatientplan")) {
        patientid = int(valuetochangeto);
        // When the plan cannot be stored, the page is redrawn on the plan it already showed and no
        // tab is loaded.
        if (!insertplan(patientid, texttochangeto)) {
            refreshpage(currplan);
            return;
        }
    } else if (valuetochange == QLatin1String("plantitle")) {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("update treatmentplans set plantitle  = :newtitle where planid = :planid"));
        q.bindValue(QStringLiteral(":newtitle"), texttochangeto);
        q.bindValue(QStringLiteral(":planid"), currplan);
        if (!q.exec())
            qDebug() << "plan title:" << q.lastError().text();
    } else if (parametercolumns().contains(valuetochange)) {
        // The column name is joined into the statement: only the ten
        // parameter columns are accepted above.
        QSqlQuery q(workingdb);
        // The %1 value comes only from parametercolumns(); the new value itself is bound, never
        // joined into the text.
        q.prepare(QStringLiteral("update treatmentplans set %1 = :newval where planid = :planid").arg(valuetochange));
        q.bindValue(QStringLiteral(":newval"), valuetochangeto);
        q.bindValue(QStringLiteral(":planid"), currplan);
        if (!q.exec())
            qDebug() << "plan parameter:" << q.lastError().text();
        // The plan's stored settings are pushed into its planning actions, so annotations already
        // made follow the new parameter.
        updateplanactions(currplan, plantype);
        // A plan status of 0 makes the second left group box visible again.
        if (dbc->getplanstatus(QString::number(currplan)) == 0)
            ui->leftgroupbox2->show();
        refreshpage(currplan);
        // A parameter change keeps the current tab set, so unlike the other branches loadtabs is
        // not called.
        return;
    } else {
        // Any other name changes nothing and redraws nothing.
        qWarning() << "recordchanges: refused" << valuetochange;
        return;
    }
    // Reached after a new plan or a new title; the tabs are reloaded at the row index of currplan,
    // which insertplan has just moved to the new plan.
    updateplanactions(currplan, plantype);
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), currplan));
    refreshpage(currplan);
}

// Creates a frameless chooser owned by the page and wires its answer back to recordchanges; the
// caller decides modality and runs exec().
changevalues *Launch::openchooser(const QString &mode, const QString &current, bool deleteonclose)
{
    changevalues *dialog = new changevalues(this);
    if (deleteonclose)
        dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    connect(dialog, &changevalues::sendchanges, this, &Launch::recordchanges);
    connect(this, &Launch::tochange, dialog, &changevalues::changeparameters);
    // The signal reaches only this dialog, because it is connected just before the emit and
    // disconnected just after.
    emit tochange(mode, current, windowtype, DRROP);
    // Each dialog is told its mode once; earlier dialogs must not hear the next one.
    disconnect(this, &Launch::tochange, dialog, &changevalues::changeparameters);
    return dialog;
}

void Launch::on_addnewtreatmentplanbutton_clicked()
{
    const QString current = getreferenceitemtitle(patientid, QStringLiteral("patientplans"));
    // This chooser is deleted when it closes; chooser keeps a pointer to it.
    changevalues *dialog = openchooser(QStringLiteral("choosepatientplan"), current, true);
    chooser = dialog;
    dialog->setModal(true);
    dialog->exec();
}

void Launch::on_changetitlebutton_clicked()
{
    // The editor starts from the plan's stored title, not from the button's
    // caption: once the treatment has started the caption adds " : Treatment",
    // which Go would otherwise store as part of the title.
    QSqlQuery q(workingdb);
    // prepared is passed on so that lastRow can report a statement that never prepared as not run.
    const bool prepared = q.prepare(QStringLiteral("select plantitle from treatmentplans where planid = :planid"));
    q.bindValue(QStringLiteral(":planid"), currplan);
    const sqlhelpers::LastRow stored = sqlhelpers::lastRow(q, prepared);
    if (!stored.ran) {
        // Without the stored title Go could only store a wrong one.
        qWarning() << "plan title not read:" << stored.error;
        return;
    }
    // No plan (none shown, or it is gone): the field starts empty, and Go
    // changes no row.
    changevalues *dialog = openchooser(QStringLiteral("plantitle"), stored.value.toString(), false);
    dialog->setModal(true);
    dialog->exec();
}

// ---------------------------------------------------------------------------
// Plans and treatments

int Launch::getnextplanid()
{
    // The highest planid plus one: with plans 1 to 41 stored this gives 42, and an empty table or
    // a failed query gives 1.
    QSqlQuery q(workingdb);
    if (q.exec(QStringLiteral("select planid from treatmentplans order by planid desc")) && q.next())
        return q.value(0).toInt() + 1;
    return 1;
}

int Launch::getnexttreatmentid()
{
    QSqlQuery q(workingdb);
    // Same rule as getnextplanid, with LIMIT 1 so only the top row is fetched.
    if (q.exec(QStringLiteral("select treatmentid from treatments order by treatmentid desc LIMIT 1")) && q.next())
        return q.value(0).toInt() + 1;
    return 1;
}

int Launch::getnextannotationid()
{
    QSqlQuery q(workingdb);
    if (q.exec(QStringLiteral("select annotationid from annotations order by annotationid desc LIMIT 1")) && q.next())
        return q.value(0).toInt() + 1;
    return 1;
}

int Launch::getnextactionid()
{
    QSqlQuery q(workingdb);
    if (q.exec(QStringLiteral("select actionid from actions order by actionid desc LIMIT 1")) && q.next())
        return q.value(0).toInt() + 1;
    return 1;
}

// Reads the screen of a patient's plan; lastRow keeps the final matching row, and the value
// arrives as a double that callers cast to int.
double Launch::getscreenid(int patient)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select screenid from patientplans where patientid=:patientplanid"));
    q.bindValue(QStringLiteral(":patientplanid"), patient);
    return sqlhelpers::lastRow(q).value.toDouble();
}

double Launch::getunitid(int patient)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select unitid from patientplans where patientid=:patientplanid"));
    q.bindValue(QStringLiteral(":patientplanid"), patient);
    return sqlhelpers::lastRow(q).value.toDouble();
}

// Looked up in the reference database, unlike the two patient lookups above, which use the working
// database.
int Launch::getfolderid(int unit)
{
    QSqlQuery q(referencedb);
    q.prepare(QStringLiteral("select folderid from units where unitid=:unitid"));
    q.bindValue(QStringLiteral(":unitid"), unit);
    return sqlhelpers::lastRow(q).value.toInt();
}

int Launch::getpatientidbytitle(const QString &title, const QString &table)
{
    // Only patientplans is searched; any other table name yields 0 without a query.
    if (table != QLatin1String("patientplans"))
        return 0;
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select patientid from patientplans where patienttitle = :id"));
    q.bindValue(QStringLiteral(":id"), title);
    return sqlhelpers::lastRow(q).value.toInt();
}

void Launch::setplandata(int planid)
{
    QSqlQuery q(workingdb);
    // plantype "P" reads the plan row, anything else reads the plan's treatments; in both cases
    // only the patient of the last row returned is kept.
    const QString sql = plantype == QLatin1String("P")
                            ? QStringLiteral("select planid,patientid from treatmentplans where planid=:planid order by plantitle")
                            : QStringLiteral("select planid,patientid from treatments where planid=:planid order by treatmenttitle");
    q.prepare(sql);
    q.bindValue(QStringLiteral(":planid"), planid);
    if (q.exec()) {
        while (q.next())
            patientid = q.value(1).toInt();
    } else {
        qDebug() << "setplandata" << q.lastError().text();
        qDebug() << "setplandata" << sql;
    }
    // Each id feeds the next: patient gives unit and screen, and the unit gives the folder, so
    // this order must hold. A failed query above leaves patientid as it was.
    unitid = getunitid(patientid);
    screenid = int(getscreenid(patientid));
    folderid = int(getfolderid(int(unitid)));
}

bool Launch::insertplan(int patient, QString title)
{
    // plantype is set to "P" before anything is stored, and it stays "P" even when the insert
    // fails.
    plantype = QStringLiteral("P");
    // The id is taken before the transaction begins; with an empty title and id 42 the title
    // becomes "Plan/Visit No. 42".
    const int planid = getnextplanid();
    if (title.isEmpty())
        title = QStringLiteral("Plan/Visit No. ") + QString::number(planid);

    // A plan is made whole or not at all: its row, its tab, its annotations
    // and their planning actions.
    Transaction transaction(workingdb);
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("insert into treatmentplans (planid,patientid,plantitle,machineid,laserid,lensid,patternid,power,"
                             "exposure,spotsize,numtreatmentsplanned,numburnsplanned,spacing,DRROP) values (:planid,:patientid,"
                             ":plantitle,0,0,0,0,0,0,0,0,0,0,:DRROP)"));
    q.bindValue(QStringLiteral(":planid"), planid);
    q.bindValue(QStringLiteral(":patientid"), patient);
    q.bindValue(QStringLiteral(":plantitle"), title);
    q.bindValue(QStringLiteral(":DRROP"), DRROP);
    // When the begin failed, the insert is not run and the handle's own error is kept for the
    // report.
    bool ok = transaction.started() && q.exec();
    QString error = transaction.started() ? q.lastError().text() : workingdb.lastError().text();
    if (ok) {
        QSqlQuery tab(workingdb);
        tab.prepare(QStringLiteral("insert into opentabs (planid,plantype) values (:planid,:plantype)"));
        tab.bindValue(QStringLiteral(":planid"), planid);
        // The tab row records DRROP in plantype, not the "P" of the plan.
        tab.bindValue(QStringLiteral(":plantype"), DRROP);
        ok = tab.exec();
        error = tab.lastError().text();
    }
    if (ok) {
        // createannotations finds the screen through the member patientid, so it is set to the new
        // plan's patient for that call and put back afterwards; the member only keeps the new
        // patient once everything is committed.
        const int previous = patientid;
        patientid = patient;
        ok = createannotations(planid, QStringLiteral("P"));
        patientid = previous;
        error = recorderror;
    }
    if (ok) {
        // Copies the plan's all-zero parameters into the planning actions just created, still
        // inside the transaction.
        updateplanactions(planid, QStringLiteral("P"));
        ok = transaction.commit();
        if (!ok)
            error = workingdb.lastError().text();
    }
    if (!ok) {
        transaction.rollback();
        // Any failing step ends here; error holds the text of the last step that ran, which the
        // user sees beside the message.
        reportrecordfailure(displaytext(326), error);
        return false;
    }
    // currplan moves to the new plan only on success, so recordchanges reloads the right tab.
    currplan = planid;
    patientid = patient;
    return true;
}

bool Launch::inserttreatment(int planid)
{
    const int newid = getnexttreatmentid();
    plantype = QStringLiteral("T");
    // The treatment takes the screen of the current patientid, so setplandata or insertplan must
    // have set it first.
    const int screen = int(getscreenid(patientid));

    Transaction transaction(workingdb);
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("insert into treatments (treatmentid,planid,screenid,treatmenttitle,patientid) values "
                             "(:treatmentid,:planid,:screenid,:treatmenttitle,:patientid)"));
    q.bindValue(QStringLiteral(":treatmentid"), newid);
    q.bindValue(QStringLiteral(":planid"), planid);
    q.bindValue(QStringLiteral(":screenid"), screen);
    q.bindValue(QStringLiteral(":treatmenttitle"), QStringLiteral("Treatment"));
    q.bindValue(QStringLiteral(":patientid"), patientid);
    bool ok = transaction.started() && q.exec();
    QString error = transaction.started() ? q.lastError().text() : workingdb.lastError().text();
    if (!ok)
        qDebug() << "9988778 - " << error;
    if (ok) {
        // Annotations for a treatment carry its new id in their treatmentid column, and each gets
        // a type 4 action copied from the plan.
        ok = createannotations(newid, QStringLiteral("T"));
        error = recorderror;
    }
    if (ok) {
        ok = transaction.commit();
        if (!ok)
            error = workingdb.lastError().text();
    }
    if (ok) {
        // treatmentid changes only when the commit succeeded.
        treatmentid = newid;
    } else {
        // Nothing was stored: the page stays with the plan.
        transaction.rollback();
        plantype = QStringLiteral("P");
        reportrecordfailure(displaytext(353), error);
    }
    // The tabs and page are reloaded on the plan whether or not the treatment was stored.
    loadtabs(getitemindex(QStringLiteral("treatmentplans"), QStringLiteral("planid"), planid));
    refreshpage(planid);
    return ok;
}

// Makes one annotation per usable image of the patient's screen, each with its own action, and
// returns false at the first failing statement, leaving the reason in recorderror for the caller
// to report and roll back.
bool Launch::createannotations(int id, const QString &type)
{
    recorderror.clear();
    const int screen = int(getscreenid(patientid));
    QSqlQuery images(referencedb);
    images.prepare(QStringLiteral("select im1id,im2id,im3id,im4id,im5id,im6id,im7id from screens where screenid = :screenid"));
    images.bindValue(QStringLiteral(":screenid"), screen);
    if (!images.exec()) {
        recorderror = images.lastError().text();
        return false;
    }
    // Seven ids are read from each row returned, so a screen id matching two rows gives fourteen
    // candidates.
    QList<int> ids;
    while (images.next())
        for (int n = 0; n < 7; ++n)
            ids << images.value(n).toInt();

    QSqlQuery ins(workingdb);
    // The :planid placeholder fills planid for a plan and treatmentid for a treatment; both
    // statements mark the annotation not completed, with status 1.
    ins.prepare(type == QLatin1String("P")
                    ? QStringLiteral("insert into annotations (annotationid,screenid,userid,imageid,planid,completed,status) "
                                     "values (:annotationid,:screenid,:userid,:imageid,:planid,'0','1')")
                    : QStringLiteral("insert into annotations (annotationid,screenid,userid,imageid,treatmentid,completed,status) "
                                     "values (:annotationid,:screenid,:userid,:imageid,:planid,'0','1')"));
    for (int i = 0; i < ids.size(); ++i) {
        const int imageid = ids.at(i);
        // Empty slots (id 0 or below) and images flagged to ignore calibration get no annotation;
        // skipping them leaves the remaining ones in order.
        if (imageid <= 0 || dbc->getignorecalibration(imageid) == 1)
            continue;
        // Each id is read just before its insert, so the row inserted in the previous pass is
        // counted.
        const int annotationid = getnextannotationid();
        ins.bindValue(QStringLiteral(":annotationid"), annotationid);
        ins.bindValue(QStringLiteral(":screenid"), screen);
        ins.bindValue(QStringLiteral(":userid"), userid);
        ins.bindValue(QStringLiteral(":imageid"), imageid);
        ins.bindValue(QStringLiteral(":planid"), id);
        if (!ins.exec()) {
            recorderror = ins.lastError().text();
            // i % 7 + 1 is the image slot of the failing id, 1 to 7, within its row.
            qDebug() << (i % 7) + 1 << " - " << recorderror;
            return false;
        }
        if (!copyplanactions(id, annotationid, type))
            return false;
    }
    return true;
}

// For a plan this adds an empty planning action (type 2); for a treatment it copies the plan's
// planning settings into a type 4 action.
bool Launch::copyplanactions(int id, int annotationid, const QString &type)
{
    // Read before either branch, so each call takes the next free action id just once.
    const int actionid = getnextactionid();
    if (type != QLatin1String("T")) {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("insert into actions (actionid,annotationid,actionuserid,annotationuserid,actiontype,examstep) "
                                 "values (:actionid,:annotationid,:actionuserid,:annotationuserid,'2','1')"));
        q.bindValue(QStringLiteral(":actionid"), actionid);
        q.bindValue(QStringLiteral(":annotationid"), annotationid);
        q.bindValue(QStringLiteral(":actionuserid"), userid);
        q.bindValue(QStringLiteral(":annotationuserid"), userid);
        if (!q.exec()) {
            recorderror = q.lastError().text();
            return false;
        }
        return true;
    }

    // The treatment's parent plan; with no row it stays empty.
    QString parentplan;
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select planid from treatments where treatmentid=:treatmentid"));
        q.bindValue(QStringLiteral(":treatmentid"), id);
        if (!q.exec()) {
            qDebug() << "problem capturing treatmentplans record";
            qDebug() << q.lastError().text();
        }
        while (q.next())
            parentplan = q.value(0).toString();
    }
    // The last annotation of the parent plan whose planning action will be copied; it stays 0 when
    // the plan has none.
    int parentannotation = 0;
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select annotationid from annotations where planid=:parentplanid"));
        q.bindValue(QStringLiteral(":parentplanid"), parentplan);
        if (!q.exec()) {
            qDebug() << "problem capturing annotation record";
            qDebug() << q.lastError().text();
        }
        while (q.next())
            parentannotation = q.value(0).toInt();
    }
    QSqlQuery plan(workingdb);
    plan.prepare(QStringLiteral("select laser,lens,spotpattern,spacing,numburns,power,exposure,spotdiameter,machine from actions "
                                "where annotationid=:annotationid and actiontype=:planactiontype"));
    plan.bindValue(QStringLiteral(":annotationid"), parentannotation);
    plan.bindValue(QStringLiteral(":planactiontype"), QStringLiteral("2"));
    // A failed lookup or a plan with no planning action stores nothing, yet still counts as
    // success, so the treatment is created without a type 4 action.
    if (!plan.exec()) {
        qDebug() << "problem creating action record";
        qDebug() << plan.lastError().text();
        return true;
    }
    if (!plan.next())
        return true;
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("insert into actions (actionid,annotationid,actionuserid,annotationuserid,actiontype,examstep,laser,lens,"
                             "spotpattern,spacing,numburns,power,exposure,spotdiameter,machine) values (:actionid,:annotationid,"
                             ":actionuserid,:annotationuserid,'4','1',:laser,:lens,:spotpattern,:spacing,:numburns,:power,:exposure,"
                             ":spotdiameter,:machine)"));
    q.bindValue(QStringLiteral(":actionid"), actionid);
    q.bindValue(QStringLiteral(":annotationid"), annotationid);
    q.bindValue(QStringLiteral(":actionuserid"), userid);
    q.bindValue(QStringLiteral(":annotationuserid"), userid);
    // The names follow the select list order, so value(c) lines up: value(0) is laser and value(8)
    // is machine.
    const char *const columns[] = {":laser", ":lens", ":spotpattern", ":spacing", ":numburns", ":power", ":exposure",
                                   ":spotdiameter", ":machine"};
    for (int c = 0; c < 9; ++c)
        q.bindValue(QLatin1String(columns[c]), plan.value(c).toString());
    if (!q.exec()) {
        recorderror = q.lastError().text();
        return false;
    }
    return true;
}

// Overwrites the parameter fields of every type 2 or type 4 action reached through the plan's
// annotations with the values stored in treatmentplans; it does nothing when the plan row cannot
// be read.
void Launch::updateplanactions(int planid, const QString &type)
{
    // One statement for all the plan's planning actions (type 2 on the
    // plan's annotations, type 4 on its treatments').
    QSqlQuery plan(workingdb);
    // The column order here must stay aligned with the placeholder list below, which is bound by
    // index.
    plan.prepare(QStringLiteral("select laserid,lensid,power,spotsize,exposure,machineid,patternid,numburnsplanned,spacing "
                                "from treatmentplans where planid=:planid"));
    plan.bindValue(QStringLiteral(":planid"), planid);
    if (!plan.exec() || !plan.next())
        return;
    // For "T" the actions of every treatment of the plan are reached through their annotations;
    // for anything else, those of the plan's own annotations.
    const QString annotations =
        type == QLatin1String("T")
            ? QStringLiteral("select annotationid from annotations where treatmentid in (select treatmentid from treatments where planid=:planid)")
            : QStringLiteral("select annotationid from annotations where planid=:planid");
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("update actions set laser=:laser,lens=:lens,power=:power,spotdiameter=:spotdiameter,exposure=:exposure,"
                             "machine=:machine,spotpattern=:spotpattern,numburns=:numburns,spacing=:spacing "
                             "where actiontype in (2,4) and annotationid in (")
              + annotations + QLatin1Char(')'));
    const char *const columns[] = {":laser", ":lens", ":power", ":spotdiameter", ":exposure", ":machine", ":spotpattern",
                                   ":numburns", ":spacing"};
    for (int c = 0; c < 9; ++c)
        q.bindValue(QLatin1String(columns[c]), plan.value(c).toInt());
    q.bindValue(QStringLiteral(":planid"), planid);
    if (!q.exec())
        qDebug() << "planning actions:" << q.lastError().text();
}

void Launch::on_starttreatmentbutton_clicked()
{
    // Only the yes button goes on; the no button or closing the box leaves the plan untouched.
    QMessageBox box;
    box.setText(displaytext(627));
    box.setWindowTitle(displaytext(353));
    QPushButton *yes = box.addButton(displaytext(204), QMessageBox::YesRole);
    box.addButton(displaytext(205), QMessageBox::NoRole);
    box.exec();
    if (box.clickedButton() != yes)
        return;
    plantype = QStringLiteral("T");
    inserttreatment(currplan);
}

// Starts a treatment on the current plan straight away, without the confirmation that the start
// button asks for.
void Launch::notifyplanincomplete()
{
    plantype = QStringLiteral("T");
    inserttreatment(currplan);
}

// ---------------------------------------------------------------------------
// Thumbnails and opening an image

QString Launch::getimagehref(int patient, int imagenumber)
{
    // Only image numbers 1 to 7 have a column; any other number returns an empty name without a
    // query.
    if (imagenumber < 1 || imagenumber > 7)
        return QString();
    const int screen = int(getscreenid(patient));
    QSqlQuery q(referencedb);
    q.prepare(QStringLiteral("select unitid,screenid,im1href,im2href,im3href,im4href,im5href,im6href,im7href from screens "
                             "where screenid=:screenid"));
    q.bindValue(QStringLiteral(":screenid"), screen);
    QString name;
    if (q.exec())
        while (q.next())
            name = q.value(1 + imagenumber).toString();
    return name;
}

void Launch::refreshthumbnails(int patient)
{
    // One look-up for all seven names.
    QStringList names;
    {
        const int screen = int(getscreenid(patient));
        QSqlQuery q(referencedb);
        q.prepare(QStringLiteral("select unitid,screenid,im1href,im2href,im3href,im4href,im5href,im6href,im7href from screens "
                                 "where screenid=:screenid"));
        q.bindValue(QStringLiteral(":screenid"), screen);
        if (q.exec())
            while (q.next()) {
                // The list is refilled per row, so only the last matching screen row remains.
                names.clear();
                for (int n = 1; n <= 7; ++n)
                    names << q.value(1 + n).toString();
            }
    }
    // Padded to seven so that names.at(n) below stays in range when no screen row was found.
    while (names.size() < 7)
        names << QString();

    QPushButton *const buttons[] = {ui->im1thumbnail, ui->im2thumbnail, ui->im3thumbnail, ui->im4thumbnail,
                                    ui->im5thumbnail, ui->im6thumbnail, ui->im7thumbnail};
    QLabel *const labels[] = {ui->im1thumbnaillabel, ui->im2thumbnaillabel, ui->im3thumbnaillabel, ui->im4thumbnaillabel,
                              ui->im5thumbnaillabel, ui->im6thumbnaillabel, ui->im7thumbnaillabel};
    // Every thumbnail is first shown at its fixed width; the next loop hides the slots that have
    // no image.
    for (int n = 0; n < 7; ++n) {
        buttons[n]->show();
        buttons[n]->setFixedWidth(120);
        labels[n]->hide();
    }
    for (int n = 0; n < 7; ++n) {
        const QString &name = names.at(n);
        if (name.isEmpty()) {
            buttons[n]->hide();
            labels[n]->hide();
            continue;
        }
        // Decrypted in memory: no clear copy of a protected image touches the disk.
        bool ok = false;
        QByteArray bytes;
        if (isbarefilename(name)) {
            QString nse = imagepath + QStringLiteral("thumbnails/") + name;
            // Every ".jpg" in the name is replaced, so "eye.jpg" is read from thumbnails/eye.nse.
            nse.replace(QLatin1String(".jpg"), QLatin1String(".nse"));
            bytes = decryptimagedata(nse, &ok);
        }
        // The size the file declares is checked before any pixel memory is
        // spent: a small file can claim a picture of gigabytes.
        QImage image;
        bool tooLarge = false;
        // A decode that fails without the too-large flag leaves an empty image, which becomes an
        // empty icon below.
        if (ok && !boundedinput::decodeImage(bytes, &image, &tooLarge))
            image = QImage(); // a size that cannot be read is no picture: an empty icon
        // A file that cannot be read or decrypted, or that declares a picture too large, raises a
        // message naming it; the button stays shown with whatever icon it had before.
        if (!ok || tooLarge) {
            if (ok)
                qDebug() << "thumbnail refused, too large:" << name;
            QMessageBox box;
            box.setText(displaytext(640) + QLatin1Char(' ') + name);
            box.exec();
            continue;
        }
        buttons[n]->setIcon(image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
    }
}

int Launch::getimageid(int planid, int imagenumber)
{
    // The patient is taken from the plan row, not from the member patientid, so any plan can be
    // asked about.
    int patient = 0;
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select patientid from treatmentplans where planid =:patientid"));
        q.bindValue(QStringLiteral(":patientid"), planid);
        patient = sqlhelpers::lastRow(q).value.toInt();
    }
    if (imagenumber < 1 || imagenumber > 7)
        return 0;
    QSqlQuery q(referencedb);
    q.prepare(QStringLiteral("select unitid,screenid,im1id,im2id,im3id,im4id,im5id,im6id,im7id from screens where screenid=:screenid"));
    q.bindValue(QStringLiteral(":screenid"), int(getscreenid(patient)));
    // The third argument picks the column: image 2 reads column 3, im2id; an absent screen gives
    // 0.
    return sqlhelpers::lastRow(q, true, 1 + imagenumber).value.toInt();
}

void Launch::openimage(int imagenumber)
{
    // However the opening ends, the highlight shows the image that is open.
    struct Highlight {
        Launch *page;
        ~Highlight() { page->markopenthumbnail(); }
    } highlight{this};
    // A database held locked elsewhere would make each of the page's and the
    // window's statements wait in turn: one wait, then say so.
    if (!sqlhelpers::firstBusyConnection({dbc->workingDatabase().connectionName(),
                                          QStringLiteral("mainreferenceconnection")})
             .isEmpty()) {
        QMessageBox box;
        box.setText(sqlhelpers::busyImageText(dbc->displayLanguage()));
        box.exec();
        return;
    }
    // The name is looked up for the member patientid, the patient of the page.
    const QString name = getimagehref(patientid, imagenumber);
    if (!isbarefilename(name)) {
        QMessageBox box;
        box.setText(displaytext(640) + QLatin1Char(' ') + name);
        box.exec();
        return;
    }
    const QString path = imagepath + name;
#ifdef KESTA_HAS_TREATMENT_WINDOW
    // One treatment window at a time: the open one goes first, and when the
    // trainee keeps it (unsaved burns, Cancel) the new one is not opened.
    // Its closing may save, which moves the image's last action on: the
    // paramlist is read after it.
    if (!closetreatmentwindow())
        return;
#endif
    const QString paramlist = dbc->getparamlist(currplan, imagenumber, plantype, treatmentid);
#ifdef KESTA_HAS_TREATMENT_WINDOW
    // Each opening makes a new window that deletes itself on close, held in viewer1 until
    // userClosedWindow or closetreatmentwindow drops it.
    viewer1 = new ImageViewerWindow(this);
    viewer1->setWinNum(QStringLiteral("1"));
    viewer1->addViewToMainStage(paramlist);
    viewer1->setAttribute(Qt::WA_DeleteOnClose);
    // This connection lasts only as long as this window; it ends when the window deletes itself.
    connect(this, SIGNAL(sendplantype(QString)), viewer1, SLOT(setplantype(QString)));
    emit sendplantype(plantype);
    // Before the opening: the earlier burns it may store refresh the page.
    connect(viewer1, SIGNAL(reloadRadeduvUserPage()), this, SLOT(reloadRadeduvUserPage()));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    viewer1->setGeometry(50, 50, available.width() - 100, available.height() - 100);
    // Recorded before the opening so that markopenthumbnail, run by the Highlight destructor,
    // checks this image.
    viewer1image = imagenumber;
    viewer1->openRadeduvImage(path, paramlist);
    viewer1->showMaximized();
    // Connected after the opening, so only a later close of this window reaches userClosedWindow.
    connect(viewer1, SIGNAL(notifyClosed(QString)), this, SLOT(userClosedWindow(QString)));
#else
    qWarning() << "No treatment window in this build:" << path << paramlist;
#endif
}

// Returns true when no treatment window is left open, and false when the open one refused to
// close.
bool Launch::closetreatmentwindow(bool discardUnsaved)
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    if (!viewer1)
        return true;
    // The window may save on its way out and report its closing meanwhile,
    // which forgets it here; the pointer must not be used after close().
    QPointer<ImageViewerWindow> window(viewer1);
    if (!(discardUnsaved ? window->closeDiscardingUnsaved() : window->close()))
        return false; // kept: it still holds burns the trainee did not let go
    // A close that already went through userClosedWindow has set viewer1 to null; the check avoids
    // clearing a pointer that now belongs to another window.
    if (viewer1 == window.data())
        viewer1 = nullptr;
    markopenthumbnail();
#endif
    return true;
}

void Launch::markopenthumbnail()
{
    QPushButton *const buttons[] = {ui->im1thumbnail, ui->im2thumbnail, ui->im3thumbnail, ui->im4thumbnail,
                                    ui->im5thumbnail, ui->im6thumbnail, ui->im7thumbnail};
#ifdef KESTA_HAS_TREATMENT_WINDOW
    // Without an open window, or in a build without one, open is 0 and no button is checked.
    const int open = viewer1 ? viewer1image : 0;
#else
    const int open = 0;
#endif
    for (int n = 0; n < 7; ++n) {
        // Button n shows image n + 1: with viewer1image 3, only buttons[2] is checked.
        buttons[n]->setChecked(n + 1 == open);
        // Where the strip is narrower than its thumbnails they overlap a
        // little: the open one's frame is drawn whole, over its neighbours.
        if (n + 1 == open)
            buttons[n]->raise();
    }
}

void Launch::on_im1thumbnail_clicked() { openimage(1); }
void Launch::on_im2thumbnail_clicked() { openimage(2); }
void Launch::on_im3thumbnail_clicked() { openimage(3); }
void Launch::on_im4thumbnail_clicked() { openimage(4); }
void Launch::on_im5thumbnail_clicked() { openimage(5); }
void Launch::on_im6thumbnail_clicked() { openimage(6); }
void Launch::on_im7thumbnail_clicked() { openimage(7); }

void Launch::userClosedWindow(QString winnum)
{
#ifdef KESTA_HAS_TREATMENT_WINDOW
    // Window numbers "1" to "6" map to viewer1 to viewer6; only the window named, if still held,
    // is released.
    ImageViewerWindow **held[] = {&viewer1, &viewer2, &viewer3, &viewer4, &viewer5, &viewer6};
    for (int k = 0; k < 6; ++k) {
        if (winnum != QString::number(k + 1) || !*held[k])
            continue;
        // Its signal is dropped and its pointer cleared, so closetreatmentwindow and
        // markopenthumbnail no longer see a window that is going away.
        disconnect(*held[k], SIGNAL(notifyClosed(QString)), this, SLOT(userClosedWindow(QString)));
        *held[k] = nullptr;
    }
    // Runs even when no held window matched, so the highlight is redrawn from viewer1 in every
    // case.
    markopenthumbnail();
#else
    Q_UNUSED(winnum)
#endif
}
