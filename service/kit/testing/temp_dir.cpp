#include "kit/testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kit/env.h"

namespace tv::testkit {

TempDir::TempDir(std::string_view prefix) {
  std::string tmpl = GetEnvOr("TMPDIR", "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    ADD_FAILURE() << "cannot make a temporary folder " << tmpl;
    std::abort();  // every later step would write somewhere unknown
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ignored;  // a folder a test already removed is no failure
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace tv::testkit
