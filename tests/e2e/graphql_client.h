#pragma once
// GraphQL calls against the running service, for scenario tests: one operation at a time
// over POST, the answer parsed, with short ways to the data of a field and to the errors.
#include <boost/json.hpp>
#include <string>

#include "running_service.h"

namespace e2e {

class GraphqlClient {
 public:
  explicit GraphqlClient(const RunningService& service) : service_(service) {}

  // The whole answer to one operation (status 200 expected).
  boost::json::object run(const std::string& query, const boost::json::object& variables = {}) const;
  // data.<field> of an answer that must carry no error.
  boost::json::value data(const std::string& query, const std::string& field,
                          const boost::json::object& variables = {}) const;
  // The message of the first error of an answer that must carry one.
  std::string firstError(const std::string& query, const boost::json::object& variables = {}) const;

 private:
  const RunningService& service_;
};

// A GraphQL string literal of the text (quoted and escaped).
std::string literal(const std::string& text);
// The text of a JSON value that must be a string.
std::string text(const boost::json::value& value);

// A 1x1 PNG picture as a data URI, as the front end sends a logo.
std::string pngDataUri();
// The picture's bytes.
std::string pngBytes();

}  // namespace e2e
