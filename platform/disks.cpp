#include "platform/disks.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tobrin::platform {
namespace {

constexpr std::array<std::string_view, 24> kPseudo{
    "proc",      "sysfs",   "devtmpfs",  "devpts",     "tmpfs",      "ramfs",          "cgroup",   "cgroup2",
    "securityfs", "pstore", "bpf",       "debugfs",    "tracefs",    "configfs",       "fusectl",  "mqueue",
    "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",           "fuse.gvfsd-fuse", "fuse.portal",
};

constexpr std::array<std::string_view, 3> kRemovableRoots{"/media", "/mnt", "/run/media"};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view s) {
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool has_option(std::string_view options, std::string_view name) {
  for (std::string_view o : split(options, ',')) {
    if (o == name) return true;
  }
  return false;
}

bool at_or_under(std::string_view path, std::string_view root) {
  return path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/');
}

class SystemDisks final : public DiskLayer {
 public:
  Result<std::vector<MountEntry>> mounts() override {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return fail("mounts: cannot read /proc/self/mountinfo", ErrorKind::kIo);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_mountinfo(text);
  }
  Result<std::uint64_t> free_bytes(const std::string& path) override {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
      return fail("free space of " + path + ": " + std::strerror(errno), ErrorKind::kIo);
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  }
};

}  // namespace

Result<std::vector<MountEntry>> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t line_no = 0;
  for (std::string_view line : split(text, '\n')) {
    ++line_no;
    if (line.empty()) continue;
    std::vector<std::string_view> f;
    for (std::string_view field : split(line, ' ')) {
      if (!field.empty()) f.push_back(field);
    }
    // id parent major:minor root mount-point options [optional...] - type source super-options
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) {
      return fail("mountinfo line " + std::to_string(line_no) + ": missing fields", ErrorKind::kMalformed);
    }
    MountEntry m;
    m.mount_point = unescape(f[4]);
    m.fs_type = unescape(*(dash + 1));
    m.source = unescape(*(dash + 2));
    m.read_only = has_option(f[5], "ro") || (f.end() - dash >= 4 && has_option(*(dash + 3), "ro"));
    out.push_back(std::move(m));
  }
  return out;
}

bool is_pseudo_filesystem(std::string_view fs_type) {
  return std::find(kPseudo.begin(), kPseudo.end(), fs_type) != kPseudo.end();
}

std::unique_ptr<DiskLayer> system_disks() { return std::make_unique<SystemDisks>(); }

Result<std::vector<VolumeSpace>> writable_volumes(DiskLayer& disks) {
  std::vector<VolumeSpace> out;
  for (const MountEntry& m : TRY(disks.mounts())) {
    if (m.read_only || is_pseudo_filesystem(m.fs_type)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const VolumeSpace& v) { return v.path == m.mount_point; })) continue;
    out.push_back({m.mount_point, TRY(disks.free_bytes(m.mount_point))});
  }
  return out;
}

Result<std::vector<VolumeSpace>> data_folder_candidates(DiskLayer& disks, const std::string& home) {
  std::vector<VolumeSpace> out;
  out.push_back({home, TRY(disks.free_bytes(home))});
  for (VolumeSpace& v : TRY(writable_volumes(disks))) {
    bool removable = std::any_of(kRemovableRoots.begin(), kRemovableRoots.end(),
                                 [&](std::string_view root) { return at_or_under(v.path, root); });
    if (removable && v.path != home) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace tobrin::platform
