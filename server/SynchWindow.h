#pragma once

#include <QMainWindow>
#include <QString>

namespace Ui {
class SynchWindow;
}

// The file synchronisation window of the online shell. It shows where the
// user's files would be synchronised from and how many entries the current
// folder holds; the synchronisation itself is not part of this edition.
class SynchWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SynchWindow(QWidget *parent = nullptr);
    ~SynchWindow() override;

    // Number of entries of a folder ("." and ".." included).
    static double countFiles(const QString &path);
    // Writes every "*.txt" file under the folder to the debug output.
    static void listTextFiles(const QString &path);

public slots:
    void on_synchFilesButton_clicked();

private:
    Ui::SynchWindow *ui = nullptr;
};
