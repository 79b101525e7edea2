#pragma once
// A keep-alive HTTP client for load benchmarks: posts one GraphQL body to /query on a
// loopback port until the time is up, and the percentiles of the latencies it measured.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <cstddef>
#include <string>
#include <vector>

namespace loadbench {

using Clock = std::chrono::steady_clock;

// A GraphQL request body holding the query text.
inline std::string queryBody(const std::string& query) {
  std::string body = R"({"query":")";
  for (char c : query) {
    if (c == '"') body += "\\\"";
    else if (c == '\\') body += "\\\\";
    else if (c == '\n') body += "\\n";
    else body += c;
  }
  return body + "\"}";
}

// Latencies of the requests one client sent, in microseconds, and the bytes of its last answer.
struct ClientRun {
  std::vector<double> latencies;
  std::size_t lastAnswerBytes = 0;
  int lastStatus = 0;
  bool lastAnswerHasErrors = false;  // it begins with a GraphQL "errors" member
};

// Sends the JSON body (a whole GraphQL request) over one connection until `end`, or until
// `limit` requests were answered.
inline ClientRun postUntil(unsigned short port, const std::string& body, Clock::time_point end,
                           std::size_t limit = 200'000) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace bhttp = boost::beast::http;
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> request(bhttp::verb::post, "/query", 11);
  request.set(bhttp::field::host, "localhost");
  request.set(bhttp::field::content_type, "application/json");
  request.body() = body;
  request.prepare_payload();
  beast::flat_buffer buffer;
  ClientRun run;
  while (Clock::now() < end && run.latencies.size() < limit) {
    auto started = Clock::now();
    bhttp::write(stream, request);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    bhttp::read_header(stream, buffer, parser);
    if (auto length = parser.content_length()) {
      // The body as it comes, in reads as large as the rest of it: beast's own body reading takes
      // 64 KB at a time through its buffer, which costs more than the service's own writing.
      std::string& body = parser.get().body();
      body.resize(*length);
      const std::size_t buffered = std::min<std::size_t>(buffer.size(), *length);
      boost::asio::buffer_copy(boost::asio::buffer(body.data(), buffered), buffer.data());
      buffer.consume(buffered);
      boost::asio::read(stream.socket(), boost::asio::buffer(body.data() + buffered, *length - buffered));
    } else {
      bhttp::read(stream, buffer, parser);
    }
    run.latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    run.lastAnswerBytes = parser.get().body().size();
    run.lastStatus = parser.get().result_int();
    run.lastAnswerHasErrors = parser.get().body().starts_with("{\"errors\":");
  }
  return run;
}

// The p-th percentile (0..1) of sorted values; 0 for none.
inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

}  // namespace loadbench
