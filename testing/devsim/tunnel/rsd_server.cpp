/*
 * Answers one HTTP/2 connection as the device's service directory. run() alternates between
 * sending what nghttp2 has queued and reading from the stream; received bytes go through nghttp2
 * into on_data(), which collects them per stream until a whole XPC message is there. answer()
 * picks the reply by how many messages have come in so far, or plays the configured fault, and
 * send() queues it for the next flush. The nghttp2 callbacks cannot return an error text, so they
 * leave it in failed_, which run() checks.
 */
#include "testing/devsim/tunnel/rsd_server.h"

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <map>
#include <optional>

#include "device/tunnel/words.h"

namespace tobrin::devsim::tunnel {
namespace {

namespace tw = device::tunnel;
namespace words = device::tunnel::words;

class Session {
 public:
  Session(Stream& io, const RsdConfig& config) : io_(io), config_(config) {}
  ~Session() {
    if (s_ != nullptr) nghttp2_session_del(s_);
  }

  Result<void> run() {
    TRY(start());
    Bytes buf(64 * 1024);
    while (nghttp2_session_want_read(s_) != 0 || nghttp2_session_want_write(s_) != 0) {
      // Sending comes before the blocking read: the settings queued by start() and the replies
      // queued during the last receive would otherwise wait while the client waits for them.
      TRY(flush());
      if (failed_) return fail(*failed_);
      auto n = io_.read(buf);
      if (!n) {
        if (n.error().is_end_of_stream()) return {};
        return fail(std::move(n).error());
      }
      const auto used = nghttp2_session_mem_recv(s_, buf.data(), *n);
      if (used < 0) return fail(std::string("directory: http2 peer error: ") + nghttp2_strerror(static_cast<int>(used)));
      if (failed_) return fail(*failed_);
    }
    return flush();
  }

