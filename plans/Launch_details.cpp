// The plan page: plan details, progress, and the parameter selectors.
#include "Launch.h"
#include "ui_Launch.h"

#include "appsettings.h"
#include "dbclass.h"

#include <QColor>
#include <QComboBox>
#include <QDebug>
#include <QIntValidator>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Wraps a label's text in a font colour. A colour the page gave the text
// before is replaced rather than nested, so refreshing never grows the text.
void colourwrap(QLabel *label, const QString &colour)
{
    // The pattern recognises a wrapper of the form this function writes, since QColor::name()
    // always gives a lowercase #rrggbb colour. Dot-matches-everything lets it match text that
    // spans lines.
    static const QRegularExpression wrapped(QStringLiteral("^<font color=\"#[0-9a-f]{6}\">(.*)</font>$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QString text = label->text();
    // Strips wrappers until none is left, so stacked ones also go. For example, '<font
    // color="#000000"><font color="#000000">Case</font></font>' comes down to 'Case' in two passes
    // before it is wrapped once.
    for (QRegularExpressionMatch m = wrapped.match(text); m.hasMatch(); m = wrapped.match(text))
        text = m.captured(1);
    // QColor turns a named colour such as "gray" into its #rrggbb form, which is the form the
    // pattern above recognises on the next refresh.
    label->setText(QStringLiteral("<font color=\"%1\">%2</font>").arg(QColor(colour).name(), text));
}

// Selects the entry with that text; no such entry leaves the selection.
void selecttext(QComboBox *box, const QString &text)
{
    // findText gives -1 when no entry has that exact text, and the current index is then left
    // alone.
    const int i = box->findText(text);
    if (i >= 0)
        box->setCurrentIndex(i);
}

// Writes a number field only when its text differs, so that a refresh
// during typing leaves the cursor where it is.
void settextquietly(QLineEdit *edit, const QString &text)
{
    // Skipping an equal text keeps the cursor and the undo history of a field the trainee is
    // typing in.
    if (edit->text() == text)
        return;
    // Blocking signals keeps the textChanged handlers from running, so a refresh does not call
    // recordchanges to write back the value it has just read.
    const QSignalBlocker blocker(edit);
    edit->setText(text);
}

QString numbertext(double value)
{
    // Six significant digits without trailing zeros: 250.0 shows as "250", 0.5 as "0.5", and
    // 1234567 as "1.23457e+06".
    return QString::number(value, 'g', 6);
}

} // namespace

// Colours the case header labels and disables the title button. A caller that wants the title to
// stay editable must not call this after showplanparameters enables it.
void Launch::applyheadercolour(const QString &colour, bool treatmentlabel)
{
    colourwrap(ui->folderlabel, colour);
    ui->changetitlebutton->setEnabled(false);
    colourwrap(ui->clinicalcaselabel, colour);
    colourwrap(ui->caseintrolabel, colour);
    colourwrap(ui->clinicalcasetitle, colour);
    // The treatment feedback label is coloured only on the treatment view.
    if (treatmentlabel)
        colourwrap(ui->treatmentfeedbacklabel, colour);
}

// Reads the intro of the page's current screenid from the reference data. It returns an empty text
// when the query fails, and the last row wins when several match.
QString Launch::caseintro()
{
    QSqlQuery q(referencedb);
    q.prepare(QStringLiteral("select screenintro,chineseintro from screens where screenid=:screenid"));
    q.bindValue(QStringLiteral(":screenid"), screenid);
    if (!q.exec()) {
        qDebug() << "33542 - " << q.lastError().text();
        return QString();
    }
    QString intro;
    // An empty displaylanguage setting means English. Any other value reads the chinese column.
    const bool english = appsettings::text("displaylanguage").isEmpty();
    while (q.next())
        intro = q.value(english ? 0 : 1).toString();
    return intro;
}

// For plan type "P", id is a plan id. For any other type it is a treatment id, and the title joins
// the plan and treatment titles. The plan status then decides which buttons show and whether the
// parameters are editable.
void Launch::showplandetails(int id)
{
    ui->planframe->show();
    QString title;
    QSqlQuery q(workingdb);
    if (plantype == QLatin1String("P")) {
        q.prepare(QStringLiteral("select planid,plantitle from treatmentplans where planid=:planid"));
        q.bindValue(QStringLiteral(":planid"), id);
        if (q.exec()) {
            while (q.next())
                title = q.value(1).toString();
        } else {
            qDebug() << "3354 - " << q.lastError().text();
        }
    } else {
        // The treatment id is bound under the :planid name. The join supplies the plan title of
        // that treatment.
        q.prepare(QStringLiteral("select treatments.planid,treatmenttitle,plantitle from treatments inner join treatmentplans on "
                                 "treatments.planid=treatmentplans.planid where treatments.treatmentid=:planid"));
        q.bindValue(QStringLiteral(":planid"), id);
        if (q.exec()) {
            while (q.next())
                title = q.value(2).toString() + QStringLiteral(" : ") + q.value(1).toString();
        } else {
            qDebug() << "3354 - " << q.lastError().text();
        }
    }
    ui->clinicalcaselabel->setText(displaytext(365));
    ui->changetitlebutton->setText(title);
    ui->folderlabel->setText(dbc->getfoldertitlebyid(folderid));
    ui->caseintrolabel->setText(caseintro());
    ui->clinicalcasetitle->setText(getpatienttitle(patientid));

    // The status comes from dbc by the id as text. Here it is the same id that was used for the
    // title, so on the treatment path a treatment id is passed.
    const int status = dbc->getplanstatus(QString::number(id));
    ui->finishtreatmentbutton->hide();
    // The default continue text, chosen before the switch. Cases 2 and 3 override or keep it.
    ui->continuetreatmentbutton->setText(displaytext(status == 3 ? 479 : 406));
    ui->infolabel->hide();

    switch (status) {
    case 2:
        ui->starttreatmentbutton->hide();
        ui->deletebutton->hide();
        showplanparameters(0);
        ui->continuetreatmentbutton->show();
        ui->finishtreatmentbutton->hide();
        // This must come after showplanparameters(0), which enables the title button; this call
        // disables it again, so these plans keep their title.
        applyheadercolour(QStringLiteral("gray"), false);
        break;
    case 3:
        ui->deletebutton->hide();
        showplanparameters(0);
        ui->finishtreatmentbutton->hide();
        ui->starttreatmentbutton->hide();
        ui->continuetreatmentbutton->show();
        ui->continuetreatmentbutton->setText(displaytext(479));
        applyheadercolour(QStringLiteral("gray"), false);
        break;
    default:
        ui->starttreatmentbutton->show();
        // Any status other than 2 or 3 lands here: the plan is editable and can be deleted, but
        // start is enabled only at status 1.
        ui->starttreatmentbutton->setEnabled(status == 1);
        ui->continuetreatmentbutton->hide();
        ui->finishtreatmentbutton->hide();
        ui->deletebutton->show();
        showplanparameters(1);
        break;
    }
}

// Shows the treatment view of a plan. It reads the plan title and the plan's machineid, then shows
// the parameters read-only from the current member values.
void Launch::showtreatmentdetails(int planid)
{
    ui->planframe->show();
    QString title;
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select planid,plantitle from treatmentplans where planid=:planid"));
        q.bindValue(QStringLiteral(":planid"), planid);
        // A failed query or a missing plan leaves the title empty. The " : Treatment" suffix is
        // fixed text, not a display text.
        if (q.exec())
            while (q.next())
                title = q.value(1).toString() + QStringLiteral(" : Treatment");
    }
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select planid,machineid from treatmentplans  where planid=:planid"));
        q.bindValue(QStringLiteral(":planid"), planid);
        // machineid is set here, before showplanparameters reads it to name the machine; with no
        // row it keeps its previous value.
        if (q.exec())
            while (q.next())
                machineid = q.value(1).toInt();
    }
    ui->changetitlebutton->setText(title);
    ui->folderlabel->setText(displaytext(408) + QStringLiteral(" - ") + dbc->getfoldertitlebyid(folderid));
    ui->caseintrolabel->setText(caseintro());
    ui->clinicalcasetitle->setText(getpatienttitle(patientid));
    showplanparameters(0);
    ui->starttreatmentbutton->hide();
    ui->deletebutton->hide();
    ui->infolabel->hide();

    // Only statuses 2 and 3 set the continue and finish buttons. Any other status leaves them as
    // they were.
    const int status = dbc->getplanstatus(QString::number(planid));
    if (status == 2) {
        ui->continuetreatmentbutton->hide();
        ui->finishtreatmentbutton->show();
        ui->finishtreatmentbutton->setText(displaytext(409));
        // A status 2 treatment is in progress and keeps a black header. A status 3 one is greyed
        // like a finished plan.
        applyheadercolour(QStringLiteral("black"), true);
    } else if (status == 3) {
        ui->finishtreatmentbutton->show();
        ui->finishtreatmentbutton->setText(displaytext(88));
        ui->continuetreatmentbutton->hide();
        applyheadercolour(QStringLiteral("gray"), true);
    }
}

