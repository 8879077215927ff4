/*
 * Asks the terminal behind standard error for its kind and width, and turns SIGINT and SIGTERM
 * into a flag that StopSignalled reads.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "Console.h"

namespace morvane::cli {
namespace {

std::atomic<bool> stopAsked{false};

extern "C" void OnStopSignal(int) {
  stopAsked = true;
}

}  // namespace

bool StderrIsConsole() {
  return ::isatty(STDERR_FILENO) == 1;
}

int ConsoleWidth() {
  winsize size{};
  // A width of 20 or less, 0 included, counts as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopSignalled() {
  return stopAsked;
}

}  // namespace morvane::cli
