#include "TDirectoryListBox.h"

#include "ErrorGuard.h"
#include "FolderListing.h"

#include <QApplication>
#include <QStyle>
#include <stdexcept>

namespace {

constexpr int kPathRole = Qt::UserRole;

// The folders from `top` down to `dir` (both included); `dir` is under `top`.
QStringList Chain(const QString& top, const QString& dir) {
  if (dir == top || !dir.startsWith(top)) return {dir};
  QStringList chain{top};
  const QString rest = dir.mid(top.size());
  const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path = top;
  for (const QString& part : parts) {
    path += (path.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + part;
    chain << path;
  }
  return chain;
}

}  // namespace

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
  // Only a double-click opens a folder: Enter belongs to the dialog's OK.
  connect(this, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* item) { Guarded([&] { OpenItem(item); }); });
}

bool TDirectoryListBox::SetDirectory(const QString& dir, const QString& driveFolder) {
  std::vector<std::string> subdirs;
  if (!morvane::ReadSubdirectories(dir.toStdString(), subdirs)) return false;
  directory_ = dir;
  driveFolder_ = driveFolder;

  clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  const QStringList chain = Chain(driveFolder, dir);
  const QString indentUnit = QStringLiteral("  ");
  for (int i = 0; i < chain.size(); ++i) {
    const QString name = i == 0 ? chain[i] : chain[i].section(QLatin1Char('/'), -1);
    auto* item = new QListWidgetItem(open, indentUnit.repeated(i) + name, this);
    item->setData(kPathRole, chain[i]);
  }
  setCurrentRow(count() - 1);
  const QString base = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
  for (const std::string& sub : subdirs) {
    const QString name = QString::fromStdString(sub);
    auto* item = new QListWidgetItem(closed, indentUnit.repeated(chain.size()) + name, this);
    item->setData(kPathRole, base + name);
  }
  return true;
}

void TDirectoryListBox::ShowNothing() {
  clear();
  directory_.clear();
  driveFolder_.clear();
}

void TDirectoryListBox::OpenItem(QListWidgetItem* item) {
  if (!item) return;
  const QString path = item->data(kPathRole).toString();
  if (!SetDirectory(path, driveFolder_))
    throw std::runtime_error("Cannot read folder \"" + path.toStdString() + "\".");
}