// Given 1, it shows the selectors filled from the member values. Given any other value, it hides
// them and writes the same values into read-only labels.
void Launch::showplanparameters(int editable)
{
    const QList<QWidget *> selectors = {ui->selectmachine, ui->selectlaser, ui->selectlens, ui->selectpattern,
                                        ui->selectpower, ui->powertextlabel, ui->selectsize, ui->selectexposure,
                                        ui->selectnumburnsplanned, ui->selectnumsessions, ui->selectspacing};
    // The power field's frame goes with it, so no empty box is left behind.
    ui->frame->setVisible(editable == 1);
    // Read-only path: each reference id is turned into its title in the page's language.
    if (editable != 1) {
        for (QWidget *w : selectors)
            w->hide();
        ui->plannedburnslabeldata->setText(numbertext(numburnsplanned));
        ui->numsessionslabeldata->setText(numbertext(numtreatmentsplanned));
        // The mixed-case table names pass the whitelist in getreferenceitemtitle because it
        // compares them in lower case. The statement uses the name as given.
        ui->machinelabeldata->setText(getreferenceitemtitle(machineid, QStringLiteral("Machines")));
        ui->laserlabeldata->setText(getreferenceitemtitle(int(laserid), QStringLiteral("Lasers")));
        ui->spacinglabeldata->setText(getreferenceitemtitle(spacing, QStringLiteral("Spacing")));
        ui->lenslabeldata->setText(getreferenceitemtitle(int(lensid), QStringLiteral("Lenses")));
        ui->spotpatternlabeldata->setText(getreferenceitemtitle(int(patternid), QStringLiteral("Spotpatterns")));
        ui->powerlabeldata->setText(numbertext(power) + QLatin1Char(' ') + displaytext(360));
        ui->spotsizelabeldata->setText(numbertext(spotsize) + QLatin1Char(' ') + displaytext(359));
        qDebug() << "*****currspotsize" << spotsize;
        ui->exposurelabeldata->setText(QString::number(exposure) + QLatin1Char(' ') + displaytext(361));
        // Spacing applies only to patterns with id 2 or more, so below that its label and value
        // are hidden.
        const bool spaced = patternid >= 2;
        ui->spacinglabeldata->setVisible(spaced);
        ui->spacinglabel->setVisible(spaced);
        if (spaced)
            ui->spacinglabel->setEnabled(true);
        // The plan feedback label is hidden on the treatment view.
        ui->planfeedbacklabel->setVisible(plantype != QLatin1String("T"));
        ui->changetitlebutton->setEnabled(true);
        return;
    }

    for (QWidget *w : selectors)
        w->show();
    ui->changetitlebutton->setEnabled(true);
    selecttext(ui->selectmachine, getreferenceitemtitle(machineid, QStringLiteral("Machines")));
    selecttext(ui->selectlaser, getreferenceitemtitle(int(laserid), QStringLiteral("Lasers")));
    selecttext(ui->selectlens, getreferenceitemtitle(int(lensid), QStringLiteral("Lenses")));
    selecttext(ui->selectspacing, getreferenceitemtitle(spacing, QStringLiteral("Spacing")));
    selecttext(ui->selectpattern, getreferenceitemtitle(int(patternid), QStringLiteral("Spotpatterns")));

    // Values of 10000 or more are shown as 0 in the number fields. For example, a stored power of
    // 12000 shows "0".
    const int p = int(power);
    settextquietly(ui->selectpower, QString::number(p >= 10000 ? 0 : p));

    int s = int(spotsize);
    const QString microns = displaytext(359);
    // ROP selectors have only a placeholder and a small and a large entry. The index is reset to
    // the placeholder first, so a size that matches neither entry shows the placeholder.
    if (DRROP == QLatin1String("ROP")) {
        ui->selectsize->setCurrentIndex(0);
        // For example, with ropsmallspotsize 200, a size of 150 selects the small entry and 300
        // selects the large one.
        if (s == 0 || s >= 10000)
            selecttext(ui->selectsize, QStringLiteral("0 ") + microns);
        else if (s >= 1 && s <= appsettings::value("ropsmallspotsize").toInt())
            selecttext(ui->selectsize, displaytext(694));
        else if (s > 0)
            selecttext(ui->selectsize, displaytext(695));
    } else if (DRROP == QLatin1String("DR")) {
        // DR entries read "<size> <unit>". A size with no entry, such as 175, keeps whatever the
        // box showed before, because this branch does not reset the index.
        if (s >= 10000)
            s = 0;
        selecttext(ui->selectsize, QString::number(s) + QLatin1Char(' ') + microns);
    }
    // Exposure entries read "<ms> <unit>". As with the other fields, 10000 or more is looked up as
    // 0.
    selecttext(ui->selectexposure,
               QString::number(exposure >= 10000 ? 0 : exposure) + QLatin1Char(' ') + displaytext(361));
    const int burns = int(numburnsplanned), sessions = int(numtreatmentsplanned);
    settextquietly(ui->selectnumburnsplanned, QString::number(burns >= 10000 ? 0 : burns));
    settextquietly(ui->selectnumsessions, QString::number(sessions >= 10000 ? 0 : sessions));

    // The read-only labels are blanked so that their values from an earlier read-only view do not
    // show beside the selectors.
    for (QLabel *l : {ui->machinelabeldata, ui->laserlabeldata, ui->lenslabeldata, ui->spotpatternlabeldata,
                      ui->spacinglabeldata, ui->spotsizelabeldata, ui->powerlabeldata, ui->exposurelabeldata,
                      ui->plannedburnslabeldata, ui->numsessionslabeldata})
        l->setText(QString());

    // This only changes the display. The stored spacing is reset to 0 by
    // on_selectpattern_activated, not here.
    const bool spaced = patternid >= 2;
    if (!spaced)
        ui->selectspacing->setCurrentIndex(0);
    ui->selectspacing->setEnabled(spaced);
    ui->spacinglabel->setEnabled(spaced);
    ui->changetitlebutton->setEnabled(true);
    ui->planfeedbacklabel->show();
}

