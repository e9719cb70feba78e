/*
 * Widens a combo box's drop-down list to its longest entry and copies entry text into tool tips,
 * using a marker property so that repeated calls connect the current-entry tool tip only once.
 */
#include "listentries.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QStyle>

namespace listentries {

namespace {

// The widest text advance in the box's own font; 0 for an empty list.
int widestEntry(const QComboBox *list)
{
    int widest = 0;
    for (int i = 0; i < list->count(); ++i)
        widest = qMax(widest, list->fontMetrics().horizontalAdvance(list->itemText(i)));
    return widest;
}

const char followsCurrent[] = "listentriesFollowsCurrent";

} // namespace

void showWholeEntries(QComboBox *list)
{
    list->ensurePolished(); // the style sheet's font is the one painted
    for (int i = 0; i < list->count(); ++i)
        list->setItemData(i, list->itemText(i), Qt::ToolTipRole);
    QAbstractItemView *open = list->view();
    const int textMargins = 16; // around an entry's text in the open list
    // Both frame edges plus a scroll bar's width, reserved whether or not the open list scrolls.
    const int frame = 2 * open->frameWidth() + open->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    open->setMinimumWidth(widestEntry(list) + textMargins + frame);
    list->setToolTip(list->currentText());
    if (!list->property(followsCurrent).toBool()) {
        list->setProperty(followsCurrent, true);
        QObject::connect(list, QOverload<int>::of(&QComboBox::currentIndexChanged), list,
                         [list](int) { list->setToolTip(list->currentText()); });
    }
}

} // namespace listentries
