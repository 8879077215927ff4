#include "TCheckList.h"

#include "ErrorGuard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QPointer>

#include <map>
#include <utility>

namespace {

// What every part of the list that is no widget of its own shares: no
// children, no object, the list as its parent.
class TListPart : public QAccessibleInterface {
 public:
  explicit TListPart(TCheckList* list) : list_(list) {}
  QObject* object() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return list_ ? QAccessible::queryAccessibleInterface(list_) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}

 protected:
  QPointer<TCheckList> list_;
};

class THeaderCell final : public TListPart {
 public:
  THeaderCell(TCheckList* list, int column) : TListPart(list), column_(column) {}
  int Column() const { return column_; }

  bool isValid() const override { return list_ && column_ < list_->columnCount(); }
  QString text(QAccessible::Text t) const override {
    return isValid() && t == QAccessible::Name ? list_->headerItem()->text(column_) : QString();
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QHeaderView* header = list_->header();
    const QPoint origin = header->mapToGlobal(QPoint(header->sectionViewportPosition(column_), 0));
    return QRect(origin, QSize(header->sectionSize(column_), header->height()));
  }
  QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.invisible = !isValid() || list_->header()->isHidden();
    return s;
  }

 private:
  int column_;
};

// A cell of a row: in the first column the row's check box, named by the
// row's caption; further on the row's texts.
class TCell final : public TListPart,
                    public QAccessibleTableCellInterface,
                    public QAccessibleActionInterface {
 public:
  TCell(TCheckList* list, const QModelIndex& index) : TListPart(list), index_(index) {}
  bool Is(const QModelIndex& index) const { return index_.isValid() && index_ == index; }

  bool isValid() const override { return list_ && index_.isValid(); }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return index_.data(Qt::DisplayRole).toString();
    // Why a row cannot be ticked, for one.
    if (t == QAccessible::Description) return index_.data(Qt::AccessibleDescriptionRole).toString();
    return {};
  }
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = list_->visualRect(index_);
    return QRect(list_->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return IsCheckBox() ? QAccessible::CheckBox : QAccessible::Cell; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invalid = true;
      return s;
    }
    s.invisible = !list_->viewport()->rect().intersects(list_->visualRect(index_));
    s.focusable = true;
    s.selectable = true;
    s.selected = isSelected();
    s.focused = index_ == list_->currentIndex();
    s.disabled = !(index_.flags() & Qt::ItemIsEnabled);
    if (IsCheckBox()) {
      s.checkable = Tickable();
      s.checked = index_.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    }
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
    if (t == QAccessible::ActionInterface && IsCheckBox())
      return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
  }

  bool isSelected() const override { return isValid() && list_->selectionModel()->isSelected(index_); }
  QList<QAccessibleInterface*> columnHeaderCells() const override {
    QAccessibleInterface* table = parent();
    QAccessibleInterface* header = table && isValid() ? table->child(index_.column()) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
  }
  QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
  int columnIndex() const override { return index_.column(); }
  int rowIndex() const override { return index_.row(); }
  int columnExtent() const override { return 1; }
  int rowExtent() const override { return 1; }
  QAccessibleInterface* table() const override { return parent(); }

  QStringList actionNames() const override {
    return Tickable() ? QStringList{toggleAction()} : QStringList{};
  }
  void doAction(const QString& name) override {
    if (name != toggleAction() || !Tickable()) return;
    const bool checked = index_.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    list_->model()->setData(index_, static_cast<int>(checked ? Qt::Unchecked : Qt::Checked),
                            Qt::CheckStateRole);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    return name == toggleAction() && Tickable() ? QStringList{QStringLiteral("Space")} : QStringList{};
  }

 private:
  // Only a box the user can tick is one: a row that can never be ticked
  // shows its caption as a plain cell, and its description says why.
  bool IsCheckBox() const {
    return isValid() && index_.column() == 0 && index_.data(Qt::CheckStateRole).isValid() &&
           (index_.flags() & Qt::ItemIsUserCheckable);
  }
  // As the view lets the user tick it, with the mouse or the space bar.
  bool Tickable() const { return IsCheckBox() && (index_.flags() & Qt::ItemIsEnabled); }

  QPersistentModelIndex index_;
};