// Builds the status heading and, for statuses 0 and 1, a list of the parameters still missing.
// Each listed line is the display text of one zero or null column.
void Launch::updateplanfeedback(int planid)
{
    QString list;
    {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select machineid,laserid,lensid,patternid,spotsize,power,exposure,numburnsplanned,"
                                 "numtreatmentsplanned,spacing from treatmentplans where planid=:planid"));
        q.bindValue(QStringLiteral(":planid"), planid);
        QString entries;
        if (q.exec()) {
            while (q.next()) {
                // Adds one indented line with the display text of a missing parameter.
                auto add = [&](int label) {
                    entries += QStringLiteral("<br>&nbsp;&nbsp;&nbsp;- ") + displaytext(label);
                };
                // A null column also reads as 0 through toInt, so an unset parameter counts as
                // missing.
                if (q.value(0).toInt() == 0) add(328);
                if (q.value(1).toInt() == 0) add(329);
                if (q.value(2).toInt() == 0) add(330);
                if (q.value(3).toInt() == 0) add(331);
                if (q.value(3).toInt() > 1 && q.value(9).toInt() == 0) add(333);
                if (q.value(4).toInt() == 0) add(332);
                if (q.value(5).toInt() == 0) add(337);
                if (q.value(6).toInt() == 0) add(334);
                if (q.value(7).toInt() == 0) add(390);
                if (q.value(8).toInt() == 0) add(456);
            }
        }
        if (!entries.isEmpty())
            list = QStringLiteral("<br><br>") + displaytext(469) + QStringLiteral(" : <br>") + entries
                   + QStringLiteral("<br>");
    }
    const int status = dbc->getplanstatus(QString::number(planid));
    ui->infolabel->hide();
    QString heading;
    switch (status) {
    case 0:
        ui->planfeedbacklabel->hide();
        // The feedback text is set while the label is hidden. Showing the label is left to
        // showplanparameters.
        ui->planfeedbacklabel->setText(displaytext(452));
        heading = displaytext(449);
        break;
    case 1:
        ui->planfeedbacklabel->hide();
        ui->planfeedbacklabel->setText(displaytext(463));
        heading = displaytext(450);
        break;
    case 2:
        ui->planfeedbacklabel->hide();
        applyheadercolour(QStringLiteral("gray"), false);
        heading = displaytext(451);
        break;
    case 3:
        ui->planfeedbacklabel->hide();
        applyheadercolour(QStringLiteral("gray"), false);
        heading = displaytext(408) + QLatin1Char(' ') + displaytext(458);
        break;
    // Any other status leaves the heading empty, so the label shows only an empty bold tag.
    default:
        break;
    }
    // The missing list is appended only while the plan is still being set up, at status 0 or 1.
    QString text = QStringLiteral("<b>") + heading + QStringLiteral("</b>");
    if (status == 0 || status == 1)
        text += list;
    ui->planstatuslabel->setText(text);
}

