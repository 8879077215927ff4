// The update list of the main window: the catalogue builds the rows, the
// window shows them.
#include "Cp1250.h"
#include "LocalPaths.h"
#include "LocaleFormat.h"
#include "UpdateList.h"
#include "uGetDLLInfo.h"
#include "uInfoWindow.h"
#include "uMain.h"
#include "uUpDM.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Where a row keeps its server date.
constexpr int kServerDateRole = Qt::UserRole;
constexpr qint64 kPumpIntervalMs = 20;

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

// The transfer and the probe as the list sees them.
class TMainListSource final : public morvane::UpdateListSource {
 public:
  explicit TMainListSource(TfrmMain& window) : window_(window) {}
  int FetchFile(const std::string& name) override { return window_.GetFileFromServer(name); }
  void FetchFiles(std::span<const std::string> names) override {
    window_.GetFilesFromServer(std::vector<std::string>(names.begin(), names.end()));
  }
  void ProbeLocalFile(const std::filesystem::path& file, std::string& versionText,
                      std::string& dateText) override {
    morvane::GetLocalFileInfo(file, versionText, dateText);
  }
  bool Pump() override {
    // Every few milliseconds, not after every row: a long list would spend
    // most of its time handling events.
    if (!pumped_.isValid() || pumped_.hasExpired(kPumpIntervalMs)) {
      QApplication::processEvents();
      pumped_.start();
    }
    return !window_.CloseRequested();
  }

 private:
  TfrmMain& window_;
  QElapsedTimer pumped_;
};

// The rows of a list view taken out of it for a pass, and put back (also
// when the pass raises) with the view scrolled as it was.
class TDetachedRows {
 public:
  explicit TDetachedRows(QTreeWidget& view) : view_(view), scroll_(view.verticalScrollBar()->value()) {
    items = view.invisibleRootItem()->takeChildren();
  }
  ~TDetachedRows() { PutBack(); }
  TDetachedRows(const TDetachedRows&) = delete;
  TDetachedRows& operator=(const TDetachedRows&) = delete;

  void PutBack() {
    if (back_) return;
    back_ = true;
    view_.addTopLevelItems(items);
    view_.verticalScrollBar()->setValue(scroll_);
  }

  QList<QTreeWidgetItem*> items;

 private:
  QTreeWidget& view_;
  int scroll_;
  bool back_ = false;
};

morvane::UpdateListPlace ListPlace(const TfrmMain& w) {
  // Entries are Windows-1250, the page name came from the command line.
  return {morvane::WorkDir(), w.ProgramDir, morvane::Utf8ToCp1250(w.InfoPageName),
          morvane::SystemSeparators()};
}

}  // namespace

void BuildUpdateList() {
  frmMain->RunListPass();
}

int TfrmMain::GetUpdateInfo(std::vector<std::string>& list) {
  TMainListSource source(*this);
  const morvane::UpdateListPlace place = ListPlace(*this);
  const int result = morvane::GetUpdateInfo(place, source, list);
  if (result == 0) {
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(list.size()));
    for (const std::string& entry : list) {
      auto* row = new QTreeWidgetItem(QStringList{FromCp1250(entry)});
      row->setCheckState(0, Qt::Unchecked);
      rows.append(row);
    }
    lvFilesToUpdate->addTopLevelItems(rows);
    if (morvane::ListsInfoPage(list, place.infoPageName)) ShowInfoPage = true;
  }
  ShowInfoPage = ShowInfoPage || UpDM->InfoPageAllowed;
  return result;
}

void TfrmMain::RunListPass() {
  // The pass pumps events, and one of them may ask for the pass again (a
  // refresh click); the rows are being filled already.
  if (listPassRunning_) return;
  listPassRunning_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{listPassRunning_};

  // A copy: the pumped events may close the window and free the list.
  const std::vector<std::string> entries = UpdateFiles ? *UpdateFiles : std::vector<std::string>{};
  TMainListSource source(*this);
  // The rows are filled out of the view and put back in one call: a change
  // of a row inside the view first searches the whole list for its place.
  TDetachedRows rows(*lvFilesToUpdate);
  const bool listsPage = morvane::BuildUpdateList(
      ListPlace(*this), entries, source, [this, &rows](std::size_t index, const morvane::UpdateListRow& row) {
        if (index < static_cast<std::size_t>(rows.items.size())) ApplyListRow(*rows.items[index], row);
      });
  rows.PutBack();
  if (listsPage) ShowInfoPage = true;
  ShowInfoPage = ShowInfoPage && UpDM->InfoPageAllowed;
  sbRefreshList->setEnabled(true);
  if (ShowInfoPage) {
    OpenInfoPage();
    ShowInfoPage = false;
  }
}

bool TfrmMain::NeedsUpdate(const std::string& entry) {
  TMainListSource source(*this);
  return morvane::NeedsUpdate(ListPlace(*this), entry, source);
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
  ServerDate = row.serverDate;
  if (row.tick) item.setCheckState(0, Qt::Checked);
}

void TfrmMain::OpenInfoPage() {
  ShowInfoWindow(QString::fromStdString(morvane::DefaultSourceUrl() + InfoPageName));
}
