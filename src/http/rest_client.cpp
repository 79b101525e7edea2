/*
 * Performs a single GET with libcurl, collecting the body into a string capped at kBodyLimit. Any
 * failure, from handle creation through the transfer, leaves the answer without a status.
 */
#include "http/rest_client.h"

#include <curl/curl.h>

#include <memory>

namespace http {

namespace {

// A response body larger than this is cut off: the version service answers a few bytes.
constexpr size_t kBodyLimit = 1u << 20;

size_t appendBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  size_t bytes = size * count;
  // With the limit of 1 << 20 = 1048576 bytes, a chunk that would take the body past it is
  // refused; returning fewer bytes than given makes curl abort with a write error, so getText
  // returns no status.
  if (body->size() + bytes > kBodyLimit) return 0;  // ends the transfer with an error
  body->append(data, bytes);
  return bytes;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

}  // namespace

TextAnswer getText(const std::string& url, const RestClientOptions& options) {
  // A function-local static runs curl_global_init once, on the first call, before any handle is
  // made.
  static CurlGlobal global;
  TextAnswer answer;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return answer;
  CURL* curl = handle.get();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // Without signals, so the time-outs work from any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited to the same two protocols as the first request.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl) != CURLE_OK) return answer;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

}  // namespace http