// The selectors are rebuilt before refreshpage, because the refresh selects entries by their text
// and needs them to exist.
void Launch::showplanframe()
{
    ui->planframe->show();
    setselectors();
    ui->changetitlebutton->setText(displaytext(460));
    ui->folderlabel->setText(QString());
    refreshpage(currplan);
}

// Returns the title of a reference item in the page's language. The special "patientplans" table
// is read from the working database instead, as the patient title.
QString Launch::getreferenceitemtitle(int id, const QString &table)
{
    QString result;
    if (table == QLatin1String("patientplans")) {
        QSqlQuery q(workingdb);
        q.prepare(QStringLiteral("select patienttitle from patientplans where patientid = :id"));
        q.bindValue(QStringLiteral(":id"), id);
        if (q.exec())
            while (q.next())
                result = q.value(0).toString();
        return result;
    }
    // The table name is joined into the statement: only the reference
    // tables the page names are accepted.
    static const QStringList tables = {QStringLiteral("machines"), QStringLiteral("lasers"), QStringLiteral("lenses"),
                                       QStringLiteral("spotpatterns"), QStringLiteral("spacing")};
    // Any other table name gives an empty title without running a query.
    if (!tables.contains(table.toLower()))
        return result;
    // Only the value "China" selects the chinese titles here. caseintro, by contrast, switches to
    // the chinese column for any non-empty language setting.
    const QString column = appsettings::text("displaylanguage") == QLatin1String("China") ? QStringLiteral("chinesetitle")
                                                                                        : QStringLiteral("title");
    QSqlQuery q(referencedb);
    const QString sql = QStringLiteral("select %1 from %2 where id = :id").arg(column, table);
    q.prepare(sql);
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec()) {
        qDebug() << "spacing error " << q.lastError().text();
        qDebug() << "spacing error " << sql;
        return result;
    }
    // When several rows match, the last one wins; when none match, the title is empty.
    while (q.next())
        result = q.value(0).toString();
    return result;
}

