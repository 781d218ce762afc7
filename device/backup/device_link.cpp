#include "device/backup/device_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "plist/plist.h"

namespace tobrin::device::backup {

namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

const std::string* string_at(const Array& a, std::size_t i) {
  if (i >= a.items.size()) return nullptr;
  const auto* s = a.items[i].get_if<plist::String>();
  return s == nullptr ? nullptr : &s->value;
}

bool is_password_key(std::string_view k) { return k == w::kPassword || k == w::kOldPassword || k == w::kNewPassword; }

Value summarize_value(const Value& v) {
  if (const auto* s = v.get_if<plist::String>()) {
    if (s->value.size() <= 200) return v;
    return plist::make_string(s->value.substr(0, 200) + "...(" + std::to_string(s->value.size()) + " bytes)");
  }
  if (const auto* d = v.get_if<plist::Data>()) return plist::make_string("<data " + std::to_string(d->value.size()) + " bytes>");
  if (const auto* a = v.get_if<Array>()) {
    if (a->items.size() <= 8) return v;
    std::string t = "<list of " + std::to_string(a->items.size()) + ":";
    for (std::size_t i = 0; i < 8; ++i) {
      t += ' ';
      t += describe_value(a->items[i]);
    }
    return plist::make_string(t + " ...>");
  }
  if (const auto* d = v.get_if<Dictionary>()) {
    Dictionary out;
    for (std::size_t i = 0; i < d->size(); ++i)
      out.add(d->entries[i].key, is_password_key(d->entries[i].key) ? plist::make_string("<hidden>") : summarize_value(d->entries[i].value));
    return out;
  }
  return v;
}

}  // namespace

DeviceLinkConn::DeviceLinkConn(std::unique_ptr<Stream> conn, std::filesystem::path root, std::string udid)
    : conn_(std::move(conn)), reader_(*conn_, kLinkReaderSize), tree_(std::move(root)), udid_(std::move(udid)) {
  handlers_ = {
      {std::string(w::kCreateDirectory), &DeviceLinkConn::handle_create_directory},
      {std::string(w::kUploadFiles), &DeviceLinkConn::handle_receive_files},
      {std::string(w::kGetFreeDiskSpace), &DeviceLinkConn::handle_free_disk_space},
      {std::string(w::kMoveItems), &DeviceLinkConn::handle_move_items},
      {std::string(w::kMoveFiles), &DeviceLinkConn::handle_move_items},
      {std::string(w::kRemoveItems), &DeviceLinkConn::handle_remove_items},
      {std::string(w::kRemoveFiles), &DeviceLinkConn::handle_remove_items},
      {std::string(w::kDownloadFiles), &DeviceLinkConn::handle_send_files},
      {std::string(w::kContentsOfDirectory), &DeviceLinkConn::handle_contents_of_directory},
      {std::string(w::kCopyItem), &DeviceLinkConn::handle_copy_item},
      {std::string(w::kPurgeDiskSpace), &DeviceLinkConn::handle_unsupported},
  };
}

Result<std::unique_ptr<DeviceLinkConn>> DeviceLinkConn::open(const Context& ctx, const Device& device,
                                                             std::filesystem::path root) {
  auto conn = device.dial(ctx, std::string(w::kServiceName));
  if (!conn) return fail_wrap("device link: open backup service", std::move(conn).error());
  return std::make_unique<DeviceLinkConn>(std::move(*conn), std::move(root), device.udid);
}

void DeviceLinkConn::close_conn() { conn_->close(); }

Result<plist::Value> DeviceLinkConn::receive() {
  Bytes body = TRY(codec_.decode(reader_));
  auto v = plist::decode_plist(body);
  if (!v) return fail_wrap("device link: undecodable message", std::move(v).error());
  return std::move(*v);
}

Result<void> DeviceLinkConn::write_raw(ByteView bytes) { return conn_->write(bytes); }

Result<void> DeviceLinkConn::version_exchange() {
  TRY_WRAP(receive(), "device link: version exchange: read the device's versions");
  Array reply{{plist::make_string(std::string(w::kVersionExchange)), plist::make_string(std::string(w::kVersionsOk)),
               plist::make_real(w::kSupportedLinkVersions.back())}};
  TRY_WRAP(codec_.encode(*conn_, Value(std::move(reply))), "device link: version exchange: send the version reply");
  Value ready = TRY_WRAP(receive(), "device link: version exchange: read the ready message");
  const auto* a = ready.get_if<Array>();
  const std::string* name = a == nullptr ? nullptr : string_at(*a, 0);
  if (name == nullptr || *name != w::kDeviceReady)
    return fail("device link: version exchange: device not ready: " + describe_value(ready), ErrorKind::kMalformed);
  return {};
}

Result<void> DeviceLinkConn::send_process_message(Dictionary payload) {
  Array m{{plist::make_string(std::string(w::kProcessMessage)), Value(std::move(payload))}};
  return codec_.encode(*conn_, Value(std::move(m)));
}

Result<void> DeviceLinkConn::send_status_response(std::uint64_t code, std::string_view text,
                                                  std::optional<Value> payload) {
  Array m{{plist::make_string(std::string(w::kStatusResponse)), plist::make_uint(code),
           plist::make_string(std::string(text.empty() ? w::kEmptyParameterString : text)),
           payload ? std::move(*payload) : Value(Array{})}};
  return codec_.encode(*conn_, Value(std::move(m)));
}

