/*
 * Installs a downloaded update over the running program and later clears away what that left
 * behind. apply_update picks the way by the package's extension; for a zip, apply_zip_update
 * extracts into a staging folder, swaps the executable, then the other files, writes the list of
 * retired files and starts the new version. A failure up to the executable's swap is returned and
 * undone as far as possible; after it, a file that cannot be replaced is logged and skipped.
 * remove_listed_leftovers reads the list back, so both must agree on its format.
 */
#include "server/zip_install.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include "base/file_util.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "server/words.h"

namespace tobrin::server {

namespace fs = std::filesystem;

namespace {

// "\" is the separator of extracted names; the file system wants "/".
fs::path native(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return fs::path(s);
}

// Resolves ".", ".." and doubled separators; "." when nothing is left.
std::string clean_name(std::string_view name) {
  std::string s(name);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  // Remembered because ".." at the top of a rooted name has nowhere to go and is dropped, while a
  // relative name keeps it: "/../x" gives "\x", but "../x" gives "..\x".
  bool rooted = s.starts_with('\\');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\\', start);
    if (end == std::string::npos) end = s.size();
    std::string part = s.substr(start, end - start);
    if (part == "..") {
      // "a/b/../c" drops "b" and gives "a\c". A ".." kept earlier is no folder to step out of, so
      // "../../x" keeps both.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = rooted ? "\\" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i > 0 ? "\\" : "") + parts[i];
  return out.empty() ? "." : out;
}

bool is_absolute(std::string_view cleaned) {
  return cleaned.starts_with('\\') || (cleaned.size() >= 2 && cleaned[1] == ':');
}

// The dot is sought in the last element only, so one in a folder name does not count: "v1.2/app"
// has no extension.
std::string extension_of(std::string_view path) {
  std::string last = last_path_element(path);
  auto dot = last.rfind('.');
  return dot == std::string::npos ? "" : last.substr(dot);
}

Result<void> rename_path(const fs::path& from, const fs::path& to) {
  TRY(sys_call("rename " + from.string() + " to " + to.string(), [&] { return ::rename(from.c_str(), to.c_str()); }));
  return {};
}

void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Closes the archive on every way out of extract_zip, early returns included. It must not be
// copied, or the handle would be closed twice.
struct Archive {
  unzFile z = nullptr;
  ~Archive() {
    if (z != nullptr) unzClose(z);
  }
};

// The current entry into `target`, created or truncated with mode 0755.
Result<void> extract_zip_entry(unzFile z, const fs::path& target) {
  if (unzOpenCurrentFile(z) != UNZ_OK) return fail("open zip entry for " + target.string(), ErrorKind::kMalformed);
  // minizip has one current entry per archive handle, so the entry must be closed on early returns
  // too. `open` keeps the destructor from closing it again after close(), whose result is needed
  // for the checksum.
  struct EntryCloser {
    unzFile z;
    bool open = true;
    int close() {
      open = false;
      return unzCloseCurrentFile(z);
    }
    ~EntryCloser() {
      if (open) unzCloseCurrentFile(z);
    }
  } entry{z};
  // Every file gets the execute bits, because the entry that becomes the executable is chosen only
  // after extraction.
  int fd = TRY(sys_call("create " + target.string(),
                        [&] { return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755); }));
  std::vector<std::uint8_t> buf(1 << 16);
  // From here on the first error is kept rather than returned at once, so that `fd` is closed on
  // each path below.
  std::optional<Error> failure;
  for (;;) {
    int n = unzReadCurrentFile(z, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      failure = Error("read zip entry for " + target.string() + ": error " + std::to_string(n), ErrorKind::kMalformed);
      break;
    }
    if (n == 0) break;
    if (auto w = sys_write_all(fd, ByteView(buf.data(), static_cast<std::size_t>(n)), "write " + target.string()); !w) {
      failure = w.error();
      break;
    }
  }
  // A damaged entry shows as a checksum error when it is closed.
  if (!failure && entry.close() != UNZ_OK)
    failure = Error("zip entry for " + target.string() + ": checksum mismatch", ErrorKind::kMalformed);
  if (auto c = sys_close(fd, "close " + target.string()); !c && !failure) failure = c.error();
  if (failure) return fail(std::move(*failure));
  return {};
}

// The entry to become the new executable: the one named like the running
// executable (any case, any folder), else an ".exe" at the archive's top.
std::optional<std::string> choose_executable(const std::vector<std::string>& names, const std::string& exe_name) {
  // The whole list is searched for the running executable's name before another ".exe" counts, so
  // an extra tool at the top cannot win by coming first.
  for (const auto& n : names) {
    if (iequals(last_path_element(n), exe_name)) return n;
  }
  for (const auto& n : names) {
    if (n.find('\\') == std::string::npos && iequals(extension_of(n), words::kExeExtension)) return n;
  }
  return std::nullopt;
}

// `name` below `base` ("." is the top), or nullopt when it lies elsewhere.
std::optional<std::string> relative_to(const std::string& name, const std::string& base) {
  if (base == ".") return name;
  // The separator belongs to the prefix: with base "app", "app\data\x" gives "data\x", while
  // "apple\x" is refused.
  std::string prefix = base + "\\";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  return name.substr(prefix.size());
}

// Sets `destination` aside (when it exists) and moves `source` in; a file
// that cannot be replaced keeps its old version. The retired path, if any.
std::optional<std::string> replace_file(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  fs::path retired = destination;
  retired += std::string(words::kRetiredSuffix);
  bool set_aside = false;
  // symlink_status does not follow links, so a link whose target is gone still counts as present
  // and is set aside.
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
    fs::remove(retired, ec);
    if (auto r = rename_path(destination, retired); !r) {
      log::warn("update: a file keeps its old version", {{"file", destination.string()}, {"error", r.error().text()}});
      return std::nullopt;
    }
    set_aside = true;
  }
  if (auto r = rename_path(source, destination); !r) {
    log::warn("update: a file keeps its old version", {{"file", destination.string()}, {"error", r.error().text()}});
    if (set_aside) (void)rename_path(retired, destination);  // back as it was; nothing more to do if that fails
    return std::nullopt;
  }
  if (!set_aside) return std::nullopt;
  return retired.string();
}

}  // namespace