// selecttext is the full "select ... from ..." head of the statement, and the id condition is
// appended to it. For example, "select title from lasers" with idcolumn "id" becomes "select title
// from lasers where id=:itemid".
QString Launch::getreferenceitemname(int itemid, const QString &selecttext, const QString &idcolumn)
{
    // Only letters, underscores, spaces and commas are accepted. A text with digits, dots, '*' or
    // '=' gives an empty result without any query being run.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z_ ,]+$"));
    if (!safe.match(selecttext).hasMatch() || !safe.match(idcolumn).hasMatch())
        return QString();
    QSqlQuery q(referencedb);
    const QString sql = selecttext + QStringLiteral(" where ") + idcolumn + QStringLiteral("=:itemid");
    q.prepare(sql);
    q.bindValue(QStringLiteral(":itemid"), itemid);
    if (!q.exec()) {
        qDebug() << "getreferenceitemname" << q.lastError().text();
        qDebug() << "getreferenceitemname" << sql;
        return QString();
    }
    // The result is the first column of the last matching row.
    QString result;
    while (q.next())
        result = q.value(0).toString();
    return result;
}

// Returns an empty title when the patient has no row or the query fails.
QString Launch::getpatienttitle(int patient)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select patienttitle from patientplans where patientid=:patientid"));
    q.bindValue(QStringLiteral(":patientid"), patient);
    QString title;
    if (q.exec())
        while (q.next())
            title = q.value(0).toString();
    return title;
}

// The id goes through toInt, so a non-numeric screenid reads as "0". No matching row gives an
// empty text.
QString Launch::getscreenidtext(int patient)
{
    QSqlQuery q(workingdb);
    q.prepare(QStringLiteral("select screenid from patientplans where patientid=:patientid"));
    q.bindValue(QStringLiteral(":patientid"), patient);
    QString id;
    if (q.exec())
        while (q.next())
            id = QString::number(q.value(0).toInt());
    return id;
}

