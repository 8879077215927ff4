// The update list of the main window: the update job builds the rows, the
// window shows them.
#include "Cp1250.h"
#include "WindowTextsQt.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uMainFront.h"
#include "uUpDM.h"

#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <utility>

namespace {

QString FromCp1250(const std::string& text) {
  return QString::fromStdString(morvane::Cp1250ToUtf8(text));
}

// A cell text in the view's form. Rows mostly repeat the texts of the row
// before them (the placeholders, the dates of one release); a repeated text
// shares the string made for it instead of taking room in every row.
class TSharedText {
 public:
  const QString& operator()(const std::string& cp1250) {
    if (!made_ || cp1250 != from_) {
      made_ = true;
      from_ = cp1250;
      text_ = FromCp1250(cp1250);
    }
    return text_;
  }

 private:
  bool made_ = false;
  std::string from_;
  QString text_;
};

}  // namespace

// The rows of the list view taken out of it for a pass, and put back (also
// when the pass raises) with the view scrolled as it was: a change of a row
// inside the view first searches the whole list for its place.
class TfrmMain::TWindowFront::TDetachedRows {
 public:
  explicit TDetachedRows(QTreeWidget& view) : view_(view), scroll_(view.verticalScrollBar()->value()) {
    items = view.invisibleRootItem()->takeChildren();
  }
  ~TDetachedRows() {
    view_.addTopLevelItems(items);
    view_.verticalScrollBar()->setValue(scroll_);
  }
  TDetachedRows(const TDetachedRows&) = delete;
  TDetachedRows& operator=(const TDetachedRows&) = delete;

  QList<QTreeWidgetItem*> items;

 private:
  QTreeWidget& view_;
  int scroll_;
};

TfrmMain::TWindowFront::TWindowFront(TfrmMain& w) : w_(w) {}
TfrmMain::TWindowFront::~TWindowFront() = default;

void TfrmMain::TWindowFront::RowsReplaced() {
  const std::vector<morvane::TRowState>& rows = w_.RunState().rows;
  w_.lvFilesToUpdate->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const morvane::TRowState& row : rows) {
    auto* item = new QTreeWidgetItem(QStringList{FromCp1250(row.caption)});
    item->setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
    // Nothing can be fetched for it: the user cannot tick it, as
    // "Wybierz wszystkie" does not.
    if (!row.installable) {
      item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
      item->setData(0, Qt::AccessibleDescriptionRole, WindowText(morvane::texts::kNotInstallable));
    }
    items.append(item);
  }
  w_.lvFilesToUpdate->addTopLevelItems(items);
}

void TfrmMain::TWindowFront::RowChanged(std::size_t index) {
  const std::vector<morvane::TRowState>& rows = w_.RunState().rows;
  if (index >= rows.size()) return;
  QTreeWidgetItem* item = nullptr;
  if (detached_)
    item = index < static_cast<std::size_t>(detached_->items.size()) ? detached_->items[index] : nullptr;
  else
    item = w_.lvFilesToUpdate->topLevelItem(static_cast<int>(index));
  if (item) w_.ShowRow(*item, rows[index]);
}

void TfrmMain::TWindowFront::RowInstalled(std::size_t index) {
  const std::vector<morvane::TRowState>& rows = w_.RunState().rows;
  QTreeWidgetItem* item = w_.lvFilesToUpdate->topLevelItem(static_cast<int>(index));
  if (!item || index >= rows.size()) return;
  item->setText(0, FromCp1250(rows[index].caption));
  item->setCheckState(0, Qt::Unchecked);
  w_.SetStatusText(item->text(0));
}

void TfrmMain::TWindowFront::RowInstalling(std::size_t index) {
  w_.lvFilesToUpdate->setCurrentItem(w_.lvFilesToUpdate->topLevelItem(static_cast<int>(index)));
}

void TfrmMain::TWindowFront::ListPassStarting() {
  detached_ = std::make_unique<TDetachedRows>(*w_.lvFilesToUpdate);
}

void TfrmMain::TWindowFront::ListPassEnded(bool finished) {
  detached_.reset();
  if (!finished) return;
  w_.commands_.ListBuilt();
  w_.OpenInfoPage();
}

void BuildUpdateList() {
  frmMain->RunListPass();
}

int TfrmMain::GetUpdateInfo(std::vector<std::string>& list) {
  const int result = run_->ReadIndex();
  if (result == 0) {
    list.clear();
    for (const morvane::TRowState& row : RunState().rows) list.push_back(row.entry);
  }
  return result;
}

void TfrmMain::RunListPass() {
  // Every command that may start a pass waits for the window to be idle;
  // called while it is, the pass is a phase of its own.
  std::optional<morvane::TWindowCommands::TPhaseScope> scope;
  if (commands_.Idle()) scope.emplace(commands_, morvane::TWindowPhase::ListPass);
  run_->Refresh();
}

bool TfrmMain::NeedsUpdate(const std::string& entry) {
  return run_->ListedAsOutdated(entry);
}

std::optional<TDateTime> TfrmMain::RowServerDate(int row) const {
  const std::vector<morvane::TRowState>& rows = RunState().rows;
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return std::nullopt;
  return rows[static_cast<std::size_t>(row)].serverDate;
}

void TfrmMain::ShowRow(QTreeWidgetItem& item, const morvane::TRowState& row) {
  static TSharedText server, local;
  item.setText(1, server(morvane::ServerText(row)));
  item.setText(2, local(morvane::LocalText(row)));
  item.setCheckState(0, row.ticked ? Qt::Checked : Qt::Unchecked);
  // The row shows only that nothing is known; its tooltip says why.
  item.setToolTip(1, QString::fromStdString(morvane::UnjudgedText(row.unjudged)));
}

// The view hears of the rows in one notice: handling one per row takes it
// many times longer than the change itself.
void TfrmMain::ShowTicks(std::size_t first, std::size_t last) {
  const std::vector<morvane::TRowState>& rows = RunState().rows;
  last = std::min({last, rows.size(), static_cast<std::size_t>(lvFilesToUpdate->topLevelItemCount())});
  if (first >= last) return;
  QAbstractItemModel* model = lvFilesToUpdate->model();
  {
    const QSignalBlocker quiet(model);
    for (std::size_t i = first; i < last; ++i)
      lvFilesToUpdate->topLevelItem(static_cast<int>(i))
          ->setCheckState(0, rows[i].ticked ? Qt::Checked : Qt::Unchecked);
  }
  emit model->dataChanged(model->index(static_cast<int>(first), 0),
                          model->index(static_cast<int>(last - 1), 0), {Qt::CheckStateRole});
}

void TfrmMain::OpenInfoPage() {
  // A signed source's page is checked first and shown from the working folder.
  const std::string address = run_->TakeInfoPage();
  if (!address.empty()) ShowInfoWindow(QString::fromStdString(address));
}
