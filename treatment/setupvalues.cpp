#include "setupvalues.h"

#include <QComboBox>
#include <QSpinBox>
#include <QString>
#include <QVariant>

namespace setupvalues {

namespace {

// Kept on the box itself while it stands unset, so that every box of the
// panel is handled alike: the least value that can be chosen, and whether
// the box told every keystroke before.
const char *const leastProperty = "setupvaluesLeast";
const char *const trackingProperty = "setupvaluesTracking";

int storedInteger(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// Gives the box its range back; an unset value (0) is moved to the least
// value, which the box tells through its change signal.
void leaveUnset(QSpinBox *box)
{
    const int least = box->property(leastProperty).toInt();
    const bool tracking = box->property(trackingProperty).toBool();
    box->setProperty(leastProperty, QVariant());
    box->setProperty(trackingProperty, QVariant());
    box->setSpecialValueText(QString());
    box->setKeyboardTracking(tracking);
    box->setMinimum(least);
}

} // namespace

bool isUnset(const QSpinBox *box)
{
    return box->property(leastProperty).isValid();
}

void showUnset(QSpinBox *box)
{
    if (!isUnset(box)) {
        box->setProperty(leastProperty, box->minimum());
        box->setProperty(trackingProperty, box->keyboardTracking());
        // A number typed digit by digit must not count before it is whole:
        // its first digit may lie below the range.
        box->setKeyboardTracking(false);
        box->setSpecialValueText(QStringLiteral("–"));
        box->setMinimum(0);
    }
    box->setValue(0);
}

bool takeChoice(QSpinBox *box)
{
    if (!isUnset(box) || box->value() == 0)
        return false;
    const int chosen = box->value();
    leaveUnset(box);
    return box->value() != chosen;
}

void setChoiceRange(QSpinBox *box, int least, int most)
{
    if (isUnset(box)) {
        box->setProperty(leastProperty, least);
        box->setMaximum(most);
        return;
    }
    box->setRange(least, most);
}

void showStored(QSpinBox *box, const QString &text, bool mustChoose)
{
    const int v = storedInteger(text);
    if (v <= 0 && mustChoose) {
        showUnset(box);
        return;
    }
    if (isUnset(box))
        leaveUnset(box);
    box->setValue(v); // the range clamps it
}

void showStoredSize(QComboBox *list, const QString &text)
{
    const int v = storedInteger(text);
    // findText gives -1 when no entry shows the size.
    list->setCurrentIndex(v > 0 ? list->findText(QString::number(v), Qt::MatchExactly) : -1);
}

double shownSize(const QComboBox *list)
{
    if (list->currentIndex() < 0)
        return 0;
    bool ok = false;
    const double size = list->currentText().trimmed().toDouble(&ok);
    return ok ? size : 0;
}

} // namespace setupvalues
