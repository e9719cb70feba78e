#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// The program's data-access object. Every holder creates its own as a Qt
// child; all of them share the five named connections that the log-in window
// registers. Methods run bound, prepared statements and return plain values:
// the empty text, 0 or false when a statement fails or finds nothing.
class dbclass : public QObject
{
    Q_OBJECT
public:
    explicit dbclass(QObject *parent = nullptr);
    ~dbclass() override;

    // The display-language copy taken at construction ("" English, else Chinese).
    QString displayLanguage() const { return displaylanguage; }
    int windowType() const { return windowtype; }
    // The handles, for the few callers that run statements of their own.
    QSqlDatabase workingDatabase() const { return db; }
    QSqlDatabase referenceDatabase() const { return mainreferencedb; }

    // --- User details and log-in queries -------------------------------------

    // --- Display texts and catalogue titles ----------------------------------
    QString getdisplaylabelbyid(int labelid);

    // --- Patient-plan rebuild -------------------------------------------------

    // --- Plan status, view mode and paramlist ---------------------------------

    // --- Treatment, annotation and action queries -----------------------------

    // --- Reference-image queries ----------------------------------------------
    // Ten integers joined by ",": laser ranges, machine baseline, exposure
    // ranges and the laser range values; defaults when the image is unknown.
    QString getimageranges(int imageid);
    // The named column of an image row as text; only program-chosen column
    // names are accepted.
    QString getimagevalue(int imageid, const QString &column);
    double getpowercalibrationvalue(int imageid, int laserid);
    double getimagemag(int lensid);
    double getspotmag(int lensid);
    // Stores the threshold on every image row.
    void setmicropulsethreshold(int threshold);

    // --- Data reset -----------------------------------------------------------

public slots:
    bool setWindowtype(int setto);

private:
    int windowtype = 0;
    QString displaylanguage;
    QSqlDatabase db;              // working handle: "main" or "democonnection"
    QSqlDatabase demodb;          // "democonnection"
    QSqlDatabase displaydb;       // "displayconnection"
    QSqlDatabase settingsdb;      // "settingsconnection"
    QSqlDatabase mainreferencedb; // "mainreferenceconnection"
    QString dbfilemain;
    QString dbfiledisplay;
    QString dbfiledemo;
    QString dbfilereference;
    QString dbfilesettings;
};
