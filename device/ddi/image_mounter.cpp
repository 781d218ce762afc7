/*
 * Talks to the device in property-list dictionaries over one stream, where a reply belongs to a
 * request by order alone, so each expected reply must be read before the next command goes out.
 * The classic mount reads the signature and size from disk, announces them, streams the raw image
 * after the acknowledgement, reads the status of the upload, and then asks for the mount.
 * Unmounting first lists the personalised images to choose the mount path. Scope objects set a
 * time limit around each transfer and lift it on return, so no limit leaks into the next step.
 */
#include "device/ddi/image_mounter.h"

#include <fstream>
#include <optional>

#include "base/file_reader.h"
#include "base/log.h"
#include "device/ddi/mounter_words.h"
#include "device/plist_fields.h"
#include "plist/message_codec.h"
#include "plist/plist.h"

namespace tobrin::device::ddi {

namespace fs = std::filesystem;
namespace mw = mounter;

const ErrorId kErrNoDevice{"image mounter: no device given"};

namespace {

// Bounds the buffer that read_image_signature allocates from a file size. A file of exactly
// 1048576 bytes still passes.
constexpr std::uintmax_t kMaxSignatureBytes = 1u << 20;

// Renders a value for an error message. If encoding fails, the type name in angle brackets takes
// its place, so describing one error does not raise another.
std::string show(const plist::Value& v) {
  auto xml = plist::encode(v, {.format = plist::Format::kXml, .indent = "", .xml_version = "1.0",
                               .xml_style = plist::XmlStyle::kIndent});
  if (!xml) return "<" + std::string(v.type_name()) + ">";
  std::string s(xml->begin(), xml->end());
  // Only the body: the prologue and doctype say nothing.
  if (auto at = s.find("<plist"); at != std::string::npos) s = s.substr(at);
  // Keeps a large reply from flooding the message: at most 2000 bytes and the three dots.
  if (s.size() > 2000) s = s.substr(0, 2000) + "...";
  return s;
}
std::string show(const plist::Dictionary& d) { return show(plist::Value(d)); }

plist::Dictionary request(std::string_view command) {
  plist::Dictionary d;
  d.add(std::string(mw::kCommand), plist::make_string(std::string(command)));
  return d;
}

// Clears a deadline on every exit path.
class DeadlineScope {
 public:
  enum class Which { kRead, kWrite };
  // Construction sets no limit yet. Each call of set counts afresh from now, which lets the upload
  // extend its limit while one scope stays open. The stream is held by reference and must outlive
  // the scope.
  DeadlineScope(Stream& s, Which w) : s_(s), w_(w) {}
  void set(std::chrono::milliseconds d) {
    if (w_ == Which::kRead) s_.set_read_deadline(Clock::now() + d);
    else s_.set_write_deadline(Clock::now() + d);
  }
  ~DeadlineScope() {
    if (w_ == Which::kRead) s_.set_read_deadline(Clock::time_point::max());
    else s_.set_write_deadline(Clock::time_point::max());
  }

