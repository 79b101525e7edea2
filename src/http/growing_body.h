#pragma once
// A request body read into a string that grows as the bytes arrive. Beast's string body
// reserves the whole declared Content-Length before anything arrived, so one request head that
// declares a huge length would ask for that much memory at once. Before the string grows, the
// body asks its owner for the room (the server's bound on the memory of all bodies). Include
// only in .cpp files that use Beast.
#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace http {

struct GrowingBody {
  std::string text;
  // Asked before the text's memory grows to `capacity` bytes; false refuses, and reading the
  // body then fails with no_memory. Unset: every growth is allowed.
  std::function<bool(std::uint64_t capacity)> makeRoom;
};

struct GrowingStringBody {
  using value_type = GrowingBody;

  static std::uint64_t size(const value_type& body) { return body.text.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
      declared_ = length.value_or(0);
      error = {};
    }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
      std::string& text = body_.text;
      const std::size_t extra = boost::asio::buffer_size(buffers);
      const std::size_t size = text.size();
      if (extra > text.max_size() - size) {
        error = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      if (!grow(size + extra)) {
        error = boost::asio::error::no_memory;
        return 0;
      }
      text.resize(size + extra);
      char* out = text.data() + size;
      for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
        std::memcpy(out, buffer.data(), buffer.size());
        out += buffer.size();
      }
      error = {};
      return extra;
    }

    void finish(boost::beast::error_code& error) { error = {}; }

   private:
    // Doubling as usual, but never past the declared length, which a complete body reaches
    // exactly (the parser has checked it against the body limit). The new memory is taken by a
    // fresh string: reserve() on the full one may round a step short of doubling up to double.
    bool grow(std::size_t needed) {
      std::string& text = body_.text;
      if (needed <= text.capacity()) return true;
      std::size_t target = std::max<std::size_t>(needed, text.capacity() * 2);
      if (declared_ >= needed) target = std::min<std::uint64_t>(target, declared_);
      if (body_.makeRoom && !body_.makeRoom(target)) return false;
      std::string larger;
      larger.reserve(target);
      larger.append(text);
      text.swap(larger);
      return true;
    }

    value_type& body_;
    std::uint64_t declared_ = 0;
  };
};

}  // namespace http
