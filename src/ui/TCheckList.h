#pragma once
// A report-style list whose rows carry a check box in their first column.
// For assistive technology it is a table whose first cell in a row is that
// check box (a plain cell where the row's item does not let the user tick
// it) and whose further cells are the row's texts; a tick that changes is
// announced.

#include <QTreeWidget>

class TCheckList : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TCheckList(QWidget* parent = nullptr);

 private:
  void AnnounceTicks(const QModelIndex& first, const QModelIndex& last, const QList<int>& roles);
};

class QAccessibleInterface;
// The list as assistive technology sees it (see above).
QAccessibleInterface* CreateCheckListAccessible(TCheckList* list);