 private:
  Result<void> start() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, on_send);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data);
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // The client sends HEADERS without any header field.
    nghttp2_option_set_no_http_messaging(opt, 1);
    const int rc = nghttp2_session_server_new2(&s_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    if (rc != 0) return fail("directory: cannot make an http2 session");
    // The client keeps no send window and writes each message as one frame.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, (1u << 24) - 1},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, (1u << 31) - 1},
    };
    nghttp2_submit_settings(s_, NGHTTP2_FLAG_NONE, settings, 2);
    // The setting above opens the window of each stream; the connection has a window of its own,
    // which no setting changes, so it is raised here as well.
    nghttp2_session_set_local_window_size(s_, NGHTTP2_FLAG_NONE, 0, (1 << 30));
    return {};
  }

  Result<void> flush() {
    const int rc = nghttp2_session_send(s_);
    if (rc != 0) return fail(std::string("directory: http2 send: ") + nghttp2_strerror(rc));
    return {};
  }

  static ssize_t on_send(nghttp2_session*, const uint8_t* data, size_t len, int, void* user) {
    auto* self = static_cast<Session*>(user);
    if (auto r = self->io_.write(ByteView(data, len)); !r) {
      self->failed_ = std::move(r).error();
      return NGHTTP2_ERR_CALLBACK_FAILURE;
    }
    return static_cast<ssize_t>(len);
  }

  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                     void* user) {
    auto* self = static_cast<Session*>(user);
    Bytes& in = self->in_[stream_id];
    in.insert(in.end(), data, data + len);
    self->take_messages(stream_id);
    return 0;
  }

  // Cuts whole XPC messages out of what a stream received.
  void take_messages(std::int32_t id) {
    Bytes& in = in_[id];
    while (in.size() >= tw::kXpcWrapperSize) {
      // The body length is the 8-byte little-endian number at offset 8. For a length of 40 the
      // loop waits until kXpcWrapperSize + 40 bytes are there; a length of 0 is a message that is
      // only its wrapper. What follows stays in the buffer for the next round.
      const std::size_t size = tw::kXpcWrapperSize + load_le(in.data() + 8, 8);
      if (in.size() < size) return;
      SpanReader r(ByteView(in).first(size));
      auto msg = tw::read_xpc_message(r);
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(size));
      if (!msg) {
        failed_ = Error::wrap("directory: client message", std::move(msg).error());
        return;
      }
      answer(id, *msg);
    }
  }

  void answer(std::int32_t id, const tw::XpcMessage& msg) {
    ++received_;
    if (config_.fault == RsdFault::kPing) {
      const std::uint8_t opaque[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      nghttp2_submit_ping(s_, NGHTTP2_FLAG_NONE, opaque);
    }
    // The count runs over the whole connection, not per stream, and each reply goes to the stream
    // its message came on. A first message met with a reset still counts, so the next one is
    // treated as the second.
    if (received_ == 1) {
      if (config_.fault == RsdFault::kRstStream) {
        nghttp2_submit_rst_stream(s_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        return;
      }
      if (config_.fault == RsdFault::kGoAway) {
        nghttp2_submit_goaway(s_, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0);
        return;
      }
      Bytes reply = MUST(tw::encode_xpc_message(msg.flags, 0, tw::XpcDictionary{}));
      if (config_.fault == RsdFault::kUnknownType) {
        // {"x": <object of type 0x6000>} in place of the empty dictionary.
        reply = MUST(tw::encode_xpc_message(msg.flags, 0, tw::XpcDictionary{{"x", tw::XpcValue()}}));
        // The value of x is the last thing encoded and ends in its 4-byte type, which becomes 00
        // 60 00 00 on the wire.
        store_le(reply.data() + reply.size() - 4, 0x6000, 4);
      }
      send(id, reply);
    } else if (received_ == 2) {
      send(id, MUST(tw::encode_xpc_message(msg.flags, 0, std::nullopt)));
    } else if (received_ == 3) {
      Bytes third = MUST(tw::encode_xpc_message(msg.flags, 0, std::nullopt));
      if (config_.fault == RsdFault::kBadMagic) third[0] ^= 0xff;
      send(id, third);
      // Sent without waiting for a fourth message, and also after a third reply with a broken
      // magic.
      send(id, MUST(tw::encode_xpc_message(0x1, 0, handshake_reply())));
    }
  }

  tw::XpcDictionary handshake_reply() const {
    tw::XpcUuid uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) uuid.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
    return tw::XpcDictionary{
        {std::string(words::kMessageType), std::string(words::kHandshake)},
        {std::string(words::kProperties),
         tw::XpcDictionary{{std::string(words::kRequiredProperty), config_.udid},
                           {"ProductType", "iPhone15,2"}}},
        {std::string(words::kServices), config_.services},
        {std::string(words::kUuid), uuid},
    };
  }

  // Queues bytes on a stream, opening our side of it with empty HEADERS once.
  void send(std::int32_t id, ByteView data) {
    // nghttp2 keeps the address of this entry for as long as the stream sends. A std::map does not
    // move its entries when others are added, so the pointer stays good.
    Out& out = out_[id];
    append(out.bytes, data);
    if (!out.submitted) {
      out.submitted = true;
      nghttp2_submit_headers(s_, NGHTTP2_FLAG_NONE, id, nullptr, nullptr, 0, nullptr);
      nghttp2_data_provider provider;
      provider.source.ptr = &out;
      provider.read_callback = on_read_data;
      nghttp2_submit_data(s_, NGHTTP2_FLAG_NONE, id, &provider);
    } else {
      // on_read_data() deferred the stream when it ran dry; nghttp2 asks it again only after this
      // call.
      nghttp2_session_resume_data(s_, id);
    }
  }

  struct Out {
    Bytes bytes;
    std::size_t off = 0;
    bool submitted = false;
  };

  static ssize_t on_read_data(nghttp2_session*, int32_t, uint8_t* buf, size_t length,
                              uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* out = static_cast<Out*>(source->ptr);
    // With 20000 bytes queued and room for 16384, the first call hands over 16384, the second
    // 3616, and the third defers. off marks what has gone; the end of the stream is never flagged.
    const std::size_t n = std::min(length, out->bytes.size() - out->off);
    if (n == 0) return NGHTTP2_ERR_DEFERRED;  // the stream stays open
    std::memcpy(buf, out->bytes.data() + out->off, n);
    out->off += n;
    *flags = NGHTTP2_DATA_FLAG_NONE;
    return static_cast<ssize_t>(n);
  }

  Stream& io_;
  const RsdConfig& config_;
  nghttp2_session* s_ = nullptr;
  std::map<std::int32_t, Bytes> in_;
  std::map<std::int32_t, Out> out_;
  int received_ = 0;
  std::optional<Error> failed_;
};

}  // namespace

Result<void> serve_rsd(Stream& stream, const RsdConfig& config) {
  Session s(stream, config);
  return s.run();
}

}  // namespace tobrin::devsim::tunnel
