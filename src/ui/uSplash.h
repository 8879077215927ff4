#pragma once
// The wait splash: a small borderless window with a message and a moving
// bar, shown while the GUI thread does long work.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace Ui {
class TfrmSplash;
}
class QFrame;
class QLabel;
class QProgressBar;
class TAnimationPanel;
class TAnimationThread;

class TfrmSplash : public QWidget {
  Q_OBJECT

 public:
  explicit TfrmSplash(QWidget* parent = nullptr);
  ~TfrmSplash() override;

  // Controls, named as in the form.
  QProgressBar* ProgressBar1;
  QFrame* Panel1;
  TAnimationPanel* Panel2;
  QLabel* Label1;
  QLabel* Label2;

  // Shows the splash with `message`, runs `procedure` on this thread while
  // the bar moves, then hides the splash and stops the bar, also when the
  // procedure throws (the error goes on to the caller unchanged).
  void Czekaj(const std::function<void()>& procedure, const QString& message);

  // The animation thread of the latest call, while it exists.
  QPointer<TAnimationThread> LastAnimationThread() const;

 private:
  void ShowCentred();
  QPointer<TAnimationThread> StartAnimation();
  void PaintBeforeWork();

  Ui::TfrmSplash* ui;
  std::vector<QPointer<TAnimationThread>> threads_;
};

// The one splash of the program, created at start and reused by every call.
extern TfrmSplash* frmSplash;
