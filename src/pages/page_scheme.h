// Serves the embedded page table on the pages' custom scheme.
#pragma once

#include <QIODevice>
#include <QPointer>
#include <QWebEngineUrlSchemeHandler>
#include <string_view>

#include "pages/page_table.h"

namespace tivoran::pages {

// Registers the scheme with the engine; must run before the QApplication exists.
void registerPageScheme();

// Registers a scheme of the shell's own with host syntax, secure (so what it serves is no mixed
// content in the pages) and CORS-enabled; before the QApplication exists.
void registerShellScheme(std::string_view name);

QByteArray latin1(std::string_view s);

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit PageSchemeHandler(const PageTable& table, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // Each request is written to `log` as one line: method, path and outcome (the status
  // number, or "denied" or "failed"). Tests read it to see which page files were fetched.
  void setRequestLog(QIODevice* log) { log_ = log; }

 private:
  void note(const QByteArray& method, const QByteArray& path, const char* outcome);

  const PageTable& table_;
  QPointer<QIODevice> log_;
};

}  // namespace tivoran::pages