Result<std::optional<Value>> DeviceLinkConn::run_loop(const BackupProgressFunc& progress) {
  std::uint64_t handled = 0;
  for (;;) {
    auto received = receive();
    if (!received) {
      if (backup_debug_log_on())
        backup_debug_logf("loop ended after " + std::to_string(handled) + " messages: " + received.error().text());
      // Named as the link's, so a conversation cut off reads as a lost device.
      return fail_wrap("device link: receive", std::move(received).error());
    }
    const auto* message = received->get_if<Array>();
    if (message == nullptr || message->items.empty()) continue;
    const std::string* name_p = string_at(*message, 0);
    std::string name = name_p == nullptr ? std::string() : *name_p;
    if (backup_debug_log_on())
      backup_debug_logf("message " + name + " (" + std::to_string(message->items.size()) +
                        " elements): " + describe_value(Value(summarize_link_message(*message))));
    if (progress) {
      for (auto p : w::kProgressRequests) {
        if (name != p) continue;
        if (auto pct = progress_from_message(name, *message)) progress(*pct);
        break;
      }
    }
    ++handled;
    if (name == w::kProcessMessage) return handle_final(*message, handled);
    auto it = handlers_.find(name);
    if (it != handlers_.end()) {
      TRY((this->*(it->second))(*message));
      continue;
    }
    // A request we do not know is declined, not claimed as done.
    TRY(send_status_response(w::kStatusNotSupported, w::kOperationNotSupported, Value(Array{})));
  }
}

Result<std::optional<Value>> DeviceLinkConn::handle_final(const Array& message, std::uint64_t handled) {
  const auto* dict = message.items.size() > 1 ? message.items[1].get_if<Dictionary>() : nullptr;
  if (dict == nullptr) return fail("device link: final message holds no dictionary", ErrorKind::kMalformed);
  std::int64_t code = integer_code(dict->find(w::kErrorCode)).value_or(0);
  if (backup_debug_log_on())
    backup_debug_logf("final code " + std::to_string(code) + " after " + std::to_string(handled) + " messages");
  std::optional<Value> content;
  if (const Value* c = dict->find(w::kContent)) content = *c;
  if (code == 0) return content;
  std::string description;
  if (const auto* d = dict->find(w::kErrorDescription); d != nullptr && d->is<plist::String>())
    description = d->as<plist::String>().value;
  if (code == w::kPartialBackupDone && !upload_filter_.empty()) return content;
  return fail("device link: device error MBErrorDomain_" + std::to_string(code) + ": " + description);
}

std::optional<std::int64_t> integer_code(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* i = v->get_if<plist::Integer>();
  if (i == nullptr) return std::nullopt;
  return i->as_signed();
}

std::optional<double> progress_from_message(std::string_view name, const Array& message) {
  auto usable = [](const Value& v) -> std::optional<double> {
    const auto* r = v.get_if<plist::Real>();
    if (r == nullptr || !(r->value > 0 && r->value <= 100)) return std::nullopt;
    return r->value;
  };
  std::size_t index = name == w::kProgressAtIndex2 ? 2 : 3;
  if (index < message.items.size())
    if (auto p = usable(message.items[index])) return p;
  for (std::size_t i = 1; i < message.items.size(); ++i)
    if (auto p = usable(message.items[i])) return p;
  return std::nullopt;
}

Array summarize_link_message(const Array& message) {
  Array out;
  out.items.reserve(message.items.size());
  for (const auto& v : message.items) out.items.push_back(summarize_value(v));
  return out;
}

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString: return "\"" + v.as<plist::String>().value + "\"";
    case Value::Kind::kInteger: {
      const auto& i = v.as<plist::Integer>();
      return i.is_signed ? std::to_string(i.as_signed()) : std::to_string(i.value);
    }
    case Value::Kind::kReal: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", v.as<plist::Real>().value);
      return buf;
    }
    case Value::Kind::kBoolean: return v.as<plist::Boolean>().value ? "true" : "false";
    case Value::Kind::kData: return "<data " + std::to_string(v.as<plist::Data>().value.size()) + " bytes>";
    case Value::Kind::kArray: {
      std::string t = "[";
      const auto& a = v.as<Array>();
      for (std::size_t i = 0; i < a.items.size(); ++i) t += (i ? ", " : "") + describe_value(a.items[i]);
      return t + "]";
    }
    case Value::Kind::kDictionary: {
      std::string t = "{";
      const auto& d = v.as<Dictionary>();
      for (std::size_t i = 0; i < d.size(); ++i)
        t += (i ? ", " : "") + d.entries[i].key.str() + ": " +
             (is_password_key(d.entries[i].key) ? std::string("<hidden>") : describe_value(d.entries[i].value));
      return t + "}";
    }
    default: return std::string("<") + std::string(v.type_name()) + ">";
  }
}

bool upload_filter_accepts(const std::vector<std::string>& filter, std::string_view device_name,
                           std::string_view host_name) {
  if (filter.empty()) return true;
  std::size_t slash = host_name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? host_name : host_name.substr(slash + 1);
  for (auto n : w::kAlwaysAcceptedNames)
    if (base == n) return true;
  for (const auto& f : filter)
    if (!f.empty() && device_name.find(f) != std::string_view::npos) return true;
  return false;
}

Bytes build_error_chunk(std::string_view text) {
  // The length word, the kind byte and the text, written into a chunk sized for them.
  Bytes out(4 + 1 + text.size());
  store_be(out.data(), text.size() + 1, 4);
  out[4] = w::kChunkLocalError;
  std::copy(text.begin(), text.end(), out.begin() + 5);
  return out;
}

}  // namespace tobrin::device::backup
