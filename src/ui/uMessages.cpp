#include "uMessages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

// What assistive technology calls an error box; its title stays the
// platform's own.
const char* const kErrorName = "Błąd";

TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}
}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) {
  Hook() = std::move(hook);
}

int ExecMessageBox(QMessageBox& box) {
  if (Hook()) {
    Hook()(box);
    if (QAbstractButton* answer = box.clickedButton()) return box.standardButton(answer);
    return QMessageBox::Ok;
  }
  return box.exec();
}

void ShowError(const QString& text, int helpContext) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setAccessibleName(QString::fromUtf8(kErrorName));
  if (helpContext >= 1) {
    box.addButton(QMessageBox::Help);
    box.setProperty("helpContext", helpContext);
  }
  box.setDefaultButton(QMessageBox::Ok);
  ExecMessageBox(box);
}

bool AskQuestion(const QString& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Potwierdzenie"), text,
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.button(QMessageBox::Yes)->setText(QStringLiteral("Tak"));
  box.button(QMessageBox::No)->setText(QStringLiteral("Nie"));
  box.setDefaultButton(QMessageBox::Yes);
  return ExecMessageBox(box) == QMessageBox::Yes;
}

void ShowUnhandledError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setAccessibleName(QString::fromUtf8(kErrorName));
  ExecMessageBox(box);
}
