#include "TWebBrowser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ErrorGuard.h"

namespace {

// Plain HTML (no scripts, basic styles) for builds without Qt WebEngine.
class TTextBrowser final : public TWebBrowser {
 public:
  explicit TTextBrowser(QWidget* parent)
      : TWebBrowser(parent), view_(new QTextBrowser(this)), network_(new QNetworkAccessManager(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->setOpenExternalLinks(true);
  }

  void Navigate(const QString& address) override {
    if (reply_) reply_->abort();
    const QUrl url(address);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    reply_ = network_->get(request);
    connect(reply_, &QNetworkReply::finished, this,
            [this, reply = reply_, url] { Guarded([&] { Show(reply, url); }); });
  }

 private:
  void Show(QNetworkReply* reply, const QUrl& url) {
    reply->deleteLater();
    if (reply != reply_) return;
    reply_ = nullptr;
    if (reply->error() == QNetworkReply::OperationCanceledError) return;
    if (reply->error() != QNetworkReply::NoError) {
      view_->setHtml(QStringLiteral("<h3>%1</h3><p>%2</p>")
                         .arg(url.toString().toHtmlEscaped(), reply->errorString().toHtmlEscaped()));
      return;
    }
    view_->document()->setBaseUrl(url);
    const QByteArray data = reply->readAll();
    QStringDecoder decoder = QStringDecoder::decoderForHtml(data);
    view_->setHtml(decoder.isValid() ? QString(decoder(data)) : QString::fromUtf8(data));
  }

  QTextBrowser* view_;
  QNetworkAccessManager* network_;
  QNetworkReply* reply_ = nullptr;
};

}  // namespace

TWebBrowser* CreateWebBrowser(QWidget* parent) {
  return new TTextBrowser(parent);
}

void PrepareWebBrowserPlatform() {}
