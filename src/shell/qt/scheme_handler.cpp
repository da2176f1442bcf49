#include "shell/qt/scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace ovindra::shell::qt {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_origin(const QUrl& url) { return url.scheme() == kScheme && url.host() == kHost && url.port() == -1; }

void UiSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_app_origin(url) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString path = url.path().isEmpty() || url.path() == "/" ? QStringLiteral("/index.html") : url.path();
  const std::string key = path.toStdString();
  auto bytes = assets_.read(key);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (!*bytes) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* body = new QBuffer(job);
  body->setData(reinterpret_cast<const char*>((*bytes)->data()), static_cast<qsizetype>((*bytes)->size()));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray(app::media_type_for(key).data(), static_cast<qsizetype>(app::media_type_for(key).size())), body);
}

}  // namespace ovindra::shell::qt