// The list as a table: first a header cell per column, then the cells row
// by row, numbered as the view numbers them in its own notices.
class TCheckListAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
 public:
  explicit TCheckListAccessible(TCheckList* list) : QAccessibleWidget(list, QAccessible::Table) {}

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  int childCount() const override { return (rowCount() + 1) * columnCount(); }
  QAccessibleInterface* child(int index) const override {
    const int columns = columnCount();
    if (index < 0 || index >= childCount()) return nullptr;
    if (index < columns) return Header(index);
    return cellAt(index / columns - 1, index % columns);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (const auto* header = dynamic_cast<const THeaderCell*>(child)) return header->Column();
    if (const auto* cell = dynamic_cast<const TCell*>(child))
      return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QModelIndex index = List()->indexAt(List()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
  }

  QAccessibleInterface* caption() const override { return nullptr; }
  QAccessibleInterface* summary() const override { return nullptr; }
  QAccessibleInterface* cellAt(int row, int column) const override {
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
    const QModelIndex index = List()->model()->index(row, column);
    return Kept(
        cells_[{row, column}],
        [&](QAccessibleInterface* kept) {
          const auto* cell = dynamic_cast<TCell*>(kept);
          return cell && cell->Is(index);
        },
        [&] { return new TCell(List(), index); });
  }
  int selectedCellCount() const override { return static_cast<int>(SelectedIndexes().size()); }
  QList<QAccessibleInterface*> selectedCells() const override {
    QList<QAccessibleInterface*> cells;
    for (const QModelIndex& index : SelectedIndexes())
      if (QAccessibleInterface* cell = cellAt(index.row(), index.column())) cells << cell;
    return cells;
  }
  QString columnDescription(int column) const override { return List()->headerItem()->text(column); }
  QString rowDescription(int) const override { return {}; }
  int selectedColumnCount() const override { return 0; }
  int selectedRowCount() const override { return static_cast<int>(selectedRows().size()); }
  int columnCount() const override { return List()->columnCount(); }
  int rowCount() const override { return List()->model()->rowCount(); }
  QList<int> selectedColumns() const override { return {}; }
  QList<int> selectedRows() const override {
    QList<int> rows;
    if (QItemSelectionModel* selection = List()->selectionModel())
      for (const QModelIndex& index : selection->selectedRows()) rows << index.row();
    return rows;
  }
  bool isColumnSelected(int) const override { return false; }
  bool isRowSelected(int row) const override {
    return List()->selectionModel() && List()->selectionModel()->isRowSelected(row, {});
  }
  bool selectRow(int row) override { return SelectRow(row, QItemSelectionModel::ClearAndSelect); }
  bool selectColumn(int) override { return false; }
  bool unselectRow(int row) override { return SelectRow(row, QItemSelectionModel::Deselect); }
  bool unselectColumn(int) override { return false; }
  // Kept cells check their place whenever they are asked for again.
  void modelChange(QAccessibleTableModelChangeEvent*) override {}

 private:
  TCheckList* List() const { return static_cast<TCheckList*>(widget()); }

  QModelIndexList SelectedIndexes() const {
    return List()->selectionModel() ? List()->selectionModel()->selectedIndexes() : QModelIndexList{};
  }
  bool SelectRow(int row, QItemSelectionModel::SelectionFlags how) {
    if (row < 0 || row >= rowCount() || !List()->selectionModel()) return false;
    List()->selectionModel()->select(List()->model()->index(row, 0), how | QItemSelectionModel::Rows);
    return true;
  }
  QAccessibleInterface* Header(int column) const {
    return Kept(
        headers_[column], [](QAccessibleInterface* kept) { return kept != nullptr; },
        [&] { return new THeaderCell(List(), column); });
  }

  // One interface per part for as long as it stands for the same part, so
  // that assistive technology sees one object (and its notices) per cell.
  template <typename Fits, typename Make>
  static QAccessibleInterface* Kept(QAccessible::Id& id, Fits fits, Make make) {
    if (id) {
      QAccessibleInterface* kept = QAccessible::accessibleInterface(id);
      if (fits(kept)) return kept;
      if (kept) QAccessible::deleteAccessibleInterface(id);
    }
    QAccessibleInterface* made = make();
    id = QAccessible::registerAccessibleInterface(made);
    return made;
  }

  mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
  mutable std::map<int, QAccessible::Id> headers_;
};

}  // namespace

TCheckList::TCheckList(QWidget* parent) : QTreeWidget(parent) {
  connect(model(), &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
            Guarded([&] { AnnounceTicks(first, last, roles); });
          });
}

void TCheckList::AnnounceTicks(const QModelIndex& first, const QModelIndex& last, const QList<int>& roles) {
  if (!QAccessible::isActive() || first.column() != 0) return;
  if (!roles.isEmpty() && !roles.contains(Qt::CheckStateRole)) return;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(this);
  QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
  if (!table) return;
  QAccessible::State changed;
  changed.checked = true;
  for (int row = first.row(); row <= last.row(); ++row) {
    if (QAccessibleInterface* cell = table->cellAt(row, 0)) {
      QAccessibleStateChangeEvent event(cell, changed);
      QAccessible::updateAccessibility(&event);
    }
  }
}

QAccessibleInterface* CreateCheckListAccessible(TCheckList* list) {
  return new TCheckListAccessible(list);
}
