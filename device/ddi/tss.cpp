#include "device/ddi/tss.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <thread>

#include "base/strings.h"
#include "plist/plist.h"

namespace tobrin::device::ddi {

const ErrorId kErrMissingTicket{"signing server: reply holds no ticket"};

namespace {

// Sought in the lower-cased full text of a failed try.
constexpr std::array<std::string_view, 7> kTransientFragments = {
    "connection reset", "broken pipe", "timed out", "timeout", "eof", "temporarily unavailable", "status 503"};

// Rows of the request, by the signing server's own words.
constexpr std::string_view kApImg4Ticket = "@ApImg4Ticket";
constexpr std::string_view kBBTicket = "@BBTicket";
constexpr std::string_view kHostPlatformInfo = "@HostPlatformInfo";
constexpr std::string_view kVersionInfo = "@VersionInfo";
constexpr std::string_view kVersionInfoValue = "libauthinstall-973.0.1";
constexpr std::string_view kApBoardID = "ApBoardID";
constexpr std::string_view kApChipID = "ApChipID";
constexpr std::string_view kApECID = "ApECID";
constexpr std::string_view kApNonce = "ApNonce";
constexpr std::string_view kApProductionMode = "ApProductionMode";
constexpr std::string_view kApSecurityDomain = "ApSecurityDomain";
constexpr std::string_view kApSecurityMode = "ApSecurityMode";
constexpr std::string_view kLoadableTrustCache = "LoadableTrustCache";
constexpr std::string_view kPersonalizedDMG = "PersonalizedDMG";
constexpr std::string_view kSepNonce = "SepNonce";
constexpr std::string_view kUidMode = "UID_MODE";
constexpr std::string_view kImageName = "DeveloperDiskImage";

plist::Value manifest_entry(const ManifestEntry& e, bool with_name) {
  plist::Dictionary d;
  d.add("Digest", plist::make_data(e.digest));
  d.add("EPRO", plist::make_bool(true));
  d.add("ESEC", plist::make_bool(true));
  if (with_name) d.add("Name", plist::make_string(std::string(kImageName)));
  d.add("Trusted", plist::make_bool(true));
  return plist::Value(std::move(d));
}

// The value after a key at `k` (value starting at s), by the reply's end rule.
std::string cut_value(std::string_view body, std::size_t k, std::size_t s, std::size_t m) {
  std::size_t end = body.size();
  std::size_t a = body.find('&', s);
  if (a != std::string_view::npos) end = a;
  if (m != std::string_view::npos && m > k) {
    std::size_t b = m == 0 || m - 1 < s ? s : m - 1;
    end = std::min(end, b);
  }
  return std::string(body.substr(s, end - s));
}

}  // namespace

Result<TSSResponse> parse_tss_response(std::string_view body) {
  TSSResponse r;
  std::size_t m = body.find(tss::kPayloadMarker);
  if (std::size_t k = body.find(tss::kStatusKey); k != std::string_view::npos) {
    std::string v = cut_value(body, k, k + tss::kStatusKey.size(), m);
    std::string_view digits = v;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || v == "+-" || ec != std::errc() || p != digits.data() + digits.size() ||
        (v.size() > 1 && v[0] == '+' && v[1] == '-'))
      return fail_wrap("signing server: status value \"" + v + "\" is no number",
                       Error(ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax",
                             ErrorKind::kMalformed));
    r.status = n;
  }
  if (std::size_t k = body.find(tss::kMessageKey); k != std::string_view::npos)
    r.message = cut_value(body, k, k + tss::kMessageKey.size(), m);
  if (m != std::string_view::npos) r.payload = std::string(body.substr(m + tss::kPayloadMarker.size()));
  return r;
}

bool is_transient_tss_error(const Error& e) {
  if (e.has_kind(ErrorKind::kEndOfStream) || e.has_kind(ErrorKind::kUnexpectedEnd)) return true;
  if (e.is_timeout()) return true;
  if (const auto* t = e.find<http::TransportError>(); t != nullptr && t->temporary) return true;
  std::string text = ascii_lower(e.text());
  return std::any_of(kTransientFragments.begin(), kTransientFragments.end(),
                     [&](std::string_view f) { return text.find(f) != std::string::npos; });
}

bool is_certificate_error(const Error& e) {
  return e.is(http::kErrCertificate) || e.text().find("x509:") != std::string::npos;
}

