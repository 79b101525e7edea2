#include "server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bson_codec.h"
#include "commands.h"
#include "memory.h"
#include "wire.h"

namespace devmongo {

namespace {

// What a client sends, read through a buffer: one recv usually brings a whole message, where
// reading its header and then its body took two.
class MessageReader {
 public:
  explicit MessageReader(int fd) : fd_(fd), buffer_(kReadSize) {}

  // Makes the next `n` bytes readable at data(); false when the client left first.
  bool fill(size_t n) {
    if (end_ - begin_ >= n) return true;
    if (buffer_.size() - begin_ < n) makeRoom(n);
    while (end_ - begin_ < n) {
      ssize_t r = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      end_ += static_cast<size_t>(r);
    }
    return true;
  }

  const uint8_t* data() const { return buffer_.data() + begin_; }

  // The first `n` bytes are done with.
  void consume(size_t n) {
    begin_ += n;
    if (begin_ < end_) return;
    begin_ = end_ = 0;
    // A large message's buffer is not kept for the small ones after it.
    if (buffer_.size() > kKeptSize) std::vector<uint8_t>(kReadSize).swap(buffer_);
  }

 private:
  static constexpr size_t kReadSize = 64 * 1024;
  static constexpr size_t kKeptSize = 1024 * 1024;

  // Moves what is unread to the front, and grows the buffer when `n` bytes would not fit.
  void makeRoom(size_t n) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_), buffer_.begin() + static_cast<std::ptrdiff_t>(end_),
              buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
    if (buffer_.size() < n) buffer_.resize(n);
  }

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
    countBytesOut(static_cast<uint64_t>(w));
  }
  return true;
}

// Sends the message's own bytes and its parts in their order, each from where it lies.
bool writeAll(int fd, const SplicedBytes& message) {
  std::vector<std::string_view> pieces;
  auto add = [&](std::string_view piece) {
    if (!piece.empty()) pieces.push_back(piece);
  };
  size_t from = 0;
  for (const SplicedBytes::Part& part : message.parts) {
    add(std::string_view(message.bytes).substr(from, part.at - from));
    add(part.bytes);
    from = part.at;
  }
  add(std::string_view(message.bytes).substr(from));
  constexpr size_t kPiecesPerCall = 64;  // well below IOV_MAX
  std::vector<iovec> chunk;
  for (size_t next = 0; next < pieces.size();) {
    chunk.clear();
    for (size_t i = next; i < pieces.size() && chunk.size() < kPiecesPerCall; ++i)
      chunk.push_back({const_cast<char*>(pieces[i].data()), pieces[i].size()});
    msghdr header{};
    header.msg_iov = chunk.data();
    header.msg_iovlen = chunk.size();
    ssize_t w = ::sendmsg(fd, &header, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    countBytesOut(static_cast<uint64_t>(w));
    // Drops what was sent: whole pieces, then the front of one sent in part.
    auto sent = static_cast<size_t>(w);
    while (next < pieces.size() && sent >= pieces[next].size()) sent -= pieces[next++].size();
    if (sent > 0) pieces[next].remove_prefix(sent);
  }
  return true;
}

Document protocolErrorReply(const std::string& message) {
  return {{"ok", Value(0.0)}, {"errmsg", Value(message)}, {"code", Value(int32_t{2})}, {"codeName", Value("BadValue")}};
}

class Connection {
 public:
  Connection(int fd, int64_t id, ServerState& state) : fd_(fd), id_(id), state_(state) {}
  ~Connection() { ::close(fd_); }

  // Serves messages until the client leaves or sends something unreadable. Whatever goes
  // wrong ends this connection only, with the reason on standard error.
  void serve() {
    try {
      MessageReader reader(fd_);
      while (reader.fill(kHeaderSize)) {
        MessageHeader h = parseHeader(reader.data());
        const auto length = static_cast<size_t>(h.length);
        if (!reader.fill(length)) return;
        if (!handle(h, reader.data() + kHeaderSize, length - kHeaderSize)) return;
        reader.consume(length);
        state_.store.compactIfNeeded();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "devmongo: connection %lld closed: %s\n", static_cast<long long>(id_), e.what());
    }
  }

 private:
  bool handle(const MessageHeader& h, const uint8_t* body, size_t size) {
    CommandContext ctx{state_, id_};
    try {
      if (h.opCode == kOpMsg) {
        OpMsg msg = parseOpMsg(body, size);
        Document reply = runCommand(msg.command, ctx);
        if (msg.flags & kMoreToCome) return true;
        return writeAll(fd_, buildSplicedOpMsg(nextRequestId(), h.requestId, reply, ctx.replyDocumentBytes));
      }
      if (h.opCode == kOpQuery) {
        OpQuery q = parseOpQuery(body, size);
        Document reply;
        auto dot = q.fullCollectionName.find('.');
        if (dot == std::string::npos || q.fullCollectionName.substr(dot + 1) != "$cmd") {
          reply = protocolErrorReply("OP_QUERY is only supported for commands");
        } else {
          q.query.emplace_back("$db", Value(q.fullCollectionName.substr(0, dot)));
          reply = runCommand(q.query, ctx);
        }
        return writeAll(fd_, buildOpReply(nextRequestId(), h.requestId, reply));
      }
      // No compressor is advertised, so OP_COMPRESSED is as unexpected as a retired opcode.
      throw ProtocolError("unsupported opcode " + std::to_string(h.opCode));
    } catch (const BsonError& e) {
      // A malformed message: the stream can no longer be trusted.
      throw ProtocolError(std::string("malformed message: ") + e.what());
    }
  }

  int32_t nextRequestId() { return ++requestCounter_; }

  int fd_;
  int64_t id_;
  ServerState& state_;
  int32_t requestCounter_ = 0;
};

int openListener(const ServerOptions& options, int& boundPort) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  if (::inet_pton(AF_INET, options.bindIp.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "devmongo: invalid --bind_ip %s\n", options.bindIp.c_str());
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::fprintf(stderr, "devmongo: cannot listen on %s:%d: %s\n", options.bindIp.c_str(), options.port,
                 std::strerror(errno));
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  return fd;
}

// Written to a temporary name first so that a reader never sees a partial number.
bool writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

void keepHeapGrown() {
  // Blocks up to the largest threshold the library allows come from the heap, which is
  // handed back only once 256 MiB lie free at its top.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

int runServer(const ServerOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);
  keepHeapGrown();
  startHandingBack(options.handBackMemory);
  std::unique_ptr<Store> store;
  try {
    store = std::make_unique<Store>(options.dbPath, options.compactionBytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devmongo: %s\n", e.what());
    return 1;
  }
  ServerState state{*store, {}};
  int port = 0;
  int listener = openListener(options, port);
  if (listener < 0) return 1;
  std::printf("devmongo listening on %s:%d (%s)\n", options.bindIp.c_str(), port,
              options.dbPath ? options.dbPath->c_str() : "in memory");
  std::fflush(stdout);
  if (options.portFile && !writePortFile(*options.portFile, port)) {
    std::fprintf(stderr, "devmongo: cannot write port file %s\n", options.portFile->c_str());
    return 1;
  }
  std::atomic<int64_t> connections{0};
  while (true) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::fprintf(stderr, "devmongo: accept failed: %s\n", std::strerror(errno));
      // Connection threads still use the server state: end without unwinding it.
      std::_Exit(1);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int64_t id = ++connections;
    try {
      std::thread([fd, id, &state] { Connection(fd, id, state).serve(); }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "devmongo: connection %lld refused: %s\n", static_cast<long long>(id), e.what());
      ::close(fd);
    }
  }
}

}  // namespace devmongo
