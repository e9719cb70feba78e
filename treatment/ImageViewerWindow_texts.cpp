// Captions and status values by key, and the stored preferences of the
// opened image, as the view hands them over one at a time.
#include "ImageViewerWindow.h"
#include "ui_ImageViewerWindow.h"

#include "VexGraphicView.h"
#include "appsettings.h"
#include "boundedinput.h"
#include "dbclass.h"
#include "setupvalues.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QStatusBar>

#include <functional>

namespace {

void selectText(QComboBox *list, const QString &text)
{
    const int row = list->findText(text, Qt::MatchExactly);
    if (row >= 0)
        list->setCurrentIndex(row);
}

// The row whose item data equals id as a number; row 0 when none does.
int rowOfId(const QComboBox *list, int id)
{
    for (int row = 0; row < list->count(); ++row) {
        bool ok = false;
        const int value = list->itemData(row).toString().toInt(&ok);
        if (ok && value == id)
            return row;
    }
    return 0;
}

// A group of the top bar grows to show its whole title; the bar has room,
// the side panel has none.
void fitTopBarTitle(QGroupBox *box, const QWidget *topBar)
{
    if (box->parentWidget() != topBar)
        return;
    QFont small = box->font();
    small.setPixelSize(12);
    const int need = qMax(QFontMetrics(box->font()).horizontalAdvance(box->title()),
                          QFontMetrics(small).horizontalAdvance(box->title()))
                     + 20;
    if (need > box->maximumWidth()) {
        box->setMaximumWidth(need);
        box->setMinimumWidth(need);
    }
}

// A note of the status bar, by name, made when first shown.
void showLoadingNote(QStatusBar *bar, const QString &name, bool loading, const QString &text)
{
    auto *note = bar->findChild<QLabel *>(name);
    if (!note && !loading)
        return;
    if (!note) {
        note = new QLabel(bar);
        note->setObjectName(name);
        note->setTextFormat(Qt::PlainText);
        note->setStyleSheet(QStringLiteral("QLabel { background: #ffd966; color: black; font-weight: bold; "
                                           "padding: 1px 8px; }"));
        bar->insertWidget(0, note);
    }
    note->setText(text);
    note->setVisible(loading);
}

} // namespace

