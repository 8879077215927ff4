#pragma once
// A one-line edit that tells assistive technology it is either editable or
// read-only, never both at once, as the toolkit's own description of a
// read-only edit does.

#include <QLineEdit>

class TLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;
};

class QAccessibleInterface;
QAccessibleInterface* CreateLineEditAccessible(TLineEdit* edit);
