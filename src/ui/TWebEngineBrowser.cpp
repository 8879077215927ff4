#include "TWebBrowser.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

class TWebEngineBrowser final : public TWebBrowser {
 public:
  explicit TWebEngineBrowser(QWidget* parent) : TWebBrowser(parent), view_(new QWebEngineView(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
  }

  void Navigate(const QString& address) override { view_->load(QUrl(address)); }

 private:
  QWebEngineView* view_;
};

// Chromium builds the page's accessible tree only when told to. It costs
// time, so only while assistive technology listens; the engine reads its
// flags when the first view is made.
void EnableRendererAccessibility() {
  static const char* const kVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
  static const QByteArray kFlag = "--force-renderer-accessibility";
  if (!QAccessible::isActive()) return;
  const QByteArray flags = qgetenv(kVariable);
  if (!flags.contains(kFlag)) qputenv(kVariable, flags.isEmpty() ? kFlag : flags + ' ' + kFlag);
}

}  // namespace

TWebBrowser* CreateWebBrowser(QWidget* parent) {
  EnableRendererAccessibility();
  return new TWebEngineBrowser(parent);
}

void PrepareWebBrowserPlatform() {
  // Chromium renders in its own threads and shares OpenGL contexts with Qt.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