void ImageViewerWindow::setObjectTextValueByName(QString key, QString value)
{
    Ui::ImageViewerWindow *u = ui;
    using Action = std::function<void(const QString &)>;
    auto title = [u](QGroupBox *box) {
        return Action([box, u](const QString &v) {
            box->setTitle(v);
            fitTopBarTitle(box, u->TopFrame);
        });
    };
    auto text = [](auto *w) { return Action([w](const QString &v) { w->setText(v); }); };
    // Texts that come with the image (from the server when online): shown
    // as the characters they are, never as markup that could load files.
    auto plain = [](QLabel *w) {
        return Action([w](const QString &v) {
            w->setTextFormat(Qt::PlainText);
            w->setText(boundedinput::shownText(v));
        });
    };
    auto tip = [](QWidget *w) { return Action([w](const QString &v) { w->setToolTip(v); }); };
    auto textAndTip = [](QAbstractButton *b) {
        return Action([b](const QString &v) {
            b->setText(v);
            b->setToolTip(v);
        });
    };
    auto nothing = Action([](const QString &) {});
    auto hideCompletion = Action([u](const QString &) {
        u->markascompleted->hide();
        u->markasnotcompleted->hide();
    });
    // The placeholder caption of a list: chosen where the list shows it, and
    // kept for the next filling.
    auto caption = [](QComboBox *list, QString *stored) {
        return Action([list, stored](const QString &v) {
            selectText(list, v);
            *stored = v;
        });
    };

    const QHash<QString, Action> table = {
        {"filtersText", title(u->FiltersGroupBox)},
        {"redfreeText", textAndTip(u->redFreeButton)},
        {"va", text(u->imagedegreetext)},
        {"micropulse2", text(u->micropulse2)},
        {"colourText", textAndTip(u->colourButton)},
        {"greenText", textAndTip(u->greenButton)},
        {"showgridText", text(u->selectFoveaAndDisc)},
        {"opacityText", tip(u->gridOpacitySlider)},
        {"brightnessText", tip(u->brightnessButton)},
        {"balanceText", tip(u->colourBalanceButton)},
        {"zoominText", tip(u->zoomInButton)},
        {"zoomoutText", tip(u->zoomOutButton)},
        {"okText", nothing},
        {"zoomText", title(u->zoomSliderGroupbox)},
        {"zoomsliderText", text(u->zoomslidertext2)},
        {"cancelText", nothing},
        {"originalsizeText", tip(u->originalSizeButton)},
        {"fittowindowText", tip(u->fitToWindowButton)},
        {"vaText", nothing},
        {"enternotesText",
         Action([u](const QString &v) { u->commentsBox->setPlaceholderText(v + QStringLiteral(" . . . .")); })},
        {"numburnsText",
         Action([this, u](const QString &v) {
             u->BurnsGroupBox->setTitle(v);
             fitTopBarTitle(u->BurnsGroupBox, u->TopFrame);
             numburnstext = v;
         })},
        {"powerText", title(u->PowerGroupBox)},
        {"spotdiameterText", title(u->SpotDiameterGroupBox)},
        {"exposureText", title(u->ExposureGroupBox)},
        {"toolsText", title(u->ToolsgroupBox)},
        {"dragimageText", tip(u->scrollButton)},
        {"penText", tip(u->PenButton)},
        {"laseronText",
         Action([this, u](const QString &v) {
             u->LaserButton->setToolTip(v);
             laserontext = v;
         })},
        {"laseroffText", Action([this](const QString &v) { laserofftext = v; })},
        {"markascompletedText", tip(u->markascompleted)},
        {"markascompletedvalue", hideCompletion},
        {"saveText", tip(u->SaveButton)},
        {"msText", text(u->ExposureSuffix)},
        {"mwText", text(u->PowerSuffix)},
        {"micronsText",
         Action([u](const QString &v) {
             u->SpotRadiusSuffix->setText(v);
             u->SpotDiameterSuffix->setText(v);
         })},
        {"hzText", text(u->repetitionratesuffix)},
        {"machineText", caption(u->selectMachine, &machinetext)},
        {"laserText", caption(u->SelectLaser, &lasertext)},
        {"lensText", caption(u->SelectLens1, &lenstext)},
        {"spotpatternText", caption(u->SelectSpotPattern1, &spotpatterntext)},
        {"spacingText", caption(u->SelectSpacing, &spacingtext)},
        {"applylaserText", title(u->ApplyBurnGroupBox)},
        {"standbyText",
         Action([this, u](const QString &v) {
             u->ApplyBurn->setText(v);
             standbytext = v;
         })},
        {"readyText", Action([this](const QString &v) { readytext = v; })},
        {"counterText", title(u->CounterGroupbox)},
        {"startclicks",
         Action([this, u](const QString &v) {
             u->SpotCounter->setText(v);
             updateClickTally();
         })},
        {"starttime", text(u->timerDisplay)},
        {"loadallburnsText", text(u->loadAllbutton)},
        {"displaynamelabel", plain(u->displaynamelabel)},
        {"screendetailslabel", plain(u->Infotext)},
        {"imagetitlelabel", plain(u->imagetitlelabel)},
        {"completed", hideCompletion},
        {"imagedegreelabel", nothing},
        {"TimeTaken", Action([u](const QString &v) { u->examStartTime->setText(QStringLiteral("Time taken : ") + v); })},
        {"burnsPlanned",
         Action([this, u](const QString &v) { u->burnsPlanned->setText(numburnstext + QStringLiteral(" : ") + v); })},
        {"burnsPerformed",
         Action([u](const QString &v) { u->burnsPerformed->setText(QStringLiteral("Burns made : ") + v); })},
        {"overallclicks",
         Action([u](const QString &v) {
             u->burnsPerformed->setText(u->burnsPerformed->text() + QStringLiteral("\nTotal Burns made : ") + v);
         })},
        {"totaltimetaken",
         Action([u](const QString &v) {
             u->examStartTime->setText(u->examStartTime->text() + QStringLiteral("\nTotal time : ") + v);
         })},
        {"clickFitToWindow", Action([this](const QString &) { fitToWindowSoon(); })},
        {"micropulsevalue", text(u->micropulsevalue)},
        // "1" while the stored burns, or the image, are on their way from
        // the server: said beside the status, so that the image is not taken
        // for the whole treatment meanwhile, nor a black canvas for a fault.
        {"storedburnsloading", Action([this](const QString &v) {
             showLoadingNote(statusBar(), QStringLiteral("storedburnsnote"), v == QLatin1String("1"),
                             says(QStringLiteral("Stored burns are still loading from the server…"),
                                  QStringLiteral("已保存的光斑仍在从服务器加载…")));
         })},
        {"imageloading", Action([this](const QString &v) {
             showLoadingNote(statusBar(), QStringLiteral("imagenote"), v == QLatin1String("1"),
                             says(QStringLiteral("The image is still loading from the server…"),
                                  QStringLiteral("图像仍在从服务器加载…")));
         })},
    };
    const auto it = table.constFind(key);
    if (it != table.constEnd())
        it.value()(value);
}

