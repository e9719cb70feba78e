/*
 * Shows a folder under the home directory and an entry count when its button is clicked. The count
 * comes from the static helper countFiles, and listTextFiles prints every .txt file found under a
 * folder, its subfolders included.
 */
#include "SynchWindow.h"
#include "ui_SynchWindow.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

SynchWindow::SynchWindow(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::SynchWindow)
{
    ui->setupUi(this);
}

SynchWindow::~SynchWindow()
{
    delete ui;
}

void SynchWindow::on_synchFilesButton_clicked()
{
    const QString home = QStandardPaths::locate(QStandardPaths::HomeLocation, QString(), QStandardPaths::LocateDirectory);
    ui->filepath->setText(home + QStringLiteral("KestaUserFiles"));
    // An empty path makes QDir use the process's working directory. Format 'g' with precision 6
    // prints a whole count such as 12 as "12".
    ui->numfiles->setText(QString::number(countFiles(QString()), 'g', 6));
}

double SynchWindow::countFiles(const QString &path)
{
    return double(QDir(path).count());
}

void SynchWindow::listTextFiles(const QString &path)
{
    QDirIterator it(path, {QStringLiteral("*.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        qDebug() << it.next();
}
