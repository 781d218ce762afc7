#include "device/ddi/store.h"
#include "base/sys_call.h"

#include "base/log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tobrin::device::ddi {

namespace fs = std::filesystem;

const ErrorId kErrNoImageForVersion{"no developer disk image for this iOS version"};
const ErrorId kErrNeedsPersonalizedImage{"iOS 17 and later need the personalized developer image"};

// The classic versions of the released systems; 8.4 to 12.3 fill the gap
// between the entries that are fixed by name.
const std::array<std::string_view, 67> kKnownImageVersions = {
    "4.2",  "4.3",  "5.0",  "5.1",  "6.0",    "6.1",  "7.0",  "7.1",  "8.0",  "8.1",  "8.2",  "8.3",
    "8.4",  "9.0",  "9.1",  "9.2",  "9.3",    "10.0", "10.1", "10.2", "10.3", "11.0", "11.1", "11.2",
    "11.3", "11.4", "12.0", "12.1", "12.2",   "12.3", "12.4", "13.0", "13.1", "13.2", "13.3", "13.4",
    "13.5", "13.7", "14.0", "14.1", "14.2",   "14.4", "14.5", "14.6", "14.7", "14.7.1", "14.8", "15.0",
    "15.1", "15.2", "15.3", "15.3.1", "15.4", "15.5", "15.6", "15.6.1", "15.7", "15.8", "16.0", "16.1",
    "16.2", "16.3", "16.4", "16.4.1", "16.5", "16.6", "16.7"};