Result<Bytes> build_tss_request(const BuildIdentity& identity, const PersonalizationIdentifiers& ids,
                                const Bytes& nonce, std::uint64_t ecid) {
  std::map<std::string, plist::Value, std::less<>> rows;
  rows[std::string(kApImg4Ticket)] = plist::make_bool(true);
  rows[std::string(kBBTicket)] = plist::make_bool(true);
  rows[std::string(kHostPlatformInfo)] = plist::make_string("mac");
  rows[std::string(kVersionInfo)] = plist::make_string(std::string(kVersionInfoValue));
  rows[std::string(kApBoardID)] = plist::make_int(static_cast<std::int64_t>(ids.board_id));
  rows[std::string(kApChipID)] = plist::make_int(static_cast<std::int64_t>(ids.chip_id));
  rows[std::string(kApECID)] = plist::make_uint(ecid);
  rows[std::string(kApNonce)] = plist::make_data(nonce);
  rows[std::string(kApProductionMode)] = plist::make_bool(true);
  rows[std::string(kApSecurityDomain)] = plist::make_int(static_cast<std::int64_t>(ids.auxiliary_id));
  rows[std::string(kApSecurityMode)] = plist::make_bool(true);
  rows[std::string(kLoadableTrustCache)] = manifest_entry(identity.manifest.loadable_trust_cache, false);
  rows[std::string(kPersonalizedDMG)] = manifest_entry(identity.manifest.personalized_dmg, true);
  rows[std::string(kSepNonce)] = plist::make_data(Bytes(20, 0));
  rows[std::string(kUidMode)] = plist::make_bool(false);
  for (std::size_t i = 0; i < ids.extra_entries.size(); ++i)
    rows[ids.extra_entries.entries[i].key] = ids.extra_entries.entries[i].value;
  plist::Dictionary d;
  for (auto& [k, v] : rows) d.add(k, std::move(v));
  plist::EncodeOptions o{.format = plist::Format::kXml, .indent = "", .xml_version = "1.0",
                         .xml_style = plist::XmlStyle::kIndent};
  return TRY_WRAP(plist::encode(plist::Value(std::move(d)), o), "signing server: encode request");
}

void wait_before_retry(int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(300) * attempt); }

Result<Bytes> post_tss_request(http::Client& client, const std::string& url, const Bytes& body) {
  http::Request req{.method = "POST",
                    .url = url,
                    .headers = {{std::string(tss::kHeaderName), std::string(tss::kHeaderValue)}},
                    .body = body,
                    .close_connection = true};
  auto resp = client.send(req);
  if (!resp) return fail_wrap("signing server: send request", std::move(resp).error());
  if (resp->status != 200) return fail("signing server: unexpected status " + std::to_string(resp->status));
  std::string_view text(reinterpret_cast<const char*>(resp->body.data()), resp->body.size());
  auto parsed = parse_tss_response(text);
  if (!parsed) return fail_wrap("signing server: read reply", std::move(parsed).error());
  if (parsed->status != 0)
    return fail("signing server: status " + std::to_string(parsed->status) + ": " + parsed->message);
  ByteView payload(reinterpret_cast<const std::uint8_t*>(parsed->payload.data()), parsed->payload.size());
  auto dict = plist::decode_plist_map(payload);
  if (!dict) return fail_wrap("signing server: decode reply payload", std::move(dict).error());
  const plist::Value* ticket = dict->find(tss::kTicketKey);
  const auto* data = ticket == nullptr ? nullptr : ticket->get_if<plist::Data>();
  if (data == nullptr) return fail(Error(kErrMissingTicket));
  return data->value;
}

Result<Bytes> send_tss_request_retrying(http::Client& client, const std::string& url, const Bytes& body,
                                        const RetryWait& wait) {
  constexpr int kAttempts = 3;
  std::optional<Error> last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    auto ticket = post_tss_request(client, url, body);
    if (ticket) return ticket;
    last = std::move(ticket).error();
    if (!is_transient_tss_error(*last)) return fail(std::move(*last));
    if (attempt == kAttempts) break;
    client.close_idle_connections();
    wait(attempt);
  }
  return fail_wrap("signing server: no ticket after 3 attempts", std::move(*last));
}

TSSClient TSSClient::with_default_client() {
  TSSClient c;
  c.http = std::make_shared<http::Client>(http::ClientOptions{.total_timeout = std::chrono::seconds(60)});
  return c;
}

Result<Bytes> TSSClient::request_personalization_ticket(const BuildIdentity& identity,
                                                        const PersonalizationIdentifiers& ids, const Bytes& nonce,
                                                        std::uint64_t ecid) const {
  Bytes body = TRY(build_tss_request(identity, ids, nonce, ecid));
  if (!http) return fail("signing server: no HTTP client");
  auto first = send_tss_request_retrying(*http, url, body, wait);
  if (first) return first;
  if (!is_certificate_error(first.error())) return first;
  http::ClientOptions o = second_options;
  o.total_timeout = std::chrono::seconds(60);
  o.proxy_from_environment = false;
  o.version = http::HttpVersion::kHttp11;
  o.tls12_minimum = true;
  http::Client second(o);
  auto again = send_tss_request_retrying(second, url, body, wait);
  if (again) return again;
  return fail_wrap("signing server: " + first.error().text() + "; second client", std::move(again).error());
}

}  // namespace tobrin::device::ddi