// Only the first label with that title is read. The language decides which of the two selected
// columns is returned.
QString Launch::getlabelbytitle(const QString &labelname, const QString &language)
{
    QSqlQuery q(displaydb);
    q.prepare(QStringLiteral("select englishlabel,chineselabel from labels where labeltitle=:labelname"));
    q.bindValue(QStringLiteral(":labelname"), labelname);
    if (!q.exec()) {
        qDebug() << "displayitems table failed";
        return QString();
    }
    // A missing label gives an empty text rather than an error.
    if (!q.next())
        return QString();
    return q.value(dbclass::languageColumn(language)).toString();
}

// ---------------------------------------------------------------------------
// Selectors

void Launch::setselectors()
{
    // The names double as table names: the five reference ones are put into the query that fills
    // their combo box in setselector.
    for (const char *field : {"Machines", "Lasers", "Lenses", "spotpatterns", "spotsize", "power", "exposure",
                              "numburnsplanned", "numsessions", "spacing"})
        setselector(QLatin1String(field));
}

// Handles one field. The number fields get validators, the size and exposure boxes get fixed lists
// that depend on DR or ROP, and the reference boxes are filled from the reference table of that
// name.
void Launch::setselector(const QString &field)
{
    // A refresh replaces the validators; the ones it replaces go with it.
    auto validate = [this](QLineEdit *edit, QValidator *&held, int top) {
        QValidator *old = held;
        held = new QIntValidator(0, top, this);
        edit->setValidator(held);
        delete old;
    };
    if (field == QLatin1String("numsessions")) {
        // QIntValidator limits typing to whole numbers from 0 to the top given, such as 9000 here
        // and 800 for power.
        validate(ui->selectnumsessions, sessionsvalidator, 9000);
        return;
    }
    if (field == QLatin1String("numburnsplanned")) {
        validate(ui->selectnumburnsplanned, burnsvalidator, 9000);
        return;
    }
    if (field == QLatin1String("power")) {
        validate(ui->selectpower, powervalidator, 800);
        return;
    }
    // Every list starts with this placeholder at index 0. The reference boxes give it the data 0,
    // which the activated handlers then store as "none chosen".
    const QString placeholder = displaytext(193);
    if (field == QLatin1String("spotsize")) {
        // Signals are blocked so that clearing and refilling the box emit no index-change signals.
        const QSignalBlocker blocker(ui->selectsize);
        ui->selectsize->clear();
        ui->selectsize->addItem(placeholder);
        const QString microns = displaytext(359);
        if (DRROP == QLatin1String("DR")) {
            // DR offers eleven fixed sizes. ROP offers a small and a large entry whose micron
            // values come from the settings in on_selectsize_activated.
            for (int size : {50, 100, 150, 160, 200, 250, 300, 350, 400, 450, 500})
                ui->selectsize->addItem(QString::number(size) + QLatin1Char(' ') + microns);
        } else if (DRROP == QLatin1String("ROP")) {
            ui->selectsize->addItem(displaytext(694));
            ui->selectsize->addItem(displaytext(695));
            ui->selectsize->setCurrentIndex(0);
        }
        return;
    }
    if (field == QLatin1String("exposure")) {
        // In DR the list holds 10 to 50 ms and then 100 to 200 ms, 16 values in all. In ROP it
        // holds 100 to 300 ms in steps of 10, 21 values. Entry 15 is therefore 190 ms in DR and
        // 240 ms in ROP.
        ui->selectexposure->clear();
        ui->selectexposure->addItem(placeholder);
        const QString ms = displaytext(361);
        QList<int> values;
        if (DRROP == QLatin1String("DR")) {
            values = {10, 20, 30, 40, 50};
            for (int v = 100; v <= 200; v += 10)
                values << v;
        } else if (DRROP == QLatin1String("ROP")) {
            for (int v = 100; v <= 300; v += 10)
                values << v;
        }
        for (int v : values)
            ui->selectexposure->addItem(QString::number(v) + QLatin1Char(' ') + ms);
        return;
    }
    QComboBox *box = nullptr;
    if (field == QLatin1String("Lasers"))
        box = ui->selectlaser;
    else if (field == QLatin1String("Lenses"))
        box = ui->selectlens;
    else if (field == QLatin1String("spotpatterns"))
        box = ui->selectpattern;
    else if (field == QLatin1String("Machines"))
        box = ui->selectmachine;
    else if (field == QLatin1String("spacing"))
        box = ui->selectspacing;
    if (!box)
        return;
    box->clear();
    box->addItem(placeholder, 0);
    QString filter;
    // With DRROP neither "DR" nor "ROP", the box keeps only its placeholder.
    if (DRROP == QLatin1String("DR"))
        filter = QStringLiteral(" where dr = 1 order by id");
    else if (DRROP == QLatin1String("ROP"))
        filter = QStringLiteral(" where rop = 1 order by id");
    else
        return;
    const QString columns = appsettings::text("displaylanguage") == QLatin1String("China")
                                ? QStringLiteral("select chinesetitle,id from ")
                                : QStringLiteral("select title,id from ");
    QSqlQuery q(referencedb);
    // The field name goes straight into the statement. It comes only from the fixed list in
    // setselectors, and a failed query leaves only the placeholder.
    if (!q.exec(columns + field + filter))
        return;
    while (q.next())
        box->addItem(q.value(0).toString(), q.value(1).toString());
}

