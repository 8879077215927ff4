#include "TDirectoryListBox.h"

#include "ErrorGuard.h"
#include "FolderListing.h"
#include "WindowTextsQt.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <stdexcept>

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// The depth is drawn as leading spaces; the name itself stays bare.
class TIndentDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text.prepend(QString(2 * index.data(kDepthRole).toInt(), QLatin1Char(' ')));
  }
};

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
  setItemDelegate(new TIndentDelegate(this));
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
  const auto add = [this](const QIcon& icon, const QString& name, const QString& path, int depth) {
    auto* item = new QListWidgetItem(icon, name, this);
    item->setData(kPathRole, path);
    item->setData(kDepthRole, depth);
    // The depth is said to assistive technology instead of the indentation.
    item->setData(Qt::AccessibleDescriptionRole, WindowText(morvane::texts::kFolderDepth).arg(depth + 1));
  };
  for (int i = 0; i < chain.size(); ++i)
    add(open, i == 0 ? chain[i] : chain[i].section(QLatin1Char('/'), -1), chain[i], i);
  setCurrentRow(count() - 1);
  const QString base = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');
  for (const std::string& sub : subdirs) {
    const QString name = QString::fromStdString(sub);
    add(closed, name, base + name, static_cast<int>(chain.size()));
  }
  return true;
}

void TDirectoryListBox::ShowNothing() {
  clear();
  directory_.clear();
  driveFolder_.clear();
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* event) {
  // Return opens the highlighted folder; only the dialog's OK gives one back.
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QListWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  Guarded([this] { OpenItem(currentItem()); });
}

void TDirectoryListBox::OpenItem(QListWidgetItem* item) {
  if (!item) return;
  const QString path = item->data(kPathRole).toString();
  if (!SetDirectory(path, driveFolder_))
    throw std::runtime_error("Cannot read folder \"" + path.toStdString() + "\".");
}
