#pragma once

#include <QVector>

namespace installation {

// One row of the display-text table: the id the code asks for, a unique
// text key, and the English and Chinese forms.
struct DisplayText
{
    int id;
    const char *title;
    const char *english; // UTF-8
    const char *chinese; // UTF-8
};

// Every display text the program asks for, plus the help window's text
// (found by its title "helptext").
const QVector<DisplayText> &displayTexts();

// The id under which the "helptext" row is stored; no code asks for it by id.
constexpr int helpTextId = 700;

} // namespace installation
