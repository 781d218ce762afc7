#include "server/updater.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include "http/https_client.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "core/events.h"
#include "core/ui_context.h"
#include "server/versions.h"
#include "server/words.h"

namespace tobrin::server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kAttempts = 3;
constexpr auto kLongAttempt = 15s;
constexpr auto kRetryStep = 2s;
constexpr auto kQuitDelay = 600ms;
constexpr int kCleanupTries = 5;
constexpr auto kCleanupPause = 2s;

std::unexpected<Error> download_error(const std::string& what) {
  return fail(std::string(words::kErrDownload) + ": " + what);
}

Result<fs::path> make_temp_folder(const fs::path& root, std::string_view pattern) {
  std::string tmpl = (root / std::string(pattern)).string();
  TRY(sys_call("create " + tmpl, [&] { return ::mkdtemp(tmpl.data()) == nullptr ? -1 : 0; }));
  return fs::path(tmpl);
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// The package's file name: the address up to its first "?", last element.
std::string package_file_name(std::string_view url) {
  std::string name = last_path_element(url.substr(0, url.find('?')));
  if (name.empty() || name == "." || name == "/") return std::string(words::kDefaultPackageName);
  return name;
}

// The installation decides by the package's extension; this build installs
// only archives.
bool is_zip_package(std::string_view url) {
  return ascii_lower(fs::path(package_file_name(url)).extension().string()) == words::kZipExtension;
}

// One pass of the body: file, digest, progress.
class PackageSink final : public http::BodySink {
 public:
  PackageSink(fs::path path, std::string url) : path_(std::move(path)), url_(std::move(url)) {}
  ~PackageSink() override {
    if (fd_ >= 0) (void)sys_close(fd_, "close " + path_.string());  // only after a failure, which is reported
    EVP_MD_CTX_free(digest_);
  }

  Result<void> begin(long status, std::optional<std::uint64_t> length) override {
    if (status != 200) return download_error(url_ + ": server answered status " + std::to_string(status));
    auto fd = sys_call("create " + path_.string(),
                       [&] { return ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
    if (!fd) return download_error(fd.error().text());
    fd_ = *fd;
    digest_ = EVP_MD_CTX_new();
    if (digest_ == nullptr || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1)
      return download_error("cannot start a SHA-256 digest");
    progress_.emplace(length ? static_cast<std::int64_t>(*length) : -1);
    emit_update_progress("downloading", 0);
    return {};
  }

  Result<void> write(ByteView chunk) override {
    if (auto w = sys_write_all(fd_, chunk, "write " + path_.string()); !w) return download_error(w.error().text());
    EVP_DigestUpdate(digest_, chunk.data(), chunk.size());
    progress_->write(chunk.size());
    return {};
  }

  Result<std::string> finish() {
    int fd = fd_;
    fd_ = -1;
    if (auto c = sys_close(fd, "close " + path_.string()); !c) return download_error(c.error().text());
    std::uint8_t sum[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(digest_, sum, &len);
    return hex_lower(ByteView(sum, len));
  }

 private:
  fs::path path_;
  std::string url_;
  int fd_ = -1;
  EVP_MD_CTX* digest_ = nullptr;
  std::optional<DownloadProgressWriter> progress_;
};

}  // namespace

void DownloadProgressWriter::write(std::size_t bytes) {
  written_ += static_cast<std::int64_t>(bytes);
  if (total_ <= 0) return;
  int percent = static_cast<int>(std::min<std::int64_t>(100, written_ * 100 / total_));
  if (percent == last_percent_) return;
  last_percent_ = percent;
  emit_update_progress("downloading", percent);
}

void emit_update_progress(std::string_view phase, int percent) {
  core::emit_event(core::events::kUpdateProgress, {{"phase", phase}, {"percent", percent}});
}

bool can_write_dir(const fs::path& folder) {
  std::string probe = (folder / std::string(words::kWriteProbePattern)).string();
  auto fd = sys_call("create " + probe, [&] { return ::mkstemp(probe.data()); });
  if (!fd) return false;
  // The probe only had to be made; what happens to it afterwards does not matter.
  (void)sys_close(*fd, "close " + probe);
  std::error_code ec;
  fs::remove(probe, ec);
  return true;
}

bool Updater::install_dir_writable() {
  auto at = installation_of(d_.executable_path());
  return at && can_write_dir(at->folder);
}

namespace {

// Why no self-update from a package, in the order the checks are made.
enum class Refusal { kNone, kNoPackage, kOutsideSite, kNotZip, kNotWritable };

Refusal refusal_of(const PackageInfo& p, std::string_view prefix, const std::function<bool()>& writable) {
  if (p.url.empty() || p.sha256.empty()) return Refusal::kNoPackage;
  if (!has_package_prefix(p.url, prefix)) return Refusal::kOutsideSite;
  if (!is_zip_package(p.url)) return Refusal::kNotZip;
  if (!writable()) return Refusal::kNotWritable;
  return Refusal::kNone;
}

std::unexpected<Error> refusal_error(Refusal r, const PackageInfo& p) {
  switch (r) {
    case Refusal::kNoPackage:
      return fail(std::string(words::kErrUpdateUnavailable) + ": the configuration names no package");
    case Refusal::kOutsideSite:
      return fail(std::string(words::kErrUpdateUnavailable) + ": the package address is outside the update site");
    case Refusal::kNotZip:
      return fail(std::string(words::kErrPackageKind) + ": \"" + package_file_name(p.url) + "\"", ErrorKind::kUnsupported);
    case Refusal::kNotWritable:
      return fail(std::string(words::kErrNotWritable));
    case Refusal::kNone:
      break;
  }
  return fail("update refused for no reason");  // not reached: callers pass a refusal
}

}  // namespace

Result<void> Updater::self_update_check(const RemoteConfig& config) {
  PackageInfo p = windows_package_info(config);
  Refusal r = refusal_of(p, d_.package_prefix, [this] { return install_dir_writable(); });
  if (r != Refusal::kNone) return refusal_error(r, p);
  return {};
}

Result<void> Updater::start_update() {
  std::uint32_t idle = 0;
  if (!update_in_progress_.compare_exchange_strong(idle, 1)) return fail(std::string(words::kErrUpdateRunning));
  struct Release {
    std::atomic<std::uint32_t>& flag;
    ~Release() { flag.store(0); }
  } release{update_in_progress_};
  return run_update();
}

Result<void> Updater::run_update() {
  CurrentRemoteConfig current = d_.current_config();
  if (!current.loaded) return fail(std::string(words::kErrUpdateUnavailable) + ": no remote configuration is loaded");
  PackageInfo package = windows_package_info(current.config);
  if (Refusal r = refusal_of(package, d_.package_prefix, [this] { return install_dir_writable(); }); r != Refusal::kNone) {
    if (r == Refusal::kOutsideSite) log::error("update: package address outside the update site", {{"url", package.url}});
    if (r == Refusal::kNotZip) log::error("update: the package is not a zip archive", {{"url", package.url}});
    return refusal_error(r, package);
  }
  if (!is_newer_version(current.config.latest)) {
    log::error("update: the offered version is not newer",
               {{"latest", current.config.latest}, {"current", std::string(words::kVersionText)}});
    return fail(std::string(words::kErrNotNewer) + ": \"" + current.config.latest + "\"");
  }
  std::string path = TRY(download_with_retries(package.url, package.sha256));
  emit_update_progress("installing", 100);
  auto applied = [&]() -> Result<void> {
    Installation at = TRY(installation_of(d_.executable_path()));
    return apply_update(path, at, d_.start_process, d_.unix_now());
  }();
  if (!applied) {
    log::error("update: installation failed", {{"pkg", path}, {"error", applied.error().text()}});
    remove_tree(fs::path(path).parent_path());
    return fail_wrap(std::string(words::kErrApply), applied.error());
  }
  emit_update_progress("restarting", 100);
  log::info("update installed; restarting", {{"pkg", path}});
  d_.start_task("quit-after-update", [this] { quit_after_update(); });
  return {};
}

Result<std::string> Updater::download_with_retries(const std::string& url, const std::string& sha256) {
  for (int attempt = 1;; ++attempt) {
    auto started = d_.now();
    auto got = download_update_package(url, sha256);
    if (got) return got;
    log::error("update: download failed",
               {{"url", url}, {"attempt", std::to_string(attempt)}, {"error", got.error().text()}});
    auto took = d_.now() - started;
    if (attempt >= kAttempts || took >= kLongAttempt ||
        got.error().text().find(words::kFinalDownloadMark) != std::string::npos)
      return got;
    d_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(attempt * kRetryStep));
  }
}

Result<std::string> Updater::download_update_package(const std::string& url, const std::string& expected_sha256) {
  auto folder = make_temp_folder(d_.temp_root, words::kDownloadFolderPattern);
  if (!folder) return fail_wrap(std::string(words::kErrDownload), folder.error());
  fs::path path = *folder / package_file_name(url);
  http::Client client({.total_timeout = d_.download_deadline,
                       .connect_timeout = d_.download_deadline,
                       .ca_pem = d_.ca_pem});
  http::Request request{.url = url};
  request.headers.emplace_back(words::kAgentHeaderName, std::string(words::kAgentPrefix) + std::string(words::kVersionText));
  // A redirect may lead only where the address itself may.
  request.redirect_allowed = [this](std::string_view target) { return has_package_prefix(target, d_.package_prefix); };
  PackageSink sink(path, url);
  auto status = client.stream(request, sink);
  if (!status) {
    remove_tree(*folder);
    if (status.error().text().starts_with(words::kErrDownload)) return std::unexpected(status.error());
    std::string mark = status.error().is(http::kErrRedirectRefused) ? " " + std::string(words::kFinalDownloadMark) : "";
    return fail_wrap(std::string(words::kErrDownload) + mark, status.error());
  }
  auto digest = sink.finish();
  if (!digest) {
    remove_tree(*folder);
    return std::unexpected(digest.error());
  }
  emit_update_progress("verifying", 100);
  if (*digest != expected_sha256) {
    remove_tree(*folder);
    log::error("update: package checksum mismatch", {{"want", expected_sha256}, {"got", *digest}});
    return fail(std::string(words::kErrChecksum) + " " + std::string(words::kFinalDownloadMark) + ": want " +
                expected_sha256 + ", got " + *digest);
  }
  return path.string();
}

void Updater::quit_after_update() {
  d_.sleep(kQuitDelay);
  d_.send_run_report("update");
  if (auto ui = core::ui_context()) ui->quit();
}

void Updater::post_update_cleanup(std::stop_token stop) {
  for (int attempt = 1; attempt <= kCleanupTries; ++attempt) {
    auto at = installation_of(d_.executable_path());
    if (!at || remove_listed_leftovers(at->folder)) return;
    if (attempt == kCleanupTries || stop.stop_requested()) return;
    d_.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupPause));
  }
}

}  // namespace tobrin::server
