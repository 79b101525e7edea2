// The HTTP transports of the GraphQL endpoint.
#include <algorithm>
#include <utility>

#include "http/graphql_server.h"
#include "http/json_members.h"
#include "http/multipart.h"

namespace http {

namespace {

// Refusals, from handle and refuseUpgrade alike, use this text inside the GraphQL-shaped error
// JSON of errorResponseJson, so clients read them like any other GraphQL error.
constexpr const char* kOriginRefused = "request origin not allowed";
constexpr const char* kTransportNotSupported = "transport not supported";
constexpr const char* kBodyNotReadable = "json request body could not be decoded";
constexpr const char* kAllowedMethods = "OPTIONS, GET, POST";

// The media type of a Content-Type value, lower case and without parameters.
std::string mediaType(std::string_view contentType) {
  // With no ';', find gives npos and substr keeps the whole value. Example: "Application/JSON ;
  // charset=utf-8" becomes "Application/JSON ", then "Application/JSON", then "application/json".
  std::string type(contentType.substr(0, contentType.find(';')));
  std::erase_if(type, [](char c) { return c == ' ' || c == '\t'; });
  std::transform(type.begin(), type.end(), type.begin(), ::tolower);
  return type;
}

Response badRequest(std::string_view message) { return jsonResponse(400, errorResponseJson(message)); }

// Takes the answer's text over: it may hold many megabytes of pictures.
Response answer(graphql::Result&& result) { return jsonResponse(result.httpStatus, std::move(result.json)); }

// Runs the request with what the connection tells of its client.
Response execute(graphql::Engine& engine, graphql::RawRequest& raw, const Request& request) {
  raw.clientGone = request.clientGone;
  return answer(engine.execute(raw));
}

// Both JSON parameters are checked before use. One that is present but is not valid JSON turns the
// whole request into nothing, and the caller answers 400. An absent parameter leaves its field as
// it was.
std::optional<graphql::RawRequest> fromQueryString(std::string_view query) {
  graphql::RawRequest request;
  request.transport = graphql::Transport::Get;
  request.query = queryParameter(query, "query").value_or("");
  request.operationName = queryParameter(query, "operationName").value_or("");
  // Each pair binds a parameter name to the RawRequest field it fills, so both JSON parameters
  // share one check-and-store path.
  for (auto [name, target] : {std::pair{"variables", &request.variablesJson}, {"extensions", &request.extensionsJson}}) {
    auto text = queryParameter(query, name);
    if (!text) continue;
    if (!isValidJson(*text)) return std::nullopt;
    *target = std::move(*text);
  }
  return request;
}

Response handleMultipart(graphql::Engine& engine, const Request& request) {
  auto form = parseMultipartForm(request.header("Content-Type").value_or(""), request.body);
  if (!form) return badRequest("multipart form could not be read");
  // The operations field holds the same JSON object a plain POST body would carry.
  auto operations = form->field("operations");
  if (!operations) return badRequest("multipart form lacks the operations field");
  auto raw = rawRequestFromJson(*operations, graphql::Transport::Multipart);
  if (!raw) return badRequest("operations field could not be decoded");
  // Every file the map names must have been sent; the schema takes no uploads, so the
  // variables keep the nulls the client put in their place.
  if (auto map = form->field("map")) {
    // Only the map's keys, the names of file parts, are checked. The variable paths they point to
    // are read but never used.
    auto entries = jsonObjectMembers(*map);
    if (!entries) return badRequest("map field could not be decoded");
    for (const auto& [key, paths] : *entries)
      if (!form->hasFile(key)) return badRequest("file " + key + " named in the map is missing");
  }
  return execute(engine, *raw, request);
}

}  // namespace

// Every value is read from the raw member text that findMember returns. A member written as null
// counts as absent, and a query or operationName of any other non-string type makes the whole
// request nothing.
std::optional<graphql::RawRequest> rawRequestFromJson(std::string_view json, graphql::Transport transport) {
  auto members = jsonObjectMembers(json);
  if (!members) return std::nullopt;
  graphql::RawRequest request;
  request.transport = transport;
  // The raw text is compared with the literal null. A member such as "query": 5 is not null, so
  // jsonStringValue fails and the request is refused.
  if (auto query = findMember(*members, "query"); query && *query != "null") {
    auto text = jsonStringValue(*query);
    if (!text) return std::nullopt;
    request.query = std::move(*text);
  }
  if (auto name = findMember(*members, "operationName"); name && *name != "null") {
    auto text = jsonStringValue(*name);
    if (!text) return std::nullopt;
    request.operationName = std::move(*text);
  }
  // Borrowed, not copied: the variables may carry pictures of many megabytes.
  for (auto [name, target] : {std::pair{"variables", &request.variablesJson}, {"extensions", &request.extensionsJson}})
    if (auto text = findMember(*members, name)) *target = graphql::JsonText::borrow(*text);
  // The request borrows from `json`, so the caller must keep that text alive while the request is
  // in use. Here that means the request body, which lives through execute.
  return request;
}

GraphqlServer::GraphqlServer(graphql::Engine& engine, GraphqlServerOptions options)
    : engine_(engine), options_(std::move(options)) {}

Response GraphqlServer::handle(const Request& request) const {
  // The origin check comes before every method, OPTIONS included, so a refused origin never learns
  // the allowed methods.
  if (!originAccepted(request, options_.origins)) return jsonResponse(403, errorResponseJson(kOriginRefused));
  // OPTIONS is answered here with only an Allow header and no body. The engine is never reached.
  if (request.method == "OPTIONS") {
    Response response;
    response.setHeader("Allow", kAllowedMethods);
    return response;
  }
  if (request.method == "GET") {
    auto raw = fromQueryString(request.query);
    return raw ? execute(engine_, *raw, request) : badRequest("variables or extensions could not be decoded");
  }
  // Any method other than OPTIONS, GET and POST gets 400, not 405.
  if (request.method != "POST") return badRequest(kTransportNotSupported);
  std::string type = mediaType(request.header("Content-Type").value_or(""));
  if (type == "application/json") {
    auto raw = rawRequestFromJson(request.body, graphql::Transport::Post);
    return raw ? execute(engine_, *raw, request) : badRequest(kBodyNotReadable);
  }
  if (type == "multipart/form-data") return handleMultipart(engine_, request);
  return badRequest(kTransportNotSupported);
}

// Returning nothing lets the websocket upgrade go ahead. A refused origin gets the same 403 that
// handle sends.
std::optional<Response> GraphqlServer::refuseUpgrade(const Request& request) {
  if (originAccepted(request, options_.origins)) return std::nullopt;
  return jsonResponse(403, errorResponseJson(kOriginRefused));
}

}  // namespace http
