#include "uSplash.h"

#include "TAnimationPanel.h"
#include "TAnimationThread.h"
#include "WindowPlacement.h"
#include "WindowTextsQt.h"
#ifdef MORVANE_HAVE_XCB
#include "X11Display.h"
#endif
#include "ui_uSplash.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QWindow>
#include <algorithm>

TfrmSplash* frmSplash = nullptr;

namespace {

constexpr QColor kBarColor{0, 0, 128};  // navy
constexpr int kFrameDelay = 200;

// The display the animation thread may draw on by itself: the one Qt
// opened. Empty where a second thread cannot draw into a window (offscreen,
// Wayland).
std::string X11DisplayName() {
#ifdef MORVANE_HAVE_XCB
  return QtX11DisplayName();
#else
  return {};
#endif
}

}  // namespace

TfrmSplash::TfrmSplash(QWidget* parent) : QWidget(parent), ui(new Ui::TfrmSplash) {
  ui->setupUi(this);
  setWindowTitle(WindowText(morvane::texts::kSplashCaption));
  ui->Label1->setText(WindowText(morvane::texts::kSplashWait));
  ProgressBar1 = ui->ProgressBar1;
  Panel1 = ui->Panel1;
  Panel2 = ui->Panel2;
  Label1 = ui->Label1;
  Label2 = ui->Label2;
  // The caption is shown whole, whatever font stands in for Verdana.
  Label1->ensurePolished();
  Label1->resize(std::max(Label1->width(), Label1->sizeHint().width()), Label1->height());
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
  setFixedSize(375, 69);
  // A window without a title: assistive technology names it by its caption.
  setAccessibleName(Label1->text());
}

TfrmSplash::~TfrmSplash() {
  // Threads outlive their calls; at the end of the program none may still
  // draw on this window.
  for (const QPointer<TAnimationThread>& thread : threads_) {
    if (!thread) continue;
    thread->Stop();
    thread->wait();
    delete thread.data();
  }
  delete ui;
}

QPointer<TAnimationThread> TfrmSplash::LastAnimationThread() const {
  return threads_.empty() ? nullptr : threads_.back();
}

void TfrmSplash::Czekaj(const std::function<void()>& procedure, const QString& message) {
  // Hidden and stopped on every way out, errors included.
  QPointer<TAnimationThread> thread;
  struct TFinish {
    TfrmSplash* splash;
    const QPointer<TAnimationThread>& thread;
    ~TFinish() {
      splash->hide();
      if (thread) thread->Stop();
    }
  } finish{this, thread};

  // The text first: showing the window may already run pending events, and
  // they must not see the message of the wait before.
  Label2->setText(message);
  setAccessibleDescription(message);
  ShowCentred();
  thread = StartAnimation();
  PaintBeforeWork();
  procedure();
}

void TfrmSplash::ShowCentred() {
  MoveToScreenCentre(*this, TScreenArea::Whole);
  show();
  raise();
  activateWindow();
}

QPointer<TAnimationThread> TfrmSplash::StartAnimation() {
  std::erase_if(threads_, [](const QPointer<TAnimationThread>& t) { return t.isNull(); });
  threads_.emplace_back(new TAnimationThread(Panel2, Panel2->AnimationRect(), Panel2->Color(), kBarColor,
                                             kFrameDelay, X11DisplayName()));
  return threads_.back();
}

void TfrmSplash::PaintBeforeWork() {
  QCoreApplication::processEvents();
  // On X11 the window is painted only once the server has exposed it, which
  // takes a round trip; without waiting for it the message would not show
  // while the GUI thread is busy.
  const QDeadlineTimer deadline(500);
  while (windowHandle() && !windowHandle()->isExposed() && !deadline.hasExpired()) {
    QThread::msleep(5);
    QCoreApplication::processEvents();
  }
}