void ImageViewerWindow::takeDisplayLanguage(const QString &language)
{
    // The window's texts were set up in the language known when it was made,
    // which in a new web shell is none yet: the server names it only in the
    // meta data of the first image. From here on the window speaks it, as the
    // view does and every window made later does.
    displaylanguage = language;
    if (dbc->displayLanguage() != language)
        dbc->setdisplaylanguage(language);
}

void ImageViewerWindow::loadPreferences(QString name, QString value)
{
    Ui::ImageViewerWindow *u = ui;
    const bool one = value == QLatin1String("1");
    if (name == QLatin1String("displaylang"))
        displaylanguage = value;
    if (name == QLatin1String("redfree") && one) {
        u->redFreeButton->setChecked(true);
        u->colourButton->setChecked(false);
        u->greenButton->setChecked(false);
        view->setRedFree();
    }
    if (name == QLatin1String("green") && one) {
        u->redFreeButton->setChecked(false);
        u->colourButton->setChecked(false);
        u->greenButton->setChecked(true);
        view->setGreen();
    }
    if (name == QLatin1String("coloured") && one) {
        u->redFreeButton->setChecked(false);
        u->colourButton->setChecked(true);
        u->greenButton->setChecked(false);
        view->setColour();
    }
    if (view->viewmodetext != QLatin1String("5"))
        loadLaserPreference(name, value);
    // Images of a plan with a treatment, or a finished one, keep their set-up.
    if (view->viewmode == 6 || view->viewmode == 8) {
        for (QComboBox *list : {u->SelectLaser, u->SelectLens1, u->SelectSpotPattern1, u->SelectSpacing})
            list->setEnabled(false);
    }
}