// Copies the stored parameters of a plan, or of its treatments, into the member fields. Nothing is
// changed when the query fails or finds no row.
void Launch::loadplanparameters(int id)
{
    QSqlQuery q(workingdb);
    if (plantype == QLatin1String("P"))
        q.prepare(QStringLiteral("select planid,power,numburnsplanned,spotsize,laserid,lensid,patternid,machineid,exposure,"
                                 "numtreatmentsplanned,spacing from treatmentplans where planid=:planid"));
    else
        // Nothing writes a treatment's own parameter columns when it starts, so
        // an empty one shows the plan's value rather than 0.
        q.prepare(QStringLiteral("select t.treatmentid,coalesce(t.power,p.power),coalesce(t.numburnsplanned,p.numburnsplanned),"
                                 "coalesce(t.spotsize,p.spotsize),coalesce(t.laserid,p.laserid),coalesce(t.lensid,p.lensid),"
                                 "coalesce(t.patternid,p.patternid),coalesce(t.machineid,p.machineid),coalesce(t.exposure,p.exposure),"
                                 "coalesce(t.numtreatmentsplanned,p.numtreatmentsplanned),coalesce(t.spacing,p.spacing) "
                                 "from treatments t join treatmentplans p on p.planid = t.planid where t.planid=:planid"));
    // In the treatment query, this id is matched against t.planid, so every treatment of the plan
    // is read.
    q.bindValue(QStringLiteral(":planid"), id);
    if (!q.exec())
        return;
    // When several rows match, the last one read sets the members.
    while (q.next()) {
        power = q.value(1).toDouble();
        numburnsplanned = q.value(2).toDouble();
        spotsize = q.value(3).toDouble();
        laserid = q.value(4).toDouble();
        lensid = q.value(5).toDouble();
        patternid = q.value(6).toDouble();
        machineid = q.value(7).toInt();
        exposure = q.value(8).toInt();
        numtreatmentsplanned = q.value(9).toInt();
        spacing = q.value(10).toInt();
    }
}

// Strips the English or Chinese unit suffix and parses what is left. For example, "150 ms" gives
// 150, while the placeholder or any other text that is not a number gives 0.
int Launch::numberfromentry(const QString &text, bool exposureunit) const
{
    QString t = text;
    if (exposureunit) {
        t.remove(QStringLiteral(" ms"));
        t.remove(QStringLiteral(" 毫秒"));
    } else {
        t.remove(QStringLiteral(" microns"));
        t.remove(QStringLiteral(" 微米"));
    }
    bool ok = false;
    const int v = t.toInt(&ok, 10);
    return ok ? v : 0;
}

// Re-choosing the current machine writes nothing. Choosing the placeholder stores 0.
void Launch::on_selectmachine_activated(int index)
{
    const int id = ui->selectmachine->itemData(index).toInt();
    if (id == machineid)
        return;
    machineid = id;
    // windowtype is passed as the db argument, so the change goes to the store of this window,
    // treatment or demo.
    recordchanges(QStringLiteral("machineid"), id, QString(), windowtype);
}

