/*
 * Shows each menu bar item that has both an icon and a title with the two side by side.
 * sizeFromContents widens the item to fit the icon, the gap and the title. drawControl paints the
 * style's background and highlight first, then the icon and the title centred as one block. Both
 * go through iconAndText, so items lacking an icon or a title, and every other element, fall
 * through to the wrapped style unchanged.
 */
#include "menubarstyle.h"

#include <QPainter>
#include <QStyleOptionMenuItem>

namespace {
const QStyleOptionMenuItem *iconAndText(const QStyleOption *option)
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    // Yields the item only when the option is a menu item carrying both an icon and non-empty
    // text; anything else gets the default handling.
    if (!item || item->icon.isNull() || item->text.isEmpty())
        return nullptr;
    return item;
}

int iconExtent(const QStyle *style, const QWidget *widget)
{
    return style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, widget);
}
} // namespace

QSize IconTextMenuBarStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                             const QWidget *widget) const
{
    if (type == CT_MenuBarItem) {
        if (const QStyleOptionMenuItem *item = iconAndText(option)) {
            // The menu bar measured the icon only; make room for the title too.
            const QSize text = item->fontMetrics.size(Qt::TextShowMnemonic, item->text);
            const int icon = iconExtent(this, widget);
            // For a 16-pixel icon, the 4-pixel gap and a title measuring 60 by 14, the contents
            // become 80 by 16, which the base style then pads as usual.
            const QSize both(icon + gap + text.width(), qMax(icon, text.height()));
            return QProxyStyle::sizeFromContents(type, option, both, widget);
        }
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

void IconTextMenuBarStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                       const QWidget *widget) const
{
    const QStyleOptionMenuItem *item = element == CE_MenuBarItem ? iconAndText(option) : nullptr;
    if (!item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The background and highlight from the style, with neither icon nor
    // title; then both, side by side and centred together.
    QStyleOptionMenuItem background(*item);
    background.icon = QIcon();
    background.text.clear();
    QProxyStyle::drawControl(element, &background, painter, widget);

    const int icon = iconExtent(this, widget);
    const int textWidth = item->fontMetrics.size(Qt::TextShowMnemonic, item->text).width();
    // Centres icon, gap and title as one block: in an item 100 wide at x 0 with a 16-pixel icon
    // and a 60-pixel title, left is (100 - 80) / 2 = 10, so the icon fills 10 to 26 and the title
    // starts at 30.
    const int left = item->rect.x() + (item->rect.width() - (icon + gap + textWidth)) / 2;
    const bool enabled = item->state & State_Enabled;
    const QPixmap pixmap = item->icon.pixmap(icon, enabled ? QIcon::Normal : QIcon::Disabled);
    drawItemPixmap(painter, QRect(left, item->rect.y(), icon, item->rect.height()), Qt::AlignCenter, pixmap);
    const QRect textRect(left + icon + gap, item->rect.y(), textWidth, item->rect.height());
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    if (!styleHint(SH_UnderlineShortcut, item, widget))
        flags |= Qt::TextHideMnemonic;
    // The highlighted text colour is used only while the item is selected and also pressed or
    // under the mouse; otherwise the button text colour is used.
    const bool highlighted = (item->state & State_Selected) && (item->state & (State_Sunken | State_MouseOver));
    drawItemText(painter, textRect, flags, item->palette, enabled, item->text,
                 highlighted ? QPalette::HighlightedText : QPalette::ButtonText);
}
