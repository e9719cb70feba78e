#pragma once

// Windows that belong to the log-in and work windows but that no window of
// this edition opens. They are kept buildable and usable on their own.

#include <QDialog>
#include <QMainWindow>
#include <QSqlDatabase>

class dbclass;

namespace Ui {
class DBConn;
class help;
class test;
class setLocalFileLocation;
class synchsystem;
}

// An empty main window holding a database handle that is never opened.
class DBConn : public QMainWindow
{
    Q_OBJECT
public:
    explicit DBConn(QWidget *parent = nullptr);
    ~DBConn() override;

private:
    Ui::DBConn *ui = nullptr;
    QSqlDatabase db;
};

// The help text (the display text titled "helptext") in the display language
// of the moment it is created.
class help : public QDialog
{
    Q_OBJECT
public:
    explicit help(QWidget *parent = nullptr);
    ~help() override;

public slots:
    void on_pushButton_clicked();

private:
    Ui::help *ui = nullptr;
    dbclass *mydb = nullptr;
};

// A developer's window that opens the treatment database of a development
// machine on the default connection; elsewhere it only says that it failed.
class test : public QMainWindow
{
    Q_OBJECT
public:
    explicit test(QWidget *parent = nullptr);
    ~test() override;

    // The developer machine's database file.
    static QString developerDatabasePath();

private:
    Ui::test *ui = nullptr;
    QSqlDatabase db;
};

// Asks for the folder of the databases and images; the path is not used.
class setLocalFileLocation : public QDialog
{
    Q_OBJECT
public:
    explicit setLocalFileLocation(QWidget *parent = nullptr);
    ~setLocalFileLocation() override;

private:
    Ui::setLocalFileLocation *ui = nullptr;
};

// An OK/Cancel dialog with nothing else in it.
class synchsystem : public QDialog
{
    Q_OBJECT
public:
    explicit synchsystem(QWidget *parent = nullptr);
    ~synchsystem() override;

private:
    Ui::synchsystem *ui = nullptr;
};
