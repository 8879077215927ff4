#include "uMessages.h"

#include "WindowTextsQt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

namespace texts = morvane::texts;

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
  QMessageBox box(QMessageBox::Critical, WindowText(texts::kErrorCaption), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setAccessibleName(WindowText(texts::kErrorName));
  if (helpContext >= 1) {
    box.addButton(QMessageBox::Help);
    box.setProperty("helpContext", helpContext);
  }
  box.setDefaultButton(QMessageBox::Ok);
  ExecMessageBox(box);
}

bool AskQuestion(const QString& text) {
  QMessageBox box(QMessageBox::Question, WindowText(texts::kQuestionCaption), text,
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.button(QMessageBox::Yes)->setText(WindowText(texts::kYes));
  box.button(QMessageBox::No)->setText(WindowText(texts::kNo));
  box.setDefaultButton(QMessageBox::Yes);
  return ExecMessageBox(box) == QMessageBox::Yes;
}

void ShowUnhandledError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text, QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setAccessibleName(WindowText(texts::kErrorName));
  ExecMessageBox(box);
}
