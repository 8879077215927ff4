#pragma once
// A directory list in the old style: the folders from the drive's top down
// to the current one, then the current one's subfolders, each indented by
// its depth. Opening an entry (double-click, or Return on the highlighted
// one) moves there. It never touches the process's current directory.

#include <QListWidget>
#include <QString>

class TDirectoryListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit TDirectoryListBox(QWidget* parent = nullptr);

  // Shows `dir` under the top folder `driveFolder`. False, with nothing
  // changed, when the folder cannot be read.
  bool SetDirectory(const QString& dir, const QString& driveFolder);
  // Shows no folder at all.
  void ShowNothing();
  // The folder shown: absolute, no trailing separator except at "/"; empty
  // when none is.
  QString Directory() const { return directory_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OpenItem(QListWidgetItem* item);

  QString directory_;
  QString driveFolder_;
};
