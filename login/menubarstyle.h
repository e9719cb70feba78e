#pragma once

#include <QProxyStyle>

// Qt's menu bar shows a menu that has an icon by its icon alone. This style
// shows the icon with the menu's title beside it, so "Reference" can be read.
class IconTextMenuBarStyle : public QProxyStyle
{
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;

    // Gap between the icon and the title, in pixels.
    static constexpr int gap = 4;
};
