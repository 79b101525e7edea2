// The resident size of the running service before, during and after a burst of load: 200
// clients for 10 s, each on a keep-alive connection, sending small queries, queries with a 4 MB
// string variable and documents of 4,000 aliases in turn. Prints the resident size when fresh,
// its peak under the burst, and what it holds 30 s after the burst ended. Runs the real program
// (with its allocator settings) against an in-memory devmongo, on loopback only.
//
//   memory_burst [clients] [burst seconds] [seconds after]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "process_figures.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testcommon::freeLoopbackPort;
using loadbench::readWhenPresent;
using loadbench::spawn;

// VmRSS is given in KiB and the integer division truncates, so 1,535 KiB reports as 1 MB; a
// process without that line reads as 0.
long residentMegabytes(pid_t pid) { return loadbench::statusKib(pid, "VmRSS:") / 1024; }

// These are the bodies the clients take in turn; this first one selects 4,000 aliased fields,
// "a0:name " up to "a3999:name ", under __schema types.
std::vector<std::string> requestBodies() {
  std::string aliases = R"({"query":"{__schema{types{)";
  for (int i = 0; i < 4000; ++i) aliases += "a" + std::to_string(i) + ":name ";
  aliases += R"(}}}"})";
  return {R"({"query":"{ __typename }"})",
          R"({"query":"query($s: String!) { __type(name: $s) { name } }","variables":{"s":")" +
              std::string(4u << 20, 's') + R"("}})",
          aliases};
}

// Keeps one connection for the whole burst, posting until `end`; `first` staggers the bodies, so
// with three bodies client 7 starts with bodies[1].
void client(unsigned short port, const std::vector<std::string>& bodies, int first, Clock::time_point end,
            std::atomic<long>& requests) {
  // A refused, timed-out or closed connection ends only this client, with a line on stderr;
  // requests it finished stay counted.
  try {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    beast::flat_buffer buffer;
    // The deadline is checked only between requests, so one under way at `end` still runs to its
    // answer.
    for (int i = first; Clock::now() < end; ++i) {
      // Version 11 is HTTP/1.1, which keeps the connection open by default, so one stream carries
      // every request.
      bhttp::request<bhttp::string_body> request(bhttp::verb::post, "/query", 11);
      request.set(bhttp::field::host, "localhost");
      request.set(bhttp::field::content_type, "application/json");
      request.body() = bodies[i % bodies.size()];
      request.prepare_payload();
      stream.expires_after(60s);
      bhttp::write(stream, request);
      bhttp::response<bhttp::string_body> response;
      // The buffer is reused because a read may leave bytes that belong to the next response.
      bhttp::read(stream, buffer, response);
      // Counted only after a full response has been read.
      ++requests;
    }
  } catch (const std::exception& error) {
    std::cerr << "client: " << error.what() << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
  const int burstSeconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const int afterSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
  const fs::path work = fs::temp_directory_path() / ("memory-burst-" + std::to_string(::getpid()));
  fs::create_directories(work / "static");
  // Port 0 lets devmongo pick its port and write it to the port file, from which the URI is built.
  const pid_t store = spawn({DEVMONGO_BINARY, "--inMemory", "--port", "0", "--portFile", (work / "port").string()},
                            work / "devmongo.log");
  const std::string mongoUri = "mongodb://127.0.0.1:" + readWhenPresent(work / "port");
  const unsigned short port = freeLoopbackPort();
  const pid_t service = spawn({SERVER_BINARY, "-gqlPort=" + std::to_string(port), "-mongoUri=" + mongoUri,
                               "-tempPath=" + (work / "static/temp").string(),
                               "-imagePath=" + (work / "static/images").string(),
                               "-staticFileServerPath=" + (work / "static").string(), "-neDbPath=" + work.string()},
                              work / "server.log");
  // Up to 100 connection tries, 100 ms apart (about 10 s); break skips the sleep. If every try
  // fails, the benchmark carries on regardless.
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(100ms)) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    beast::error_code error;
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (!error) break;
  }
  std::this_thread::sleep_for(1s);
  const long fresh = residentMegabytes(service);

  const auto bodies = requestBodies();
  std::atomic<long> requests{0};
  // Starting at the fresh size, a burst that never grows the service reports that size as its
  // peak.
  std::atomic<long> peak{fresh};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      // Only this thread writes `peak`, so a plain load and store suffice; growth lasting under 50
      // ms between samples can be missed.
      peak = std::max(peak.load(), residentMegabytes(service));
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto end = Clock::now() + std::chrono::seconds(burstSeconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(client, port, std::cref(bodies), i, end, std::ref(requests));
  for (auto& thread : threads) thread.join();
  // Read while the sampler still runs, right as the last client returns.
  const long atEnd = residentMegabytes(service);
  sampling = false;
  sampler.join();
  std::this_thread::sleep_for(std::chrono::seconds(afterSeconds));
  const long after = residentMegabytes(service);

  std::printf("clients %d, burst %d s, %ld requests\n", clients, burstSeconds, requests.load());
  std::printf("resident MB: fresh %ld, peak %ld, at the end of the burst %ld, %d s after %ld\n", fresh, peak.load(),
              atEnd, afterSeconds, after);
  ::kill(service, SIGTERM);
  ::kill(store, SIGTERM);
  ::waitpid(service, nullptr, 0);
  ::waitpid(store, nullptr, 0);
  // Removes the logs and port file with the rest.
  fs::remove_all(work);
  return 0;
}