 private:
  Stream& s_;
  Which w_;
};

// Whole minutes are tested first, since they are whole seconds too: 120000 gives "2m0s", 90000
// gives "90s", 200 gives "200ms".
std::string seconds_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 60000 == 0) return std::to_string(ms / 60000) + "m0s";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

ImageMounterClient::ImageMounterClient(std::unique_ptr<Stream> conn, MounterTimeouts timeouts)
    : conn_(std::move(conn)), timeouts_(timeouts) {}

// close() keeps conn_, so after an explicit close the stream is closed a second time here; a
// stream handed to this client has to accept that.
ImageMounterClient::~ImageMounterClient() { close(); }

Result<std::unique_ptr<ImageMounterClient>> ImageMounterClient::open(const Context& ctx, const Device* device,
                                                                      MounterTimeouts timeouts) {
  if (device == nullptr) return fail(Error(kErrNoDevice));
  auto conn = device->dial(ctx, std::string(mw::kServiceName));
  if (!conn) return fail_wrap("image mounter: open service", std::move(conn).error());
  // The context is not kept: from here on the limits in timeouts bound each operation.
  return std::make_unique<ImageMounterClient>(std::unique_ptr<Stream>(std::move(*conn)), timeouts);
}

void ImageMounterClient::close() {
  if (conn_) conn_->close();
}

// One limit covers the whole message. The scope ends with this function, so the write limit is
// lifted before the wait for a reply begins.
Result<void> ImageMounterClient::write_request(const plist::Dictionary& req) {
  DeadlineScope deadline(*conn_, DeadlineScope::Which::kWrite);
  deadline.set(timeouts_.write);
  return plist::MessageCodec().encode(*conn_, plist::Value(req));
}

// Sends one request and takes the next message as its reply. A reply that carries an error entry
// is still a success here, so callers must look for it themselves.
Result<plist::Dictionary> ImageMounterClient::send_mounter_command(const plist::Dictionary& req) {
  std::string command = string_at(req, mw::kCommand);
  log::debug("image mounter: command", {{"command", command}});
  TRY_WRAP(write_request(req), "image mounter: send " + command);
  auto reply = read_mounter_reply();
  if (!reply) return fail_wrap("image mounter: " + command + ": read reply", std::move(reply).error());
  return plist::decode_plist_map(*reply);
}

// Rewords a time-out to name the limit but keeps its kind, so callers can still test for it; other
// errors pass unchanged. The body is returned undecoded, which lets the unmount tell a closed
// connection from a malformed reply.
Result<Bytes> ImageMounterClient::read_mounter_reply() {
  DeadlineScope deadline(*conn_, DeadlineScope::Which::kRead);
  deadline.set(timeouts_.reply);
  auto body = plist::MessageCodec().decode(*conn_);
  if (!body && body.error().is_timeout())
    return fail("image mounter: no reply within " + seconds_text(timeouts_.reply), ErrorKind::kTimeout);
  return body;
}

Result<bool> ImageMounterClient::is_dev_mode_enabled() {
  auto reply = TRY(send_mounter_command(request(mw::kQueryDeveloperModeStatus)));
  const plist::Value* v = reply.find(mw::kDeveloperModeStatus);
  // A missing entry and one that is no boolean both end in the error below, so neither is mistaken
  // for a disabled mode.
  if (const auto* b = v == nullptr ? nullptr : v->get_if<plist::Boolean>()) return b->value;
  return fail("image mounter: no Developer Mode status in reply " + show(reply), ErrorKind::kMalformed);
}

Result<std::vector<Bytes>> ImageMounterClient::list_images(std::string_view image_type) {
  auto req = request(mw::kLookupImage);
  req.add(std::string(mw::kImageType), plist::make_string(std::string(image_type)));
  auto reply = TRY(send_mounter_command(req));
  // Checked before the list, because a reply without a list counts as "nothing mounted" and would
  // hide the refusal.
  if (const plist::Value* e = reply.find(mw::kError)) return fail("image mounter: list images: " + show(*e));
  const plist::Value* list = reply.find(mw::kImageSignature);
  if (list == nullptr) return std::vector<Bytes>{};
  const auto* items = list->get_if<plist::Array>();
  if (items == nullptr) return fail("image mounter: image list is no list: " + show(*list), ErrorKind::kMalformed);
  std::vector<Bytes> out;
  for (const plist::Value& item : items->items) {
    const auto* d = item.get_if<plist::Data>();
    // One entry of the wrong type fails the whole call; a shortened list could pass for the
    // complete one.
    if (d == nullptr) return fail("image mounter: image list entry is no data: " + show(item), ErrorKind::kMalformed);
    out.push_back(d->value);
  }
  return out;
}

// Must succeed before any image byte is written, since the acknowledgement is what moves the
// connection from messages to raw data. The length is cast to unsigned and so must not be
// negative.
Result<void> ImageMounterClient::announce_image_upload(std::string_view image_type, const Bytes& signature,
                                                       std::int64_t length) {
  auto req = request(mw::kReceiveBytes);
  req.add(std::string(mw::kImageSignature), plist::make_data(signature));
  req.add(std::string(mw::kImageSize), plist::make_uint(static_cast<std::uint64_t>(length)));
  req.add(std::string(mw::kImageType), plist::make_string(std::string(image_type)));
  auto reply = TRY(send_mounter_command(req));
  if (string_at(reply, mw::kStatus) == mw::kReceiveBytesAck) return {};
  return fail("image mounter: upload not acknowledged: " + show(reply));
}

// Copies until the source reports its end. The length serves the log and the error text and does
// not stop the loop, so the source has to yield exactly the announced number of bytes.
std::pair<std::int64_t, Result<void>> ImageMounterClient::upload_image_bytes(Reader& source, std::int64_t length) {
  DeadlineScope deadline(*conn_, DeadlineScope::Which::kWrite);
  std::vector<std::uint8_t> buf(kUploadChunk);
  std::int64_t sent = 0;
  // With the default 30 s the tenth would be 3 s, so the step is 1 s and a chunk has at least 29 s
  // left. With 300 ms the step is 30 ms.
  const auto rearm = std::min<Clock::duration>(std::chrono::seconds(1), timeouts_.write / 10);
  std::optional<Clock::time_point> armed;
  for (;;) {
    auto n = source.read(buf);
    if (!n) {
      if (n.error().is_end_of_stream()) return {sent, {}};
      return {sent, fail_wrap("image mounter: read image", std::move(n).error())};
    }
    if (*n == 0) continue;
    // Each chunk gets the full write limit, less at most the re-arm step:
    // moving the deadline wakes the stream, so it is not moved per chunk.
    auto now = Clock::now();
    if (!armed || now - *armed >= rearm) {
      deadline.set(timeouts_.write);
      armed = now;
    }
    auto w = conn_->write(ByteView(buf.data(), *n));
    if (!w) {
      if (w.error().is_timeout()) {
        // A device that stopped reading may have sent its reason already, so that is fetched under
        // its own short limit and added to the error. The count covers chunks written in full; a
        // part of the failed chunk may have gone out besides.
        std::string detail = read_upload_reply();
        return {sent, fail("image mounter: upload stalled after " + std::to_string(sent) + " of " +
                               std::to_string(length) + " bytes" + detail,
                           ErrorKind::kTimeout)};
      }
      return {sent, fail_wrap("image mounter: upload", std::move(w).error())};
    }
    auto chunk = static_cast<std::int64_t>(*n);
    sent += chunk;
    // True when this chunk reached or crossed a MiB mark. With chunks of 16384, 1048576 leaves 0
    // and is logged; the next total, 1064960, leaves 16384, which is not below the chunk. A final
    // single byte making 3145729 leaves 1, also not below, so the end needs the second test.
    if (sent % kProgressInterval < chunk || sent == length)
      log::debug("image mounter: upload progress", {{"sent", std::to_string(sent)}, {"size", std::to_string(length)}});
  }
}

// Returns a suffix for the stall message, hence the leading colon or space. It reports its own
// failures as text too, so the time-out stays the error that the caller sees.
std::string ImageMounterClient::read_upload_reply() {
  DeadlineScope deadline(*conn_, DeadlineScope::Which::kRead);
  deadline.set(timeouts_.upload_reply);
  auto body = plist::MessageCodec().decode(*conn_);
  if (!body) return " (no reply from the device)";
  auto reply = plist::decode_plist_map(*body);
  if (!reply) return " (the device's reply is no dictionary)";
  if (auto d = string_at(*reply, mw::kDetailedError); !d.empty()) return ": " + d;
  if (auto e = string_at(*reply, mw::kError); !e.empty()) return ": " + e;
  return ": " + show(*reply);
}

// Reads a status that no new request asks for, such as the one that follows the last image byte.
Result<void> ImageMounterClient::wait_mounter_status(std::string_view expected) {
  Bytes body = TRY(read_mounter_reply());
  auto reply = TRY(plist::decode_plist_map(body));
  std::string status = string_at(reply, mw::kStatus);
  if (status == expected) return {};
  return fail("image mounter: status \"" + status + "\", expected \"" + std::string(expected) + "\": " + show(reply));
}

// A courtesy before the close: the device ends the session without it too.
void ImageMounterClient::hang_up() { (void)write_request(request(mw::kHangup)); }

Result<void> ImageMounterClient::send_mount_request(std::string_view image_type, const Bytes& signature) {
  auto req = request(mw::kMountImage);
  req.add(std::string(mw::kImageSignature), plist::make_data(signature));
  req.add(std::string(mw::kImageType), plist::make_string(std::string(image_type)));
  auto reply = TRY(send_mounter_command(req));
  if (const plist::Value* e = reply.find(mw::kError)) {
    std::string detail = string_at(reply, mw::kDetailedError);
    return fail("image mounter: mount refused: " + show(*e) + (detail.empty() ? "" : ": " + detail));
  }
  // Success needs the explicit complete status; a reply with neither an error nor that status
  // counts as a failure.
  if (string_at(reply, mw::kStatus) != mw::kComplete) return fail("image mounter: mount not complete: " + show(reply));
  hang_up();
  return {};
}

Result<std::pair<Bytes, std::int64_t>> read_image_signature(const fs::path& image) {
  std::string p = image.string();
  // The comparison is case-sensitive, so a name ending in ".DMG" is refused. It comes before any
  // look at the disk.
  if (p.size() < 4 || !p.ends_with(".dmg")) return fail("image mounter: image path must end in .dmg");
  std::error_code ec;
  auto st = fs::status(image, ec);
  if (ec || !fs::exists(st)) return fail("image mounter: image " + p + ": no such file", ErrorKind::kNotFound);
  if (fs::is_directory(st)) return fail("image mounter: image path is a folder");
  auto size = fs::file_size(image, ec);
  if (ec) return fail("image mounter: image " + p + ": " + ec.message(), ErrorKind::kIo);
  // The suffix is appended and does not replace the extension: "a.dmg" pairs with
  // "a.dmg.signature".
  fs::path sig = p + ".signature";
  auto sig_size = fs::file_size(sig, ec);
  if (ec) return fail("image mounter: read signature: " + sig.string() + ": " + ec.message(), ErrorKind::kNotFound);
  if (sig_size > kMaxSignatureBytes) return fail("image mounter: read signature: larger than 1 MiB");
  std::ifstream in(sig, std::ios::binary);
  Bytes data(static_cast<std::size_t>(sig_size));
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Catches a file that could not be opened as well as one that shrank after its size was taken.
  // An empty signature file passes and gives empty bytes.
  if (!in) return fail("image mounter: read signature: " + sig.string() + ": short read", ErrorKind::kIo);
  return std::pair{std::move(data), static_cast<std::int64_t>(size)};
}

// Local checks come first, so a wrong path or a missing signature fails before the device hears
// anything. A failure after the announcement leaves the exchange half done, and the connection is
// then no longer fit for further commands.
Result<void> ImageMounterClient::mount_developer_image(const fs::path& image) {
  auto [signature, length] = TRY(read_image_signature(image));
  log::debug("image mounter: mount developer image", {{"path", image.string()}, {"bytes", std::to_string(length)}});
  TRY(announce_image_upload(mw::kTypeDeveloper, signature, length));
  log::debug("image mounter: upload acknowledged");
  auto file = TRY(FileReader::open(image));
  auto [sent, uploaded] = upload_image_bytes(*file, length);
  TRY(std::move(uploaded));
  log::debug("image mounter: upload sent", {{"bytes", std::to_string(sent)}});
  // This status must be consumed before the mount request, or that request would take it for its
  // own reply.
  TRY_WRAP(wait_mounter_status(mw::kComplete), "image mounter: upload");
  log::debug("image mounter: upload complete");
  TRY(send_mount_request(mw::kTypeDeveloper, signature));
  log::debug("image mounter: developer image mounted");
  return {};
}

Result<void> ImageMounterClient::unmount_developer_image() {
  // A failed listing is not reported: the default path is used, and a broken connection shows up
  // again when the request is written or its reply read.
  auto mounted = list_images(mw::kTypePersonalized);
  std::string path(mounted && !mounted->empty() ? mw::kPersonalizedMountPath : mw::kDefaultMountPath);
  auto req = request(mw::kUnmountImage);
  req.add(std::string(mw::kMountPath), plist::make_string(path));
  // A request that could not be written did not unmount anything.
  TRY_WRAP(write_request(req), "image mounter: send " + std::string(mw::kUnmountImage));
  auto body = read_mounter_reply();
  if (!body) {
    // The device may end the connection instead of answering, which counts as unmounted. The text
    // search covers errors that mention EOF without being of the end-of-stream kind.
    if (body.error().is_end_of_stream() || body.error().text().find("EOF") != std::string::npos) return {};
    return fail_wrap("image mounter: unmount", std::move(body).error());
  }
  auto reply = TRY_WRAP(plist::decode_plist_map(*body), "image mounter: unmount");
  if (const plist::Value* e = reply.find(mw::kError)) {
    std::string text = string_at(reply, mw::kError);
    // Nothing being mounted is the state the caller wants, so these two refusals count as success
    // and the unmount can be repeated.
    if (text.find(mw::kUnmountNotMounted1) != std::string::npos ||
        text.find(mw::kUnmountNotMounted2) != std::string::npos)
      return {};
    return fail("image mounter: unmount refused: " + show(*e));
  }
  return {};
}

}  // namespace tobrin::device::ddi
