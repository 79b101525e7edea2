#pragma once
// Sets the process's time zone for the life of the object and restores it afterwards, so that
// tests of local time text do not depend on the machine's zone.
#include <cstdlib>
#include <ctime>
#include <string>

namespace testzone {

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old, hadZone_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::string saved_;
  bool hadZone_ = false;
};

}  // namespace testzone
