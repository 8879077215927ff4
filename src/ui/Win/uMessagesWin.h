#pragma once
// The program's modal message boxes on Windows. Texts are UTF-8.

#include <string>

#include <windows.h>

// The window that boxes are modal to (the main window once it exists; none
// before). Set by the program.
void SetMessageOwner(HWND owner);

// Modal error box with `text` unchanged, the error icon and the system's
// "Error" title. Help context 1 or more adds a Help button; 0 or less shows
// OK alone.
void ShowError(const std::string& text, int helpContext);

// Modal question box with "Tak" (the default) and "Nie"; true for "Tak".
bool AskQuestion(const std::string& text);

// The application's plain box: its title and OK (the chooser's drive error).
void ShowPlainMessage(HWND owner, const std::string& text);

// The box for an error no handler caught: the error's text under the
// application's title.
void ShowUnhandledError(const std::string& text);

// Runs `body`; an exception that leaves it is shown in the unhandled-error
// box (as the platform's default handler does) and goes no further: no
// exception may cross a window procedure.
template <class F>
void Guarded(F&& body) noexcept;

#include "uMessagesWinGuard.inl"
