// The personalisation ticket from the signing server: the request built from
// the chosen identity and the device's identifiers, posted over HTTPS with up
// to three tries on transient failures, and the ticket taken from the reply.
//
// Blocking: a call blocks its caller for the whole exchange, at most two
// series (the second only after a certificate error, through a client of its
// own) of three tries, each bounded by its client's 60-second limit, with
// waits of 300 ms and 600 ms between tries. No state outlives a call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/https_client.h"
#include "base/result.h"
#include "device/ddi/build_manifest.h"

namespace tobrin::device::ddi {

namespace tss {
inline constexpr std::string_view kUrl = "https://gs.apple.com/TSS/controller?action=2";
inline constexpr std::string_view kHeaderName = "Content-Type";
inline constexpr std::string_view kHeaderValue = "text/xml; charset=\"utf-8\"";
inline constexpr std::string_view kStatusKey = "STATUS=";
inline constexpr std::string_view kMessageKey = "MESSAGE=";
inline constexpr std::string_view kPayloadMarker = "REQUEST_STRING=";
inline constexpr std::string_view kTicketKey = "ApImg4Ticket";
}  // namespace tss

extern const ErrorId kErrMissingTicket;

struct TSSResponse {
  std::int64_t status = 0;
  std::string message;
  std::string payload;
};

// Splits a reply body; fails only when a status value does not read as a
// decimal signed 64-bit number.
Result<TSSResponse> parse_tss_response(std::string_view body);
bool is_transient_tss_error(const Error& e);
bool is_certificate_error(const Error& e);

// The request body: an XML property list (no indentation, version "1.0").
Result<Bytes> build_tss_request(const BuildIdentity& identity, const PersonalizationIdentifiers& ids,
                                const Bytes& nonce, std::uint64_t ecid);

using RetryWait = std::function<void(int attempt)>;
// attempt × 300 ms.
void wait_before_retry(int attempt);

// One try: POST, status 200, split, server status 0, the ticket as data.
Result<Bytes> post_tss_request(http::Client& client, const std::string& url, const Bytes& body);
Result<Bytes> send_tss_request_retrying(http::Client& client, const std::string& url, const Bytes& body,
                                        const RetryWait& wait);

struct TSSClient {
  std::shared_ptr<http::Client> http;  // the first series' client
  std::string url = std::string(tss::kUrl);
  // Options of the second client (after a certificate error); tests set the
  // trust roots here. Its own transport, no proxy, HTTP/1.1, TLS 1.2 or later
  // are always applied on top.
  http::ClientOptions second_options{};
  RetryWait wait = wait_before_retry;

  // A client with the 60-second limit and the system's roots.
  static TSSClient with_default_client();

  Result<Bytes> request_personalization_ticket(const BuildIdentity& identity, const PersonalizationIdentifiers& ids,
                                               const Bytes& nonce, std::uint64_t ecid) const;
};

}  // namespace tobrin::device::ddi
