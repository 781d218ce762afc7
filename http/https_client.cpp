/*
 * Runs HTTP exchanges one at a time on a reused libcurl handle and delivers the body to memory, a
 * file or a caller's sink. Each call holds mu_ while prepare() sets the handle up afresh and
 * perform() runs it with callbacks that fill a state struct on the caller's stack. A callback
 * stops a transfer by returning 0, which curl reports only as a write error, so the state struct
 * keeps the real reason and is consulted before the curl code. Redirects are curl's work, except
 * in stream() when the request has a redirect rule.
 */
#include "http/https_client.h"

#include "base/strings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tobrin::http {

const ErrorId kErrCertificate{"x509: certificate verification failed"};
const ErrorId kErrRedirectRefused{"redirect refused"};

namespace {

// Every Client constructor comes through here; call_once lets the first one initialise curl while
// constructors on other threads wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Covers connections that broke during an exchange. Time-outs, refused connections and failed name
// lookups are not marked temporary, though kind_of() gives them kinds of their own.
bool temporary_code(CURLcode c) {
  switch (c) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

ErrorKind kind_of(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::kTimeout;
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::kRefused;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return ErrorKind::kEndOfStream;
    case CURLE_PARTIAL_FILE:
      return ErrorKind::kUnexpectedEnd;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorKind::kNotFound;
    default:
      return ErrorKind::kIo;
  }
}

Error transport_error(const std::string& url, CURLcode c, const char* detail) {
  std::string text = std::string(curl_easy_strerror(c));
  if (detail != nullptr && detail[0] != '\0') text += " (" + std::string(detail) + ")";
  Error e(text, kind_of(c));
  // The certificate id goes on an inner layer, with curl's own text below it; the address and the
  // TransportError detail are added outside it for every failure.
  if (c == CURLE_PEER_FAILED_VERIFICATION || c == CURLE_SSL_CACERT_BADFILE || c == CURLE_SSL_ISSUER_ERROR) {
    e = Error::wrap(kErrCertificate.name, std::move(e)).with_id(kErrCertificate);
  }
  return Error::wrap("http: " + url, std::move(e)).with_detail(TransportError{static_cast<int>(c), temporary_code(c)});
}

struct HeaderState {
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last reply (after redirects)
};

// Called by curl once per header line. Each status line starts a new reply and clears the list, so
// after redirects or an interim 1xx reply only the last reply's headers remain.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* st = static_cast<HeaderState*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": the reason phrase after the code.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    // A status line without a second space has no reason phrase; reason is then empty and
    // status_text() gives the bare code.
    std::string_view reason = sp2 == std::string_view::npos ? std::string_view() : line.substr(sp2 + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
    st->reason = std::string(reason);
    st->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    st->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

struct MemorySink {
  Bytes* out;
  std::size_t cap;
  bool cut_long_body = false;
  bool over = false;
};

// Returning less than len makes curl abort with CURLE_WRITE_ERROR; over tells send() that the size
// cap was the cause.
std::size_t on_memory(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<MemorySink*>(user);
  std::size_t len = size * n;
  if (s->out->size() + len > s->cap) {
    s->over = true;
    if (s->cut_long_body) {
      // Fills the body to exactly the cap: with a cap of 10, 8 bytes held and a chunk of 5, room
      // is 2. A body that ends exactly at the cap never gets here.
      std::size_t room = s->cap - s->out->size();
      s->out->insert(s->out->end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + room);
    }
    return 0;
  }
  s->out->insert(s->out->end(), reinterpret_cast<std::uint8_t*>(data), reinterpret_cast<std::uint8_t*>(data) + len);
  return len;
}

// curl reports -1 when the reply gave no length, which becomes nullopt; an announced length of 0
// stays a real value.
std::optional<std::uint64_t> announced_length(CURL* easy) {
  curl_off_t len = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK || len < 0) return std::nullopt;
  return static_cast<std::uint64_t>(len);
}

long response_code(CURL* easy) {
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

// A temporary file beside the target, renamed over it once complete.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path target) : target_(std::move(target)) {}
  ~TempFile() { discard(); }
  Result<void> open() {
    static std::atomic<unsigned> counter{0};
    path_ = target_;
    // The process id and a process-wide counter keep simultaneous downloads of one target apart,
    // as in a.bin.part-4242-0. Staying in the target's directory keeps the later rename within one
    // file system.
    path_ += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail("create " + path_.string() + ": " + std::strerror(errno), ErrorKind::kIo);
    return {};
  }
  bool is_open() const { return fd_ >= 0; }
  Result<void> write(const char* data, std::size_t len) {
    while (len > 0) {
      // write() may take only part of the data, so the loop goes on from where it stopped, and a
      // signal interruption is simply retried. written_ counts only the bytes the system accepted.
      ssize_t w = ::write(fd_, data, len);
      if (w < 0) {
        if (errno == EINTR) continue;
        return fail("write " + path_.string() + ": " + std::strerror(errno), ErrorKind::kIo);
      }
      data += w;
      len -= static_cast<std::size_t>(w);
      written_ += static_cast<std::uint64_t>(w);
    }
    return {};
  }
  std::uint64_t written() const { return written_; }
  Result<void> commit() {
    if (::fdatasync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return fail("close " + path_.string() + ": " + std::strerror(errno), ErrorKind::kIo);
    }
    fd_ = -1;
    std::error_code ec;
    std::filesystem::rename(path_, target_, ec);
    if (ec) return fail("rename " + path_.string() + ": " + ec.message(), ErrorKind::kIo);
    // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
    // remove.
    path_.clear();
    return {};
  }
  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      path_.clear();
    }
  }

 private:
  std::filesystem::path target_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

