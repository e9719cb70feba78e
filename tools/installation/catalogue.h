#pragma once

#include "fundus.h"

#include <QString>
#include <QVector>

// The case library of the sample installation: folders, units, patient cases
// ("screens") and the photographs of each case.
namespace installation {

struct FolderEntry
{
    int id;
    QString english, chinese, type;
    int order;
};

struct UnitEntry
{
    int id;
    QString english, chinese;
    int folderId;
};

struct ImageEntry
{
    int imageId;
    QString file;   // "<name>.jpg"; stored as "<name>.nse"
    QString name;   // shown above the image
    FundusView view;
    bool markers;   // fovea and disc markers (both in the picture)
    bool ignoreCalibration;
};

struct CaseEntry
{
    int screenId;
    int unitId;
    QString titleEnglish, titleChinese, introEnglish, introChinese;
    bool rop;
    Eye eye;
    quint32 seed;
    FundusFindings findings;
    QString va, valog;
    QVector<ImageEntry> images; // 1 to 7
};

struct Catalogue
{
    QVector<FolderEntry> folders;
    QVector<UnitEntry> units;
    QVector<CaseEntry> cases; // in screen id order
};

// The full library, or two cases (one DR, one ROP) for quick test installations.
Catalogue caseLibrary(bool small);

} // namespace installation
