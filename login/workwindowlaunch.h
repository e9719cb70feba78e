#pragma once

#include <QString>

class QMainWindow;
class QWidget;

// Opening a work window (1 treatmentmw, 2 demomw) on databases that another
// program may hold locked: without these, every statement of its plan page
// would wait for the lock in turn, with nothing on screen.

// One bounded wait for the databases the window's page reads and writes;
// false, after telling the trainee (a box on parent), when one is busy.
bool workdatabasesanswer(int windowtype, QWidget *parent);

// Builds the window with parent; when a database was locked while its page
// loaded, discards it, tells the trainee and answers null. It is not shown.
QMainWindow *buildworkwindow(int windowtype, QWidget *parent);

// Both, for openers that have nothing to do in between.
QMainWindow *openworkwindow(int windowtype, QWidget *parent);

// What the trainee is told, in the program's display language.
QString workdatabasesbusytext();