// State shared by download() and on_file(). At most one of keep_existing, over and error explains
// a deliberate stop, and status and length mean nothing until decided is set.
struct FileSink {
  CURL* easy;
  const std::filesystem::path* target;
  std::uint64_t cap;
  TempFile file;
  bool decided = false;
  long status = 0;
  std::optional<std::uint64_t> length;
  bool keep_existing = false;
  bool over = false;
  std::optional<Error> error;
};

// Decides on the first body bytes (the headers are complete by then).
bool decide(FileSink& s) {
  // Set first, so that a refusal below is final: later calls of on_file() find no open file and
  // stop as well.
  s.decided = true;
  s.status = response_code(s.easy);
  s.length = announced_length(s.easy);
  if (s.status != 200) return false;
  // A missing or zero length cannot show that the existing file is the right one, so such replies
  // are always downloaded.
  if (s.length && *s.length > 0) {
    std::error_code ec;
    auto size = std::filesystem::file_size(*s.target, ec);
    // Only the size is compared, not the content. This comes before the cap check, so an existing
    // file of the announced size is kept even when it is larger than max_download.
    if (!ec && std::filesystem::is_regular_file(*s.target, ec) && size == *s.length) {
      s.keep_existing = true;
      return false;
    }
    if (*s.length > s.cap) {
      s.over = true;
      return false;
    }
  }
  if (auto r = s.file.open(); !r) {
    s.error = r.error();
    return false;
  }
  return true;
}

std::size_t on_file(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<FileSink*>(user);
  std::size_t len = size * n;
  if (!s->decided && !decide(*s)) return 0;
  if (!s->file.is_open()) return 0;
  // Needed besides the check in decide(), because a reply without an announced length shows its
  // size only as it arrives.
  if (s->file.written() + len > s->cap) {
    s->over = true;
    return 0;
  }
  if (auto r = s->file.write(data, len); !r) {
    s->error = r.error();
    return 0;
  }
  return len;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> redirect_target(CURL* easy) {
  char* next = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) return std::nullopt;
  return std::string(next);
}

// One instance serves one hop of stream(), so decided and redirected start afresh for every reply
// that stream() follows itself.
struct StreamState {
  CURL* easy;
  BodySink* sink;
  bool manual_redirects;
  bool has_location = false;  // of the reply now arriving
  bool decided = false;
  bool redirected = false;  // this reply is a redirect we follow: its body is dropped
  std::optional<Error> error;
};

// libcurl works out the redirect target only once the transfer is over, so
// the head tells whether a Location is coming.
std::size_t on_stream_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  std::string_view line(data, size * n);
  // An interim reply or an earlier hop may have had its own headers; a new status line makes the
  // flag speak for the newest reply only.
  if (line.starts_with("HTTP/")) s->has_location = false;
  if (line.size() > 9 && iequals(line.substr(0, 9), "location:")) s->has_location = true;
  return size * n;
}

// Runs once the reply's head is complete.
Result<void> begin_stream(StreamState& s) {
  s.decided = true;
  long status = response_code(s.easy);
  // A redirect status without a Location header cannot be followed, so it goes to the sink as an
  // ordinary reply.
  if (s.manual_redirects && is_redirect(status) && s.has_location) {
    s.redirected = true;
    return {};
  }
  return s.sink->begin(status, announced_length(s.easy));
}

std::size_t on_stream(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<StreamState*>(user);
  std::size_t len = size * n;
  if (!s->decided) {
    if (auto r = begin_stream(*s); !r) {
      s->error = r.error();
      return 0;
    }
  }
  // Claiming the bytes as consumed lets the transfer end normally, where returning 0 would abort
  // it and cost the connection.
  if (s->redirected) return len;
  if (auto r = s->sink->write(ByteView(reinterpret_cast<const std::uint8_t*>(data), len)); !r) {
    s->error = r.error();
    return 0;
  }
  return len;
}

