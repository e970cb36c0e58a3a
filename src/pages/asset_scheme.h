// Serves the asset protocol: files of the asset scope (the application's cache folder), so the
// pages can show the device pictures they cached.
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <memory>

#include "permissions/fs_scope.h"

namespace tivoran::pages {

// Registers the scheme with the engine; must run before the QApplication exists.
void registerAssetScheme();

class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(std::shared_ptr<const permissions::FsScope> scope, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::shared_ptr<const permissions::FsScope> scope_;
};

}  // namespace tivoran::pages
