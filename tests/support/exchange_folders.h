#pragma once
// Points the settings' temporary, image and legacy folders and the temporary files' base URL
// at fresh temporary folders for one test, and restores them afterwards.
#include "configs/env_config.h"
#include "support/temp_folder.h"

namespace testfs {

class ExchangeFolders {
 public:
  static constexpr const char* tempUrl = "http://localhost:8081/static/temp";

  ExchangeFolders() : saved_(configs::EnvironmentVariables()) {
    auto& settings = configs::EnvironmentVariables();
    settings.TempPath = temp.path();
    settings.ImagePath = data / "images";
    settings.NeDbPath = data.path();
    settings.StaticFileServerTempUrl = tempUrl;
    std::filesystem::create_directory(settings.ImagePath);
  }
  ~ExchangeFolders() { configs::EnvironmentVariables() = saved_; }
  ExchangeFolders(const ExchangeFolders&) = delete;
  ExchangeFolders& operator=(const ExchangeFolders&) = delete;

  std::string images() const { return configs::EnvironmentVariables().ImagePath; }
  std::string image(const std::string& name) const { return images() + "/" + name; }
  std::string archive(const std::string& name = "export.zip") const { return temp / name; }

  TempFolder temp;
  TempFolder data;  // the legacy folder, holding the image folder "images"

 private:
  configs::EnvironmentVariablesStruct saved_;
};

}  // namespace testfs
