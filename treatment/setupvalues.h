#pragma once

class QComboBox;
class QSpinBox;
class QString;

// The numbers of the laser set-up as the panel shows them. A number that
// must be chosen before the laser fires (power, exposure, spot size) can
// stand unset: it then shows no number and reads as 0, so that the view
// fires nothing the panel does not show and the parameter checks refuse
// until the trainee chooses one.
namespace setupvalues {

// Shows the box unset: its value is 0, below the range that can be chosen,
// shown as a dash, until a value is chosen (stepping up gives the least
// value of the range; a typed value counts when it is entered).
void showUnset(QSpinBox *box);
bool isUnset(const QSpinBox *box);

// To be called first by the box's change slot: ends the unset state once
// a value is chosen. True when the box moved the value into its range and
// so has run the change slot again with it: the caller then stops.
bool takeChoice(QSpinBox *box);

// The range that can be chosen; an unset box stays unset.
void setChoiceRange(QSpinBox *box, int least, int most);

// A stored value: a decimal integer above 0 is shown as the range allows;
// none (empty, not a whole number, 0 or less) leaves the box unset when
// the value must be chosen, else the range's least value.
void showStored(QSpinBox *box, const QString &text, bool mustChoose);

// The entry of a list of sizes whose text shows the size in text (a
// decimal integer), or no entry (unset) when no entry shows it.
void showStoredSize(QComboBox *list, const QString &text);
// The size the list shows, 0 when it shows none.
double shownSize(const QComboBox *list);

} // namespace setupvalues
