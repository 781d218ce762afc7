#include "device/services/plist_exchange.h"

namespace tobrin::device::services {

PlistExchange::PlistExchange(ServiceLink& link, const Context& ctx, std::string service)
    : link_(link), ctx_(ctx), service_(std::move(service)), scope_(link, ctx) {}

PlistExchange::~PlistExchange() {
  if (sent_ && !finished_) link_.mark_broken();
}

Result<void> PlistExchange::send(const plist::Value& request) {
  TRY(link_.usable());
  TRY(ctx_.check());
  sent_ = true;
  auto r = plist::MessageCodec().encode(link_.stream(), request);
  if (!r) return fail(scope_.translate(Error::wrap(service_ + ": send request", std::move(r).error())));
  return {};
}

Result<Bytes> PlistExchange::read_frame() {
  TRY(ctx_.check());
  auto body = plist::MessageCodec().decode(link_.stream());
  if (!body) {
    Error e = scope_.translate(std::move(body).error());
    if (e.is_cancelled() || (e.is_timeout() && ctx_.expired())) return fail(std::move(e));
    return fail_wrap(service_ + ": read reply", std::move(e));
  }
  return body;
}

Result<plist::Dictionary> PlistExchange::receive() {
  Bytes body = TRY(read_frame());
  return TRY_WRAP(plist::decode_plist_map(body), service_ + ": decode reply");
}

Result<plist::Dictionary> request_reply(ServiceLink& link, const Context& ctx, std::string service,
                                        const plist::Value& request) {
  PlistExchange ex(link, ctx, std::move(service));
  TRY(ex.send(request));
  plist::Dictionary reply = TRY(ex.receive());
  ex.finish();
  return reply;
}

plist::Value dict(std::initializer_list<std::pair<std::string_view, plist::Value>> entries) {
  plist::Dictionary d;
  for (const auto& [k, v] : entries) d.add(std::string(k), v);
  return plist::Value(std::move(d));
}

plist::Value string_array(const std::vector<std::string>& items) {
  plist::Array a;
  for (const auto& s : items) a.items.push_back(plist::make_string(s));
  return plist::Value(std::move(a));
}

namespace {
void describe_value(const plist::Value& v, std::string& out, int depth) {
  if (const auto* s = v.get_if<plist::String>()) {
    out += '"' + s->value + '"';
  } else if (const auto* i = v.get_if<plist::Integer>()) {
    out += i->is_signed ? std::to_string(i->as_signed()) : std::to_string(i->value);
  } else if (const auto* b = v.get_if<plist::Boolean>()) {
    out += b->value ? "true" : "false";
  } else if (const auto* d = v.get_if<plist::Dictionary>()) {
    if (depth > 3) {
      out += "{...}";
      return;
    }
    out += '{';
    for (std::size_t k = 0; k < d->size(); ++k) {
      if (k > 0) out += ", ";
      out += d->entries[k].key.str() + ": ";
      describe_value(d->entries[k].value, out, depth + 1);
    }
    out += '}';
  } else if (const auto* a = v.get_if<plist::Array>()) {
    out += "[" + std::to_string(a->items.size()) + " items]";
  } else if (const auto* data = v.get_if<plist::Data>()) {
    out += "<" + std::to_string(data->value.size()) + " bytes>";
  } else {
    out += std::string(v.type_name());
  }
}
}  // namespace

std::string describe(const plist::Dictionary& d) {
  std::string out;
  describe_value(plist::Value(d), out, 0);
  return out;
}

}  // namespace tobrin::device::services
