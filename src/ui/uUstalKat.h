#pragma once
// The directory chooser: a small modal dialog in which the user picks a
// folder by drive and folder list.

#include <QDialog>
#include <QPointer>
#include <string>
#include <vector>

#include "WineDrives.h"

namespace Ui {
class TfrmUstalKat;
}
class QComboBox;
class QFrame;
class QPushButton;
class TDirectoryListBox;

class TfrmUstalKat : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmUstalKat(QWidget* parent = nullptr);
  ~TfrmUstalKat() override;

  // Controls, named as in the form.
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QFrame* Panel1;
  TDirectoryListBox* DirectoryListBox;
  QComboBox* DriveComboBox1;

  // Opens the list on `dir`, or on the default location when `dir` is not a
  // readable folder; when that cannot be read either, the list shows
  // nothing and OK is off.
  void OpenAt(const std::string& dir);
  // The folder the list shows; empty when it shows none.
  std::string Directory() const;

  void DriveComboBox1Change(int index);

 private:
  // Shows `dir` under drive `drive` (-1: the drive that holds it).
  bool ShowDirectory(const std::string& dir, int drive = -1);
  void FallBackToDefault();
  // The program's plain message box, over the dialog.
  void Say(const char* text);

  Ui::TfrmUstalKat* ui;
  std::vector<morvane::TDrive> drives_;
  std::string defaultLocation_;
};

// The dialog of the call in progress.
extern QPointer<TfrmUstalKat> frmUstalKat;

// Shows the chooser at `directory` and waits. Returns 1 (OK), with the chosen
// folder in `directory` (no trailing separator except at "/"), or 2
// (Cancel, or no folder could be shown), leaving `directory` alone.
int ChooseDirectory(std::string& directory);