void Launch::on_selectlaser_activated(int index)
{
    const double id = ui->selectlaser->itemData(index).toDouble();
    if (id == laserid)
        return;
    laserid = id;
    recordchanges(QStringLiteral("laserid"), id, QString(), windowtype);
    // When laser 4 is chosen, the exposure is fixed at entry 15 (190 ms in DR, 240 ms in ROP, see
    // setselector). That value is recorded and the box is locked.
    if (laserid == 4) {
        ui->selectexposure->setCurrentIndex(15);
        // The stored value is parsed from the entry's text, not taken from the member exposure.
        recordchanges(QStringLiteral("exposure"), numberfromentry(ui->selectexposure->itemText(15), true), QString(),
                      windowtype);
        ui->selectexposure->setCurrentIndex(15);
        ui->selectexposure->setEnabled(false);
    } else {
        ui->selectexposure->setEnabled(true);
    }
}

void Launch::on_selectlens_activated(int index)
{
    const double id = ui->selectlens->itemData(index).toDouble();
    qDebug() << "lensid " << id;
    if (id == lensid)
        return;
    lensid = id;
    recordchanges(QStringLiteral("lensid"), id, QString(), windowtype);
}

// Unlike the other reference boxes, this one records even when the same pattern is chosen again.
void Launch::on_selectpattern_activated(int index)
{
    const double id = ui->selectpattern->itemData(index).toDouble();
    patternid = id;
    recordchanges(QStringLiteral("patternid"), id, QString(), windowtype);
    // The check uses the box index, not the pattern id: entries from the second real pattern on
    // enable spacing. Otherwise spacing is reset and 0 is recorded for it.
    if (index >= 2) {
        ui->selectspacing->setEnabled(true);
        ui->spacinglabel->setEnabled(true);
    } else {
        ui->selectspacing->setCurrentIndex(0);
        ui->selectspacing->setEnabled(false);
        ui->spacinglabel->setEnabled(false);
        recordchanges(QStringLiteral("spacing"), 0, QString(), windowtype);
    }
}

void Launch::on_selectspacing_activated(int index)
{
    // The placeholder stores spacing 0.
    spacing = ui->selectspacing->itemData(index).toInt();
    recordchanges(QStringLiteral("spacing"), spacing, QString(), windowtype);
}

// In ROP, entry 1 stores ropsmallspotsize, entry 2 stores roplargespotsize, and the placeholder
// stores 0. In DR the size is parsed from the entry text, so "150 microns" gives 150.
void Launch::on_selectsize_activated(int)
{
    double value = 0;
    if (DRROP == QLatin1String("ROP")) {
        const int entry = ui->selectsize->currentIndex();
        if (entry == 1)
            value = appsettings::value("ropsmallspotsize").toInt();
        else if (entry == 2)
            value = appsettings::value("roplargespotsize").toInt();
    } else {
        value = numberfromentry(ui->selectsize->currentText(), false);
    }
    spotsize = value;
    recordchanges(QStringLiteral("spotsize"), value, QString(), windowtype);
}

// The exposure is parsed from the text of the entry chosen; the placeholder stores 0.
void Launch::on_selectexposure_activated(int selected)
{
    qDebug() << "exposure value - " << selected;
    recordchanges(QStringLiteral("exposure"), numberfromentry(ui->selectexposure->currentText(), true), QString(),
                  windowtype);
}

// This records on every keystroke. An empty field reads as 0 and is stored as 0.
void Launch::on_selectpower_textChanged(QString)
{
    power = ui->selectpower->text().toInt();
    recordchanges(QStringLiteral("power"), power, QString(), windowtype);
}

// A text that is not a number, including an empty one, stores 0.
void Launch::on_selectnumburnsplanned_editingFinished()
{
    numburnsplanned = ui->selectnumburnsplanned->text().toInt();
    recordchanges(QStringLiteral("numburnsplanned"), numburnsplanned, QString(), windowtype);
}

// Each keystroke records the count at once, and leaving the field records it again.
void Launch::on_selectnumburnsplanned_textChanged(QString)
{
    on_selectnumburnsplanned_editingFinished();
}

// Like power, the number of sessions is recorded on every keystroke.
void Launch::on_selectnumsessions_textChanged(QString)
{
    numtreatmentsplanned = ui->selectnumsessions->text().toInt();
    recordchanges(QStringLiteral("numtreatmentsplanned"), numtreatmentsplanned, QString(), windowtype);
}

// These overloads do nothing; the int overloads above do the work.
void Launch::on_selectmachine_activated(QString) {}
void Launch::on_selectexposure_activated(QString) {}
void Launch::on_selectsize_currentIndexChanged(int) {}