namespace {

std::string_view number_part(std::string_view entry) {
  auto cut = entry.find(" (");
  return cut == std::string_view::npos ? entry : entry.substr(0, cut);
}

bool parse_decimal(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    if (s.size() == 1) return false;
    i = s[0] == '+' ? 1 : 0;
  }
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

int compare_versions(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

Result<void> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("create folder " + dir.string() + ": " + ec.message(), ErrorKind::kIo);
  fs::permissions(dir, fs::perms(0755), ec);
  return {};
}

// Serialises the callers of one base folder: threads and processes alike
// (each holder opens its own descriptor, so flock excludes threads too).
class FolderLock {
 public:
  static Result<FolderLock> take(const fs::path& base) {
    TRY(make_dirs(base));
    fs::path p = base / ".ddi-store.lock";
    int fd = TRY(sys_call("open " + p.string(), [&] { return ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }));
    FolderLock held(fd);
    TRY(sys_call("lock " + p.string(), [&] { return ::flock(fd, LOCK_EX); }));
    return held;
  }
  FolderLock(FolderLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

bool complete_set(const fs::path& folder) {
  return std::all_of(kPersonalizedNames.begin(), kPersonalizedNames.end(),
                     [&](std::string_view n) { return ddi_store_path_exists(folder / n); });
}

// Walks `dir` in lexical order; true once a complete set was found.
bool walk_for_marker(const fs::path& dir, int depth, fs::path& found) {
  if (depth > 32) return false;
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec && entries.empty()) return false;  // an unreadable folder is skipped
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::error_code sec;
    auto st = e.symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      if (walk_for_marker(e.path(), depth + 1, found)) return true;
    } else if (e.path().filename() == kMarkerName && complete_set(dir)) {
      found = dir;
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::int64_t> image_major_version(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  std::int64_t n = 0;
  if (!parse_decimal(head, n)) return fail("invalid version number \"" + std::string(head) + "\"", ErrorKind::kMalformed);
  return n;
}

std::vector<std::int64_t> parse_image_version(std::string_view version) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  for (;;) {
    auto dot = version.find('.', start);
    std::int64_t n = 0;
    if (!parse_decimal(version.substr(start, dot == std::string_view::npos ? dot : dot - start), n)) n = 0;
    out.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string match_known_image_version(std::string_view version) {
  auto target = parse_image_version(version);
  std::string_view best;
  std::vector<std::int64_t> best_numbers;
  for (std::string_view entry : kKnownImageVersions) {
    auto numbers = parse_image_version(number_part(entry));
    int c = compare_versions(numbers, target);
    if (c == 0) return std::string(entry);
    if (c < 0 && (best.empty() || compare_versions(numbers, best_numbers) > 0)) {
      best = entry;
      best_numbers = std::move(numbers);
    }
  }
  return std::string(best);
}

bool ddi_store_path_exists(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || fs::is_directory(st) || !fs::exists(st)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

Result<fs::path> ddi_store_root() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/') return fs::path(cache) / kProgramSubFolder;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".cache" / kProgramSubFolder;
  return fail("ddi store: no user cache folder: neither $XDG_CACHE_HOME nor $HOME is set", ErrorKind::kNotFound);
}

Result<fs::path> find_marker_folder(const fs::path& folder) {
  fs::path found;
  if (walk_for_marker(folder, 0, found)) return found;
  return fail("no complete personalized image set under " + folder.string(), ErrorKind::kNotFound);
}

ImageStore::ImageStore(StoreSources sources) : sources_(std::move(sources)) {}

Result<void> ImageStore::download_file(const fs::path& target, const std::string& url) {
  http::Client client(sources_.http);
  http::Request req{.method = "GET", .url = url, .headers = {{"Referer", sources_.referer}}};
  TRY(client.download(req, target));
  return {};
}

Result<fs::path> ImageStore::ensure_developer_disk_image(std::string_view version, const fs::path& base_in) {
  auto major = image_major_version(version);
  if (!major) return fail_wrap("ddi: version \"" + std::string(version) + "\"", std::move(major).error());
  if (*major >= 17) return fail(Error(kErrNeedsPersonalizedImage));
  std::string entry = match_known_image_version(version);
  if (entry.empty())
    return fail_wrap("ddi: iOS " + std::string(version), Error(kErrNoImageForVersion, ErrorKind::kNotFound));
  std::string number(number_part(entry));
  fs::path base = base_in.empty() ? TRY(ddi_store_root()) / "ddi" : base_in;
  fs::path folder = base / number;
  TRY_WRAP(make_dirs(folder), "ddi: image folder");
  auto lock = TRY_WRAP(FolderLock::take(folder), "ddi: image folder");
  fs::path image = folder / kClassicImageName;
  fs::path signature = folder / kSignatureName;
  auto fetched = [&]() -> Result<void> {
    TRY_WRAP(download_file(image, sources_.classic_image_base + number + "/" + sources_.classic_image_name),
             "ddi: download image for iOS " + number);
    TRY_WRAP(download_file(signature, sources_.signature_base + number + "/" + sources_.signature_name),
             "ddi: download signature for iOS " + number);
    return {};
  }();
  if (!fetched) {
    // The server is unreachable or refuses: a complete set on disk still mounts.
    if (!ddi_store_path_exists(image) || !ddi_store_path_exists(signature)) return fail(std::move(fetched).error());
    log::warn("ddi: download failed, using the image on disk",
              {{"version", number}, {"path", image.string()}, {"error", fetched.error().text()}});
    return image;
  }
  if (!ddi_store_path_exists(image) || !ddi_store_path_exists(signature))
    return fail("ddi: developer disk image for iOS " + number + " is incomplete", ErrorKind::kNotFound);
  return image;
}

Result<void> ImageStore::download_personalized_files(const fs::path& folder) {
  TRY_WRAP(make_dirs(folder), "ddi: personalized folder");
  for (std::string_view name : kPersonalizedNames) {
    TRY_WRAP(download_file(folder / name, sources_.personalized_base + std::string(name)),
             "ddi: download " + std::string(name));
  }
  return {};
}

Result<fs::path> ImageStore::ensure_personalized_image_files(const fs::path& base_in) {
  fs::path base = base_in.empty() ? TRY(ddi_store_root()) : base_in;
  auto lock = TRY_WRAP(FolderLock::take(base), "ddi: personalized base folder");
  if (auto found = find_marker_folder(base)) return *found;
  fs::path folder = base / kPersonalizedFolder;
  auto direct = download_personalized_files(folder);
  if (direct) {
    if (auto found = find_marker_folder(base)) return *found;
  }
  fs::path archive = base / kArchiveName;
  if (auto got = download_file(archive, sources_.archive_url); !got) {
    if (!direct)
      return fail_wrap("ddi: personalized image: " + direct.error().text() + "; archive",
                       std::move(got).error());
    return fail_wrap("ddi: personalized image archive", std::move(got).error());
  }
  TRY_WRAP(unzip_archive(archive, folder), "ddi: unpack personalized image archive");
  return TRY_WRAP(find_marker_folder(base), "ddi: personalized image archive");
}

}  // namespace tobrin::device::ddi
