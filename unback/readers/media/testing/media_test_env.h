// Files of the media reader tests: ISO boxes laid out byte by byte, clips,
// data URLs read back, an extracted tree in a temporary folder. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/confined_dir.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::media {

namespace fs = std::filesystem;

inline void put_be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// A box with a 32-bit size (its header included), or the given raw size field.
inline std::string box(std::string_view type, std::string_view payload) {
  std::string out;
  put_be(out, 8 + payload.size(), 4);
  return out.append(type).append(payload);
}
inline std::string box_with_size(std::uint32_t size, std::string_view type, std::string_view payload) {
  std::string out;
  put_be(out, size, 4);
  return out.append(type).append(payload);
}
// Size field 1 and a 64-bit size after the type.
inline std::string wide_box(std::string_view type, std::string_view payload, std::uint64_t size = 0) {
  std::string out;
  put_be(out, 1, 4);
  out.append(type);
  put_be(out, size ? size : 16 + payload.size(), 8);
  return out.append(payload);
}
inline std::string ftyp(std::string_view brand) { return box("ftyp", std::string(brand) + std::string("\0\0\0\0", 4)); }
// A clip of the brand whose movie box names `codec` in a sample description.
inline std::string clip_with(std::string_view codec, std::string_view brand = "qt  ") {
  return ftyp(brand) + box("free", "xx") + box("moov", box("trak", box("stsd", "....") + std::string(codec) + "...."));
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct DataUrlParts {
  std::string type;
  std::string bytes;
};
// "data:<type>;base64,<payload>" split, the payload decoded; a failed test otherwise.
inline DataUrlParts split_data_url(std::string_view url) {
  DataUrlParts out;
  const auto comma = url.find(";base64,");
  EXPECT_TRUE(url.starts_with("data:") && comma != std::string_view::npos) << url.substr(0, 40);
  if (!url.starts_with("data:") || comma == std::string_view::npos) return out;
  out.type = std::string(url.substr(5, comma - 5));
  auto decoded = base64_decode(url.substr(comma + 8));
  EXPECT_TRUE(decoded);
  if (decoded) out.bytes.assign(decoded->begin(), decoded->end());
  return out;
}

// The folder at `path` as the readers reach it.
inline ConfinedDir folder_of(const fs::path& path) { return MUST(ConfinedDir::open(path)); }

// An extracted tree: the media root and the recordings folder below it.
struct MediaTree {
  test_util::TempDir dir{"media-reader"};
  fs::path tree() const { return dir.path() / "tree"; }
  fs::path media() const { return tree() / "var/mobile/Media"; }
  fs::path recordings() const { return tree() / "Apps/group.com.apple.VoiceMemos.shared/Recordings"; }
};

}  // namespace tobrin::unback::media
