#include "TWebBrowser.h"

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

}  // namespace

TWebBrowser* CreateWebBrowser(QWidget* parent) {
  return new TWebEngineBrowser(parent);
}

void PrepareWebBrowserPlatform() {
  // Chromium renders in its own threads and shares OpenGL contexts with Qt.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}
