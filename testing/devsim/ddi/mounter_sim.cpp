/*
 * Plays the device's side of the image-mounter protocol: serve_mounter reads one request at a
 * time, records it, and answers from a MounterSim that tests may change meanwhile. An upload is
 * announced, acknowledged, streamed through receive_bytes and marked complete; mount then accepts
 * only an image whose type and signature match that upload. The state's mutex guards each access
 * but is not held while reading, writing or sleeping. Scenario settings are applied once per
 * device, at its first connection.
 */
#include "testing/devsim/ddi/mounter_sim.h"

#include <algorithm>
#include <thread>

#include "device/ddi/mounter_words.h"
#include "device/plist_fields.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/service.h"
#include "testing/devsim/wire.h"

namespace tobrin::devsim::ddi {

namespace mw = device::ddi::mounter;
using plist::Dictionary;
using plist::Value;

namespace {

using device::string_at;

// Bounds only the kept copy: a chunk that would pass this size is not stored, while the received
// count still includes it.
constexpr std::uint64_t kKeepLimit = 64u << 20;

// Returns null when the key is missing or holds another type. The pointer leads into `d`, so it is
// good only while that dictionary lives unchanged.
const Bytes* data(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  const auto* b = v == nullptr ? nullptr : v->get_if<plist::Data>();
  return b == nullptr ? nullptr : &b->value;
}

Dictionary reply(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.add(std::string(k), v);
  return d;
}

Value str(std::string_view s) { return plist::make_string(std::string(s)); }

Dictionary error_reply(std::string_view error, std::string_view detail) {
  return reply({{mw::kError, str(error)}, {mw::kDetailedError, str(detail)}});
}

// Every type except the personalized one shares the default path. unmount relies on this mapping,
// since its request names a path and not a type.
std::string mount_path_of(const std::string& type) {
  return std::string(type == mw::kTypePersonalized ? mw::kPersonalizedMountPath : mw::kDefaultMountPath);
}

// Reads the announced bytes into the sink; false when the connection ended
// or the reader stalled on purpose.
bool receive_bytes(Stream& stream, MounterSim& st, std::uint64_t size, const Context& ctx) {
  Bytes buf(1 << 18);
  std::uint64_t got = 0;
  for (;;) {
    std::chrono::milliseconds delay;
    std::optional<std::uint64_t> stall;
    {
      // The fault settings are read afresh each round, so a test can change them in the middle of
      // an upload. The lock ends before the sleep and the read below, which may block.
      std::lock_guard lock(st.mu);
      delay = st.read_delay;
      stall = st.stall_after;
    }
    // Checked before the stall, so a stall point equal to or beyond the size has no effect, and an
    // upload of size 0 succeeds without a read.
    if (got >= size) return true;
    if (stall && got >= *stall) {
      std::string detail;
      {
        std::lock_guard lock(st.mu);
        detail = st.stall_reply_detail;
      }
      // The stall follows either way; the reply is only the device's last word before it.
      if (!detail.empty()) (void)write_service_message(stream, Value(error_reply("ReceiveBytesFailed", detail)));
      // Reads nothing more for a while (the client's write limit runs out).
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (std::chrono::steady_clock::now() < until && !ctx.done())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    std::uint64_t want = std::min<std::uint64_t>(buf.size(), size - got);
    // Trims the read so the stall falls on the exact byte. With a stall at 300000 and a full first
    // read of 262144, the next read asks for at most 37856.
    if (stall) want = std::min<std::uint64_t>(want, *stall - got);
    auto n = stream.read(std::span(buf.data(), static_cast<std::size_t>(want)));
    if (!n) return false;
    got += *n;
    std::lock_guard lock(st.mu);
    st.received = got;
    if (st.keep_upload && st.upload.size() + *n <= kKeepLimit) st.upload.insert(st.upload.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Holds the lock throughout, so the checks and the new entry in `mounted` form one step for other
// connections. The configured refusal is tested first and wins even over a malformed request.
Dictionary mount(MounterSim& st, const Dictionary& req) {
  std::lock_guard lock(st.mu);
  std::string type = string_at(req, mw::kImageType);
  const Bytes* sig = data(req, mw::kImageSignature);
  if (st.refuse_mount) return error_reply(*st.refuse_mount, "the device refused the image");
  if (sig == nullptr || type.empty()) return error_reply("InvalidRequest", "mount request without signature or type");
  // Mounting does not use up the upload: after an unmount the same image can be mounted again
  // without sending it anew.
  if (!st.upload_complete || st.upload_type != type || st.upload_signature != *sig)
    return error_reply("ImageMountFailed", "no uploaded image matches this signature");
  if (type == mw::kTypePersonalized) {
    const Bytes* tc = data(req, mw::kImageTrustCache);
    if (tc == nullptr || tc->empty()) return error_reply("ImageMountFailed", "personalized mount without trust cache");
    if (st.expected_ticket && *st.expected_ticket != *sig)
      return error_reply("ImageMountFailed", "the ticket does not personalize this image");
    st.trust_cache = *tc;
  }
  // One image per type may be mounted; a second is refused even when its signature is the same.
  for (const auto& m : st.mounted) {
    if (m.type == type) return error_reply("ImageMountFailed", "an image is already mounted at " + mount_path_of(type));
  }
  st.mounted.push_back({type, *sig});
  return reply({{mw::kStatus, str(mw::kComplete)}});
}

Dictionary unmount(MounterSim& st, const Dictionary& req) {
  std::lock_guard lock(st.mu);
  std::string path = string_at(req, mw::kMountPath);
  auto it = std::find_if(st.mounted.begin(), st.mounted.end(),
                         [&](const MountedImage& m) { return mount_path_of(m.type) == path; });
  if (it == st.mounted.end())
    return reply({{mw::kError, str("UnmountImageFailed: There is no matching entry in the device map")}});
  st.mounted.erase(it);
  return reply({{mw::kStatus, str(mw::kComplete)}});
}

// The caller must hold st.mu. Unset board and chip ids are left out of the answer, while the
// security domain is always sent.
Dictionary identifiers(const MounterSim& st) {
  Dictionary ids;
  if (st.board_id) ids.add(std::string(mw::kBoardId), plist::make_uint(*st.board_id));
  if (st.chip_id) ids.add(std::string(mw::kChipId), plist::make_uint(*st.chip_id));
  ids.add(std::string(mw::kSecurityDomain), plist::make_uint(st.security_domain));
  for (std::size_t i = 0; i < st.ap_entries.size(); ++i) ids.add(st.ap_entries.entries[i].key, st.ap_entries.entries[i].value);
  return reply({{mw::kPersonalizationIdentifiers, Value(std::move(ids))}});
}

}  // namespace

// Branches take the lock for themselves because mount, unmount and receive_bytes lock the same
// non-recursive mutex; holding it around those calls would deadlock.
void serve_mounter(Stream& stream, MounterSim& st, const Context& ctx) {
  {
    std::lock_guard lock(st.mu);
    ++st.connections;
  }
  for (;;) {
    auto req = read_service_message(stream);
    if (!req) return;
    std::string command = string_at(*req, mw::kCommand);
    {
      std::lock_guard lock(st.mu);
      // Recorded before the drop check, so tests see dropped requests too. With drop_requests at
      // 2, two requests each end their connection and the third is answered.
      st.requests.push_back(*req);
      if (st.drop_requests > 0) {
        --st.drop_requests;
        return;
      }
    }
    Dictionary out;
    if (command == mw::kHangup) return;
    if (command == mw::kQueryDeveloperModeStatus) {
      std::lock_guard lock(st.mu);
      out = reply({{mw::kDeveloperModeStatus, plist::make_bool(st.developer_mode)}});
    } else if (command == mw::kLookupImage) {
      std::lock_guard lock(st.mu);
      std::string type = string_at(*req, mw::kImageType);
      plist::Array sigs;
      // With nothing of this type mounted, the answer is an empty array and still a Complete
      // status, not an error.
      for (const auto& m : st.mounted) {
        if (m.type == type) sigs.items.push_back(plist::make_data(m.signature));
      }
      out = reply({{mw::kImageSignature, Value(std::move(sigs))}, {mw::kStatus, str(mw::kComplete)}});
    } else if (command == mw::kReceiveBytes) {
      const Value* size = req->find(mw::kImageSize);
      const auto* n = size == nullptr ? nullptr : size->get_if<plist::Integer>();
      const Bytes* sig = data(*req, mw::kImageSignature);
      std::string type = string_at(*req, mw::kImageType);
      // A refused announcement leaves the previous upload's state untouched and the connection
      // open for another request.
      if (n == nullptr || n->is_signed || sig == nullptr || type.empty()) {
        out = error_reply("InvalidRequest", "upload announcement without size, signature or type");
      } else {
        {
          // Reset before the acknowledgement goes out, so a client that has seen it can't meet the
          // old upload's state. If the transfer breaks off, upload_complete stays false and mount
          // refuses the image.
          std::lock_guard lock(st.mu);
          st.announced_size = n->value;
          st.upload_type = type;
          st.upload_signature = *sig;
          st.received = 0;
          st.upload_complete = false;
          st.upload.clear();
        }
        if (!write_service_message(stream, Value(reply({{mw::kStatus, str(mw::kReceiveBytesAck)}})))) return;
        if (!receive_bytes(stream, st, n->value, ctx)) return;
        {
          std::lock_guard lock(st.mu);
          st.upload_complete = true;
        }
        out = reply({{mw::kStatus, str(mw::kComplete)}});
      }
    } else if (command == mw::kMountImage) {
      out = mount(st, *req);
    } else if (command == mw::kUnmountImage) {
      {
        // This lock has its own scope because unmount takes the mutex again.
        std::lock_guard lock(st.mu);
        if (st.drop_on_unmount) return;
      }
      out = unmount(st, *req);
    } else if (command == mw::kQueryPersonalizationIdentifiers) {
      std::lock_guard lock(st.mu);
      out = identifiers(st);
    } else if (command == mw::kQueryNonce) {
      std::lock_guard lock(st.mu);
      out = reply({{mw::kPersonalizationNonce, plist::make_data(st.nonce)}});
    } else {
      out = error_reply("UnknownCommand", "unknown command " + command);
    }
    if (!write_service_message(stream, Value(std::move(out)))) return;
  }
}

namespace {

// Scenario settings under the service's name (all optional):
//   developer_mode: bool, read_delay_ms: n, stall_after: n, keep_upload: bool,
//   drop_requests: n
void configure(SimDevice& device, MounterSim& st) {
  // Without a map of settings the defaults stand, and each key present replaces only its own
  // field. A stall_after of 0 stalls before the first byte of any non-empty upload.
  auto cfg = device.service_config(std::string(mw::kServiceName));
  if (!cfg.IsMap()) return;
  std::lock_guard lock(st.mu);
  if (cfg["developer_mode"]) st.developer_mode = cfg["developer_mode"].as<bool>(true);
  if (cfg["read_delay_ms"]) st.read_delay = std::chrono::milliseconds(cfg["read_delay_ms"].as<int>(0));
  if (cfg["stall_after"]) st.stall_after = cfg["stall_after"].as<std::uint64_t>(0);
  if (cfg["keep_upload"]) st.keep_upload = cfg["keep_upload"].as<bool>(true);
  if (cfg["drop_requests"]) st.drop_requests = cfg["drop_requests"].as<int>(0);
}

// Lives beside MounterSim in the device's extensions, so the flag lasts as long as the device and
// not just one connection.
struct Configured {
  std::once_flag once;
};

}  // namespace

TOBRIN_DEVSIM_SERVICE(image_mounter, std::string(mw::kServiceName),
                      {.tls = false, .factory = [](SimDevice&) {
                         return std::make_unique<FunctionHandler>([](ServiceSession& s) {
                           auto& st = s.device.extension<MounterSim>();
                           // Later connections skip configure and so keep what tests have changed
                           // since; connections arriving together wait until the first has
                           // finished it. Values a test sets before the first connection are
                           // overwritten where the scenario names the same key.
                           std::call_once(s.device.extension<Configured>().once, [&] { configure(s.device, st); });
                           serve_mounter(s.stream, st, s.ctx);
                         });
                       }});

}  // namespace tobrin::devsim::ddi
