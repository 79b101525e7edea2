#pragma once
// A test whose image folder (the setting ImagePath) is a fresh temporary folder, with a
// second one for files that must stay outside it; the setting is restored afterwards.
#include <gtest/gtest.h>

#include "configs/env_config.h"
#include "support/temp_folder.h"

namespace testfs {

class ImageFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = configs::EnvironmentVariables().ImagePath;
    configs::EnvironmentVariables().ImagePath = images.path();
  }
  void TearDown() override { configs::EnvironmentVariables().ImagePath = saved_; }

  TempFolder images;
  TempFolder outside;

 private:
  std::string saved_;
};

}  // namespace testfs
