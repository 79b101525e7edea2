#pragma once
// A request body read into a string that grows as the bytes arrive. Beast's string body
// reserves the whole declared Content-Length before anything arrived, so one request head that
// declares a huge length would ask for that much memory at once. Include only in .cpp files
// that use Beast.
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace http {

struct GrowingStringBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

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
      const std::size_t extra = boost::asio::buffer_size(buffers);
      const std::size_t size = body_.size();
      if (extra > body_.max_size() - size) {
        error = boost::beast::http::error::buffer_overflow;
        return 0;
      }
      grow(size + extra);
      body_.resize(size + extra);
      char* out = body_.data() + size;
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
    // exactly (the parser has checked it against the body limit).
    void grow(std::size_t needed) {
      if (needed <= body_.capacity()) return;
      std::size_t target = std::max<std::size_t>(needed, body_.capacity() * 2);
      if (declared_ >= needed) target = std::min<std::uint64_t>(target, declared_);
      body_.reserve(target);
    }

    value_type& body_;
    std::uint64_t declared_ = 0;
  };
};

}  // namespace http