void ImageViewerWindow::loadLaserPreference(const QString &name, const QString &value)
{
    Ui::ImageViewerWindow *u = ui;
    const int v = value.toInt();
    const bool chinese = displaylanguage == QLatin1String("China");
    const bool rop = DRROP == QLatin1String("ROP");

    // Each value is shown by its widget, as its range or list allows, and the
    // view takes what the widget shows (takeSetUpFromPanel, below): the stored
    // text never reaches the view past the panel. Power, exposure and spot
    // size have no default: stored as none, they show unset.
    if (name == QLatin1String("machine")) {
        setSelector(chinese ? QStringLiteral(":/ReferenceFiles/KestaSystemFiles/MachineChinese.txt")
                            : QStringLiteral(":/ReferenceFiles/KestaSystemFiles/Machine.txt"),
                    QStringLiteral("selectMachine"));
        // The machine list is addressed by position, as its change slot
        // passes the position on as the machine id.
        u->selectMachine->setCurrentIndex(v);
        view->machine = v;
        setMachineDefaults(v);
    } else if (name == QLatin1String("power")) {
        setupvalues::showStored(u->SelectPower, value, true);
    } else if (name == QLatin1String("numburns")) {
        setupvalues::showStored(u->SelectNumBurns, value, false);
    } else if (name == QLatin1String("exposure")) {
        setupvalues::showStored(u->SelectSpotDuration, value, true);
        // The value is set before the range, so the range clamps it.
        if (rop) {
            setupvalues::setChoiceRange(u->SelectSpotDuration, 100, 300);
            if (view->micropulse2) {
                u->SelectSpotDuration->setEnabled(false);
                u->halvepowerbutton->show();
            }
        } else if (DRROP == QLatin1String("DR")) {
            setupvalues::setChoiceRange(u->SelectSpotDuration, 10, 200);
        }
    } else if (name == QLatin1String("spotdiameter")) {
        setupvalues::showStoredSize(u->SelectSpotSize, value);
        if (rop) {
            if (v == appsettings::value("ropsmallspotsize").toInt())
                u->SpotDiameterSuffix->setText(QLatin1Char('(') + dbc->getdisplaylabelbyid(694) + QLatin1Char(')'));
            else if (v == appsettings::value("roplargespotsize").toInt())
                u->SpotDiameterSuffix->setText(QLatin1Char('(') + dbc->getdisplaylabelbyid(695) + QLatin1Char(')'));
        } else {
            u->SpotDiameterSuffix->setText(dbc->getdisplaylabelbyid(359));
        }
    } else if (name == QLatin1String("repetitionrate")) {
        setupvalues::showStored(u->Selectrepetitionrate, value, false);
    } else if (name == QLatin1String("laser")) {
        setSelector(QString(), QStringLiteral("selectLaser"));
        u->SelectLaser->setCurrentIndex(rowOfId(u->SelectLaser, v));
        if (v == 0) {
            u->SelectLens1->setEnabled(false);
            view->spotmag = 0;
            view->ropmagnification = 0;
        } else {
            u->SelectLens1->setEnabled(true);
        }
    } else if (name == QLatin1String("lens")) {
        setSelector(QString(), QStringLiteral("selectLens"));
        u->SelectLens1->setCurrentIndex(rowOfId(u->SelectLens1, v));
        view->spotmag = 1.0;
        view->ropmagnification = 0;
        if (v > 0)
            view->ropmagnification = dbc->getimagemag(v);
        u->SelectSpotPattern1->setEnabled(v != 0);
    } else if (name == QLatin1String("spotpattern")) {
        setSelector(chinese ? QStringLiteral(":/ReferenceFiles/KestaSystemFiles/SpotPatternChinese.txt")
                            : QStringLiteral(":/ReferenceFiles/KestaSystemFiles/SpotPattern.txt"),
                    QStringLiteral("selectSpotPattern1"));
        u->SelectSpotPattern1->setCurrentIndex(rowOfId(u->SelectSpotPattern1, v));
        u->SelectSpacing->setEnabled(v != 0);
        applyRingRadius();
    } else if (name == QLatin1String("spacing")) {
        // A position the list does not have shows the placeholder.
        u->SelectSpacing->setCurrentIndex(v >= 0 && v < u->SelectSpacing->count() ? v : 0);
    } else if (name == QLatin1String("radius")) {
        // Only a ring pattern shows the radius: other patterns keep the
        // stored one.
        view->radius = v;
        setupvalues::showStored(u->SelectRadius, value, false);
        applyRingRadius(); // a stored 0 does not reach a ring pattern
    } else if (name == QLatin1String("usercomments")) {
        if (value != QLatin1String("None"))
            u->commentsBox->setText(QString(value).replace(QLatin1Char('~'), QLatin1Char(' ')));
        return;
    } else {
        return;
    }
    takeSetUpFromPanel();
}

void ImageViewerWindow::takeSetUpFromPanel()
{
    Ui::ImageViewerWindow *u = ui;
    // The lists hold their ids as text; a placeholder (or a list not filled
    // yet) gives 0.
    view->laserid = u->SelectLaser->currentData().toString().toInt();
    view->pattern = u->SelectSpotPattern1->currentData().toString().toInt();
    // The placeholder "Spacing" reads as 0.
    view->spacing = u->SelectSpacing->currentText().toDouble() * 0.5;
    view->spacingindex = u->SelectSpacing->currentIndex();
    view->spotsize = setupvalues::shownSize(u->SelectSpotSize);
    view->laserdiameter = view->spotsize / view->spotsizedivisor / 10;
    view->power = u->SelectPower->value();
    view->exposure = u->SelectSpotDuration->value();
    view->repetitionrate = u->Selectrepetitionrate->value();
    view->numburnsplanned = u->SelectNumBurns->value();
}
