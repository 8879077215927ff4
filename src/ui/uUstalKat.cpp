#include "uUstalKat.h"

#include "ErrorGuard.h"
#include "TDirectoryListBox.h"
#include "WindowTextsQt.h"
#include "WinePrefix.h"
#include "uMessages.h"
#include "ui_uUstalKat.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStyle>
#include <filesystem>

QPointer<TfrmUstalKat> frmUstalKat;

TfrmUstalKat::TfrmUstalKat(QWidget* parent) : QDialog(parent), ui(new Ui::TfrmUstalKat) {
  ui->setupUi(this);
  {
    // The texts are the ones the Windows chooser shows too.
    namespace texts = morvane::texts;
    setWindowTitle(WindowText(texts::kChooserCaption));
    ui->BitBtn1->setText(WindowText(texts::kOk));
    ui->BitBtn2->setText(WindowText(texts::kCancel));
    ui->DirectoryListBox->setAccessibleName(WindowText(texts::kFoldersName));
    ui->lblDrive->setText(WindowText(texts::kDriveName));
    ui->DriveComboBox1->setAccessibleName(WindowText(texts::kDriveName));
  }
  BitBtn1 = ui->BitBtn1;
  BitBtn2 = ui->BitBtn2;
  Panel1 = ui->Panel1;
  DirectoryListBox = ui->DirectoryListBox;
  DriveComboBox1 = ui->DriveComboBox1;
  // Fixed border, a title but no system menu and no close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(285, 250);
  move(359, 252);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

  const std::string prefix = morvane::WinePrefix();
  drives_ = morvane::ListDrives(prefix);
  defaultLocation_ = morvane::DefaultChooserLocation(prefix, morvane::HomeDir());
  for (const morvane::TDrive& drive : drives_) {
    const QString folder = QString::fromStdString(drive.Folder);
    DriveComboBox1->addItem(drive.Name == "/" ? folder
                                              : QString::fromStdString(drive.Name) + QStringLiteral(" [") +
                                                    folder + QLatin1Char(']'));
  }
  connect(DriveComboBox1, &QComboBox::currentIndexChanged, this,
          [this](int index) { Guarded([&] { DriveComboBox1Change(index); }); });
}

TfrmUstalKat::~TfrmUstalKat() {
  delete ui;
}

void TfrmUstalKat::OpenAt(const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || !std::filesystem::is_directory(dir, ec) ||
      !ShowDirectory(morvane::NormalisedDirectory(dir)))
    FallBackToDefault();
}

std::string TfrmUstalKat::Directory() const {
  return DirectoryListBox->Directory().toStdString();
}

bool TfrmUstalKat::ShowDirectory(const std::string& dir, int drive) {
  if (drive < 0) drive = morvane::DriveOfPath(drives_, dir);
  if (drive < 0) return false;
  if (!DirectoryListBox->SetDirectory(QString::fromStdString(dir),
                                      QString::fromStdString(drives_[drive].Folder)))
    return false;
  const QSignalBlocker quiet(DriveComboBox1);
  DriveComboBox1->setCurrentIndex(drive);
  BitBtn1->setEnabled(true);
  return true;
}

void TfrmUstalKat::FallBackToDefault() {
  if (ShowDirectory(defaultLocation_)) return;
  // Nothing is left to offer: the list shows no folder, and OK stays off
  // until the user picks a drive that can be read.
  Say(morvane::texts::kDefaultUnavailable);
  DirectoryListBox->ShowNothing();
  BitBtn1->setEnabled(false);
}

void TfrmUstalKat::Say(const char* text) {
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), QString::fromUtf8(text),
                  QMessageBox::Ok, this);
  ExecMessageBox(box);
}

void TfrmUstalKat::DriveComboBox1Change(int index) {
  if (index < 0 || index >= static_cast<int>(drives_.size())) return;
  if (ShowDirectory(drives_[index].Folder, index)) return;
  Say(morvane::texts::kDriveUnavailable);
  FallBackToDefault();
}

int ChooseDirectory(std::string& directory) {
  auto* dialog = new TfrmUstalKat();
  frmUstalKat = dialog;
  dialog->OpenAt(directory);
  // A list that shows no folder has nothing to give back.
  const int result = dialog->exec() == QDialog::Accepted && !dialog->Directory().empty() ? 1 : 2;
  if (result == 1) directory = dialog->Directory();
  dialog->deleteLater();
  return result;
}