std::string last_path_element(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

Result<Installation> installation_of(const Result<std::string>& executable_path) {
  if (!executable_path) return fail_wrap("cannot find the installation", executable_path.error());
  fs::path exe(*executable_path);
  return Installation{exe.string(), exe.parent_path().string()};
}

Result<void> apply_update(const std::string& package, const Installation& at, const ProcessStarter& start,
                          std::int64_t unix_now) {
  std::string extension = extension_of(package);
  std::string kind = ascii_lower(extension);
  if (kind == words::kExeExtension) return run_installer_package(package, at.executable);
  if (kind == words::kZipExtension) return apply_zip_update(package, at, start, unix_now);
  return fail("unsupported package type " + extension, ErrorKind::kUnsupported);
}

Result<void> run_installer_package(const std::string& package, const std::string&) {
  // On Windows: "cmd.exe" "/C" with the installer's command line (package,
  // then executable), detached and hidden. Whoever adds it builds that line
  // from an argument vector, never from pasted paths.
  return fail("installer packages cannot be run on this system: " + package, ErrorKind::kUnsupported);
}

// The names returned are those of files only, cleaned, with "\" between their parts and in archive
// order. On failure, what was already extracted stays in `destination` for the caller to remove.
Result<std::vector<std::string>> extract_zip(const std::string& archive, const std::string& destination) {
  Archive zip;
  zip.z = unzOpen64(archive.c_str());
  if (zip.z == nullptr) return fail("open " + archive + ": not a readable zip archive", ErrorKind::kMalformed);
  std::vector<std::string> names;
  for (int rc = unzGoToFirstFile(zip.z); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip.z)) {
    if (rc != UNZ_OK) return fail(archive + ": damaged central directory", ErrorKind::kMalformed);
    unz_file_info64 info{};
    char raw[4096];
    if (unzGetCurrentFileInfo64(zip.z, &info, raw, sizeof raw, nullptr, 0, nullptr, 0) != UNZ_OK)
      return fail(archive + ": unreadable entry", ErrorKind::kMalformed);
    std::string entry_name(raw, strnlen(raw, sizeof raw));
    std::string name = clean_name(entry_name);
    // clean_name leaves ".." only at the front, so a look at the start is enough to skip entries
    // that would land above `destination`. The test has to follow the cleaning: "a/../../x" shows
    // only then as "..\x".
    if (name == "." || name.starts_with("..") || is_absolute(name)) continue;
    fs::path target = fs::path(destination) / native(name);
    std::error_code ec;
    // The raw name is asked, because clean_name has already removed the closing separator that
    // marks a folder.
    if (entry_name.ends_with('/') || entry_name.ends_with('\\')) {
      fs::create_directories(target, ec);
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("create " + target.parent_path().string() + ": " + ec.message(), ErrorKind::kIo);
    TRY(extract_zip_entry(zip.z, target));
    names.push_back(std::move(name));
  }
  return names;
}

Result<void> apply_zip_update(const std::string& package, const Installation& at, const ProcessStarter& start,
                              std::int64_t unix_now) {
  fs::path folder(at.folder);
  // Staging lies inside the installation folder so that files can be moved in by rename, which
  // cannot cross file systems. Its prefix is what remove_listed_leftovers looks for.
  fs::path staging = folder / (std::string(words::kStagingPrefix) + std::to_string(unix_now));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail("create " + staging.string() + ": " + ec.message(), ErrorKind::kIo);
  auto names = extract_zip(package, staging.string());
  if (!names) {
    remove_tree(staging);
    return fail_wrap("extract " + package, names.error());
  }
  std::string exe_name = fs::path(at.executable).filename().string();
  auto chosen = choose_executable(*names, exe_name);
  if (!chosen) {
    remove_tree(staging);
    return fail("the package holds no " + exe_name + " and no " + std::string(words::kExeExtension) +
                    " file at its top",
                ErrorKind::kMalformed);
  }
  // The chosen entry's folder stands for the installation folder: for "pkg\app.exe" the base is
  // "pkg", and "pkg\data\x" is installed as "data\x".
  auto sep = chosen->rfind('\\');
  std::string base = sep == std::string::npos ? "." : chosen->substr(0, sep);

  // The running executable first: until it is swapped nothing has changed.
  fs::path exe(at.executable);
  // A running executable can be renamed: its process goes on with the renamed file, and the path
  // becomes free for the new one.
  fs::path retired = exe;
  retired += std::string(words::kRetiredSuffix);
  fs::remove(retired, ec);
  if (auto r = rename_path(exe, retired); !r) {
    remove_tree(staging);
    return fail_wrap("set the running executable aside", r.error());
  }
  // The new file takes the old executable's path, whatever its own name in the archive was.
  if (auto r = rename_path(staging / native(*chosen), exe); !r) {
    if (auto back = rename_path(retired, exe); !back) log::error("update: cannot put the executable back", {{"error", back.error().text()}});
    remove_tree(staging);
    return fail_wrap("move the new executable in", r.error());
  }
  std::vector<std::string> retired_list = {retired.string()};

  for (const auto& name : *names) {
    if (name == *chosen) continue;
    auto relative = relative_to(name, base);
    if (!relative) continue;  // outside the new executable's folder in the archive
    if (auto r = replace_file(staging / native(name), folder / native(*relative))) retired_list.push_back(*r);
  }

  remove_tree(staging);
  // The package's whole folder goes, not only the file, so the package must lie in a folder that
  // holds nothing else worth keeping.
  remove_tree(fs::path(package).parent_path());
  std::string list;
  for (std::size_t i = 0; i < retired_list.size(); ++i) list += (i > 0 ? "\n" : "") + retired_list[i];
  // Without the list the next start only misses these files; staging folders still go.
  (void)write_file_atomic(folder / std::string(words::kLeftoverList), list, {.bits = 0644, .exact = true});
  // The new files are in place by now, so a failed start is only logged and the update still
  // counts as done.
  if (auto started = start(exe.string(), folder.string()); !started)
    log::warn("update: cannot start the new version", {{"error", started.error().text()}});
  return {};
}

// Must not run while apply_zip_update works in the same folder, since it removes staging folders
// by their prefix, the one in use included. False means that something could not be deleted.
bool remove_listed_leftovers(const fs::path& folder) {
  bool done = true;
  fs::path list_file = folder / std::string(words::kLeftoverList);
  if (auto list = read_file(list_file)) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = trim(rest.substr(0, nl));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      // The list never deletes anything but retired files.
      if (line.empty() || !line.ends_with(words::kRetiredSuffix)) continue;
      std::error_code ec;
      fs::remove(fs::path(line), ec);
      if (ec && ec != std::errc::no_such_file_or_directory) done = false;
    }
    // The list goes only when no retired file on it failed to be deleted; otherwise it stays, so
    // that another call can try again.
    if (done) {
      std::error_code ec;
      fs::remove(list_file, ec);
    }
  }
  std::error_code ec;
  // Staging folders are found by name and not through the list, so those of an update that broke
  // off before writing the list go too.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || !it->path().filename().string().starts_with(words::kStagingPrefix)) continue;
    std::error_code rm_ec;
    fs::remove_all(it->path(), rm_ec);
    if (rm_ec) done = false;
  }
  return done;
}

}  // namespace tobrin::server