constexpr long kMaxRedirects = 10;
constexpr long kStreamBuffer = 256 * 1024;

// Runs a prepared transfer into the given callbacks and frees its header list,
// which curl reads until the transfer ends.
CURLcode perform(CURL* easy, curl_slist* headers, curl_write_callback on_head, void* head, curl_write_callback on_body,
                 void* body) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_head);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, head);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, body);
  CURLcode c = curl_easy_perform(easy);
  // The handle still points at this freed list and at the caller's callback state, so it must pass
  // through prepare() before it runs again.
  curl_slist_free_all(headers);
  return c;
}

}  // namespace

std::string status_text(long status, const std::string& reason) {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

struct Client::Handle {
  CURL* easy = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  Handle() { easy = curl_easy_init(); }
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

Client::Client(ClientOptions options) : options_(std::move(options)) { global_init(); }
Client::~Client() = default;

Result<Client::Handle*> Client::transfer_handle() {
  // Created lazily, which also lets close_idle_connections() discard the handle and leave the next
  // request to make a new one.
  if (!handle_) handle_ = std::make_unique<Handle>();
  if (handle_->easy == nullptr) return fail("http: cannot make a transfer handle");
  return handle_.get();
}

void Client::close_idle_connections() {
  // Waits for a running request, since each request holds mu_ to its end. Destroying the handle is
  // what closes its cached connections.
  std::lock_guard lock(mu_);
  handle_.reset();
}

// Turns a request into curl options. headers_out is really a curl_slist**, passed as void* so that
// the header needs no curl types. On success the caller owns the list and hands it to perform(),
// which frees it; on failure nothing has been allocated.
Result<void> Client::prepare(Handle& h, const Request& request, void* headers_out) {
  CURL* e = h.easy;
  // Clears the options of the previous request but keeps the live connections, which is the point
  // of reusing the handle. Everything has to be set again after it, the error buffer included.
  curl_easy_reset(e);
  h.errbuf[0] = '\0';
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.errbuf);
  // Keeps curl from using signals for its time-outs, which would be unsound in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) != CURLE_OK)
    return fail("http: bad address " + request.url, ErrorKind::kMalformed);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure request is never redirected to plain HTTP.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, request.url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_pem.empty()) {
    // curl takes its own copy, so the local blob may go out of scope before the transfer.
    curl_blob blob{const_cast<char*>(options_.ca_pem.data()), options_.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  } else if (!options_.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
  }
  // An empty proxy string turns proxies off, including those named in environment variables;
  // leaving the option unset would let curl read them.
  if (!options_.proxy_from_environment) curl_easy_setopt(e, CURLOPT_PROXY, "");
  // The default asks for HTTP/2 over TLS only; plain http requests stay on HTTP/1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   options_.version == HttpVersion::kHttp11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_2TLS);
  if (options_.tls12_minimum) curl_easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else {
    // This changes only the method word; the body fields set next are what make curl send a body.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method != "GET") {
    // curl keeps this pointer without copying, so request.body must stay alive and unchanged until
    // perform() returns. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(request.body.data()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_slist* list = nullptr;
  list = curl_slist_append(list, "Expect:");  // send the body at once, no 100-continue round
  // curl_slist_append copies its text, so the temporary string may die at once.
  for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  if (request.close_connection) {
    list = curl_slist_append(list, "Connection: close");
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  *static_cast<curl_slist**>(headers_out) = list;
  return {};
}

Result<Response> Client::send(const Request& request) {
  std::lock_guard lock(mu_);
  Handle& h = *TRY(transfer_handle());
  curl_slist* headers = nullptr;
  TRY(prepare(h, request, &headers));
  Response resp;
  HeaderState hs;
  MemorySink sink{&resp.body, options_.max_body, options_.long_body == ClientOptions::LongBody::kCut};
  CURLcode c = perform(h.easy, headers, on_header, &hs, on_memory, &sink);
  // Tested before the curl code, which would only say that a write callback failed.
  if (sink.over && !sink.cut_long_body)
    return fail("http: " + request.url + ": reply larger than " + std::to_string(options_.max_body) + " bytes",
                ErrorKind::kMalformed);
  // A cut body ends the transfer through the write callback; that is no failure.
  if (c != CURLE_OK && !(sink.over && c == CURLE_WRITE_ERROR)) return fail(transport_error(request.url, c, h.errbuf));
  // The handle still describes the finished transfer here; the next prepare() would reset it.
  resp.status = response_code(h.easy);
  resp.status_text = status_text(resp.status, hs.reason);
  resp.content_length = announced_length(h.easy);
  resp.headers = std::move(hs.headers);
  return resp;
}

Result<DownloadOutcome> Client::download(const Request& request, const std::filesystem::path& target) {
  std::lock_guard lock(mu_);
  Handle& h = *TRY(transfer_handle());
  curl_slist* headers = nullptr;
  TRY(prepare(h, request, &headers));
  HeaderState hs;
  // The TempFile inside sink removes its file on destruction, so every early return below leaves
  // the target untouched.
  FileSink sink{h.easy, &target, options_.max_download, TempFile(target)};
  CURLcode c = perform(h.easy, headers, on_header, &hs, on_file, &sink);
  // An empty body never reaches the write callback.
  if (!sink.decided && c == CURLE_OK) decide(sink);
  // Goes before the checks of the curl code, because decide() aborts on such a status and the
  // abort would otherwise look like a transport failure.
  if (sink.decided && sink.status != 200)
    return fail("http: " + request.url + ": " + status_text(sink.status, hs.reason),
                sink.status == 404 ? ErrorKind::kNotFound : ErrorKind::kGeneric);
  if (sink.keep_existing) return DownloadOutcome::kKeptExisting;
  if (sink.error) return fail(*sink.error);
  if (sink.over)
    return fail("http: " + request.url + ": body larger than " + std::to_string(options_.max_download) + " bytes",
                ErrorKind::kMalformed);
  // A transfer curl calls complete is still compared with the announced length. Both cases are
  // reported as CURLE_PARTIAL_FILE, which temporary_code() marks as worth another try.
  if (c == CURLE_PARTIAL_FILE || (c == CURLE_OK && sink.length && sink.file.written() != *sink.length)) {
    return fail_wrap("http: " + request.url + ": wrote " + std::to_string(sink.file.written()) + " of " +
                         std::to_string(sink.length.value_or(0)) + " announced bytes",
                     transport_error(request.url, CURLE_PARTIAL_FILE, h.errbuf));
  }
  if (c != CURLE_OK) return fail(transport_error(request.url, c, h.errbuf));
  TRY(sink.file.commit());
  return DownloadOutcome::kWritten;
}

Result<long> Client::stream(const Request& request, BodySink& sink) {
  std::lock_guard lock(mu_);
  Handle& h = *TRY(transfer_handle());
  // With a redirect rule each hop is a transfer of its own, so the rule sees every address before
  // a connection to it is made. Without one, curl follows redirects and the loop body runs once.
  const bool manual = static_cast<bool>(request.redirect_allowed);
  const auto deadline = std::chrono::steady_clock::now() + options_.total_timeout;
  // A copy, because following a redirect rewrites the address and sometimes the method and body;
  // request.url stays available for messages.
  Request hop = request;
  for (long redirects = 0;; ++redirects) {
    curl_slist* headers = nullptr;
    TRY(prepare(h, hop, &headers));
    // One limit for the whole exchange, however many hops it takes.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Replaces the full limit set by prepare(): with 60 s in total and 20 s used, the next hop
    // gets 40000 ms. The floor of 1 matters because curl takes 0 as no limit at all.
    curl_easy_setopt(h.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, left.count())));
    if (manual) curl_easy_setopt(h.easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.easy, CURLOPT_BUFFERSIZE, kStreamBuffer);
    StreamState st{h.easy, &sink, manual};
    CURLcode c = perform(h.easy, headers, on_stream_header, &st, on_stream, &st);
    // The sink's own error wins over the write error curl reports because of it.
    if (st.error) return fail(*st.error);
    if (c != CURLE_OK) return fail(transport_error(hop.url, c, h.errbuf));
    // An empty body never reaches the write callback.
    if (!st.decided) TRY(begin_stream(st));
    long status = response_code(h.easy);
    if (!st.redirected) return status;
    // Copied out of curl's memory here, since the next prepare() resets the handle that owns it.
    auto target = redirect_target(h.easy);
    if (!target) return fail("http: " + hop.url + ": redirect without a usable address");
    std::string next = std::move(*target);
    if (!request.redirect_allowed(next))
      return fail(Error::wrap("http: " + hop.url + ": redirect to " + next,
                              Error(kErrRedirectRefused)).with_id(kErrRedirectRefused));
    // redirects is 0 at the first redirect, so the tenth redirect reply ends the call here, after
    // ten requests.
    if (redirects + 1 >= kMaxRedirects) return fail("http: " + request.url + ": too many redirects");
    hop.url = std::move(next);
    // Only 303 turns the next hop into a GET without a body; the other followed statuses repeat
    // the method and body as they were.
    if (status == 303) {
      hop.method = "GET";
      hop.body.clear();
    }
  }
}

std::string query_escape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps c >> 4 within 0 to 15 and gives isalnum a valid argument for bytes above
  // 127. A slash, 0x2F, becomes %2F, and a two-byte UTF-8 letter becomes two escapes.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace tobrin::http
