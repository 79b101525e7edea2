/*
 * Lifts the soft open-file limit to the hard one, warning when refused.
 */
#include "server/open_files.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "support/log.h"

namespace server {

namespace {
constexpr const char* kOpenFileLimitKept = "the open-file limit could not be raised";
}  // namespace

void raiseOpenFileLimit() {
  rlimit limit{};
  // Nothing is done when the limits cannot be read or the soft limit already reaches the hard one.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t before = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    support::log::warn(kOpenFileLimitKept,
                       {{"limit", static_cast<unsigned long long>(before)}, {"error", std::strerror(errno)}});
}

}  // namespace server
