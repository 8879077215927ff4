#pragma once
// The program's modal message boxes.

#include <functional>

#include <QString>

class QMessageBox;

// Modal error box with `text` unchanged. Help context 1 or more adds a Help
// button carrying the context; 0 or less shows OK alone.
void ShowError(const QString& text, int helpContext);

// Modal question box with `text` and the buttons "Tak" (the default) and
// "Nie"; true when the user answered "Tak".
bool AskQuestion(const QString& text);

// The box the application shows for an error that no handler caught: the
// error's own text under the application's title.
void ShowUnhandledError(const QString& text);

// Every box of the program is shown through this, so that tests can look at
// a box instead of waiting for a user. With a hook set, the hook gets the
// fully built box and the box is not run; a button the hook clicks is the
// answer, and no click answers as OK.
using TMessageBoxHook = std::function<void(QMessageBox&)>;
void SetMessageBoxHook(TMessageBoxHook hook);
int ExecMessageBox(QMessageBox& box);
