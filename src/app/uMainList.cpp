// The update list of the main window: the update job builds the rows, the
// window shows them.
#include "Cp1250.h"
#include "LocalPaths.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uMainFront.h"
#include "uUpDM.h"

#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>

#include <utility>

namespace {

// Where a row keeps its server date.
constexpr int kServerDateRole = Qt::UserRole;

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

void TfrmMain::TWindowFront::RowsReplaced(const std::vector<morvane::UpdateRow>& rows) {
  w_.lvFilesToUpdate->clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(rows.size()));
  for (const morvane::UpdateRow& row : rows) {
    auto* item = new QTreeWidgetItem(QStringList{FromCp1250(row.caption)});
    item->setCheckState(0, Qt::Unchecked);
    items.append(item);
  }
  w_.lvFilesToUpdate->addTopLevelItems(items);
}

void TfrmMain::TWindowFront::RowListed(std::size_t index, const morvane::UpdateListRow& listed) {
  QTreeWidgetItem* item = nullptr;
  if (detached_)
    item = index < static_cast<std::size_t>(detached_->items.size()) ? detached_->items[index] : nullptr;
  else
    item = w_.lvFilesToUpdate->topLevelItem(static_cast<int>(index));
  if (!item) return;
  w_.ApplyListRow(*item, listed);
  // The row shows only that nothing is known; its tooltip says why.
  const bool known = index < w_.run_->Rows.size();
  item->setToolTip(
      1, known ? QString::fromStdString(morvane::UnjudgedText(w_.run_->Rows[index].unjudged)) : QString());
}

void TfrmMain::TWindowFront::RowInstalled(std::size_t index, const morvane::UpdateRow& row) {
  if (QTreeWidgetItem* item = w_.lvFilesToUpdate->topLevelItem(static_cast<int>(index)))
    w_.ApplyInstalledRow(*item, row);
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
  w_.listBuilt_ = true;
  w_.UpdateCommands();
  // Cleared first, as at an activation.
  if (std::exchange(w_.ShowInfoPage, false)) w_.OpenInfoPage();
}

void BuildUpdateList() {
  frmMain->RunListPass();
}

int TfrmMain::GetUpdateInfo(std::vector<std::string>& list) {
  run_->InfoPageAllowed = UpDM->InfoPageAllowed;
  return run_->GetUpdateInfo(list);
}

void TfrmMain::RunListPass() {
  // Every command that may start a pass waits for the window to be idle;
  // called while it is, the pass is a phase of its own.
  std::optional<TPhaseScope> scope;
  if (phase_ == TPhase::Idle || phase_ == TPhase::Created) scope.emplace(*this, TPhase::ListPass);
  run_->InfoPageAllowed = UpDM->InfoPageAllowed;
  // The rows the view has are the rows of the pass.
  run_->Rows.resize(static_cast<std::size_t>(lvFilesToUpdate->topLevelItemCount()));
  run_->BuildUpdateList();
}

bool TfrmMain::NeedsUpdate(const std::string& entry) {
  return run_->NeedsUpdate(entry);
}

std::optional<TDateTime> TfrmMain::RowServerDate(int row) const {
  const QTreeWidgetItem* item = lvFilesToUpdate->topLevelItem(row);
  if (!item) return std::nullopt;
  const QVariant date = item->data(0, kServerDateRole);
  if (!date.isValid()) return std::nullopt;
  return date.toDouble();
}

void TfrmMain::ApplyListRow(QTreeWidgetItem& item, const morvane::UpdateListRow& row) {
  static TSharedText server, local;
  item.setText(1, server(row.serverText));
  item.setText(2, local(row.localText));
  // A new cell per pass; a row without a server date holds none at all.
  item.setData(0, kServerDateRole, row.serverDate ? QVariant(*row.serverDate) : QVariant());
  if (row.tick) item.setCheckState(0, Qt::Checked);
}

void TfrmMain::ApplyInstalledRow(QTreeWidgetItem& item, const morvane::UpdateRow& row) {
  item.setText(0, FromCp1250(row.caption));
  item.setCheckState(0, Qt::Unchecked);
  SetStatusText(item.text(0));
}

// What the view shows is what the user chose: the tick, the caption and the
// server date kept with the row.
void TfrmMain::ReadRow(std::size_t index, morvane::UpdateRow& row) const {
  const QTreeWidgetItem* item = lvFilesToUpdate->topLevelItem(static_cast<int>(index));
  if (!item) {
    row.ticked = false;
    return;
  }
  row.ticked = item->checkState(0) == Qt::Checked;
  row.caption = morvane::Utf8ToCp1250(item->text(0).toStdString());
  row.serverDate = RowServerDate(static_cast<int>(index));
}

void TfrmMain::OpenInfoPage() {
  // A signed source's page is checked first and shown from the working folder.
  const std::string address = run_->InfoPageAddress();
  if (!address.empty()) ShowInfoWindow(QString::fromStdString(address));
}
