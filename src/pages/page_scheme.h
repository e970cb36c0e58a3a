// Serves the embedded page table on the pages' custom scheme.
#pragma once

#include <QWebEngineUrlSchemeHandler>

#include "pages/page_table.h"

namespace tivoran::pages {

// Registers the scheme with the engine; must run before the QApplication exists.
void registerPageScheme();

class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  explicit PageSchemeHandler(const PageTable& table, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const PageTable& table_;
};

}  // namespace tivoran::pages
