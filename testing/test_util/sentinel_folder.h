// A folder beside a tree, record or export folder under test that nothing
// may change: files worth reading (given by the test) and empty folders,
// with everything it held recorded, so a test can prove at its end that no
// link led a read, write or removal into it. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/json_record.h"
#include "base/result.h"
#include "testing/test_util/run_program.h"

namespace tobrin::test_util {

inline std::string file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a call handed out: its answer's text and the bytes of every file it
// wrote below a folder.
struct Handed {
  std::string answer;
  std::vector<std::string> files;
  // A file of exactly these bytes, or the bytes in base64 in the answer.
  bool shows(std::string_view bytes) const {
    if (answer.find(base64_encode(as_bytes(bytes))) != std::string::npos) return true;
    return std::find(files.begin(), files.end(), bytes) != files.end();
  }
};
inline Handed handed(std::string answer, const std::filesystem::path& out) {
  Handed h{std::move(answer), {}};
  if (!std::filesystem::exists(out)) return h;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    if (e.is_regular_file()) h.files.push_back(file_bytes(e.path()));
  return h;
}

// How a test plants, in a tree, a file that a database row names.
enum class Plant {
  kFileLink,    // the file itself is a link to a file outside the tree
  kFolderLink,  // a folder on the way is a link to a folder outside it
  kInsideLink,  // the file is a link to another file inside the tree
};
inline std::string plant_name(Plant p) {
  switch (p) {
    case Plant::kFileLink: return "FileLink";
    case Plant::kFolderLink: return "FolderLink";
    default: return "InsideLink";
  }
}
inline auto all_plants() { return ::testing::Values(Plant::kFileLink, Plant::kFolderLink, Plant::kInsideLink); }

// `file` becomes a link to `target`; whatever stood there goes.
inline void plant_link(const std::filesystem::path& target, const std::filesystem::path& file) {
  std::filesystem::remove_all(file);
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::create_symlink(target, file);
}
// The file moves aside in its folder ("kept_<name>") and a relative link to
// it takes its place.
inline void plant_inside_link(const std::filesystem::path& file) {
  const auto kept = file.parent_path() / ("kept_" + file.filename().string());
  std::filesystem::rename(file, kept);
  std::filesystem::create_symlink(kept.filename(), file);
}

// Every entry below `root` (links not followed): its kind, a link's
// target, a file's hard-link count and bytes ("file x<links>:<bytes>", so a
// link made to one of its files shows too).
inline std::map<std::string, std::string> folder_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(root).string();
    std::error_code e;
    if (it->is_symlink()) out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "folder";
    else out[rel] = "file x" + std::to_string(fs::hard_link_count(it->path(), e)) + ":" + file_bytes(it->path());
  }
  if (ec) out["?"] = "unreadable: " + ec.message();
  return out;
}

// The bytes of a snapshot's file entry; nullopt for a folder or a link.
inline std::optional<std::string> snapshot_file_bytes(const std::string& what) {
  if (!what.starts_with("file x")) return std::nullopt;
  return what.substr(what.find(':') + 1);
}

class SentinelFolder {
 public:
  // Made at `path` with two files ("secret.txt", "nested/deep.txt"), an
  // empty folder and an empty folder in a folder.
  explicit SentinelFolder(std::filesystem::path path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_ / "empty");
    std::filesystem::create_directories(path_ / "nested" / "empty");
    std::ofstream(path_ / "secret.txt") << "secret";
    std::ofstream(path_ / "nested" / "deep.txt") << "deep";
    before_ = snapshot();
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // A file of the folder with these bytes, recorded with the rest.
  std::filesystem::path put(const std::string& name, std::string_view bytes) {
    const auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    before_ = snapshot();
    return file;
  }
  // The same with the bytes of a file of its own.
  std::filesystem::path copy(const std::string& from, const std::string& name) {
    return put(name, file_bytes(path_ / from));
  }

  // The bytes of its files: what a link out of a tree would steal.
  std::vector<std::string> secrets() const {
    std::vector<std::string> out;
    for (const auto& [rel, what] : before_)
      if (auto bytes = snapshot_file_bytes(what)) out.push_back(std::move(*bytes));
    return out;
  }
  // The SHA-256 of each of its files (by Python's hashlib), to compare with
  // the pictures a workbook holds.
  std::vector<std::string> hashes() const {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                     "import hashlib,json,sys\n"
                                     "print(json.dumps([hashlib.sha256(open(p,'rb').read()).hexdigest() for p in sys.argv[1:]]))"};
    for (const auto& [rel, what] : before_)
      if (snapshot_file_bytes(what)) argv.push_back((path_ / rel).string());
    const auto out = run_program(argv);
    EXPECT_EQ(out.exit_code, 0);
    return out.exit_code == 0 ? nlohmann::json::parse(out.out).get<std::vector<std::string>>() : std::vector<std::string>();
  }
  // Those of its files whose bytes the call handed out.
  std::vector<std::string> leaked_into(const Handed& h) const {
    std::vector<std::string> out;
    for (const auto& [rel, what] : before_)
      if (auto bytes = snapshot_file_bytes(what); bytes && h.shows(*bytes)) out.push_back(rel);
    return out;
  }

  std::map<std::string, std::string> snapshot() const { return folder_snapshot(path_); }

  ::testing::AssertionResult unchanged() const {
    const auto now = snapshot();
    if (now == before_) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << path_ << " changed:";
    for (const auto& [rel, what] : before_)
      if (!now.contains(rel) || now.at(rel) != what) failure << " " << rel << " (changed or gone)";
    for (const auto& [rel, what] : now)
      if (!before_.contains(rel)) failure << " " << rel << " (new)";
    return failure;
  }

 private:
  std::filesystem::path path_;
  std::map<std::string, std::string> before_;
};

// One read or export under test: it runs into a folder of its own and
// gives its answer's text. `own` names (by key) the tree's own files it
// serves, `own_pictures` the pictures (by SHA-256) of which a workbook it
// writes holds one, when the tree's links stay inside.
struct LeakCase {
  std::string name;
  std::function<std::string(const std::filesystem::path& out)> run;
  std::vector<std::string> own;
  std::vector<std::string> own_pictures;
};

// The text of a bound call's answer, for a LeakCase; a failed call fails the test.
template <class ApiResult>
std::string answer_text(const ApiResult& r) {
  EXPECT_EQ(r.Status, 0) << r.Error;
  return r.Data.dump() + r.Error;
}
// The same for a reader's data: a data URL as it is, records as their JSON;
// a failed read fails the test.
inline std::string answer_text(const std::string& data) { return data; }
template <class T>
std::string answer_text(const Result<T>& r) {
  EXPECT_TRUE(r.has_value()) << r.error().message();
  if (!r) return r.error().message();
  if constexpr (std::is_convertible_v<T, std::string>) return *r;
  else return to_json_value(*r).dump();
}
// A LeakCase's run for a call that writes no file.
template <class Call>
std::function<std::string(const std::filesystem::path&)> reading(Call call) {
  return [call](const std::filesystem::path&) { return answer_text(call()); };
}

// Runs each case into a folder of its own below `outs` and checks that none
// hands out any byte of the sentinel (in its answer, in a file it wrote, as
// a picture of a workbook it wrote: `pictures` lists those of one by
// SHA-256) and that the sentinel stays as it was. With `own` given, each
// case must also serve the own files and pictures it names.
inline void expect_no_leaks(const SentinelFolder& sentinel, const std::vector<LeakCase>& cases,
                            const std::filesystem::path& outs,
                            const std::function<std::vector<std::string>(const std::filesystem::path& xlsx)>& pictures,
                            const std::map<std::string, std::string>* own = nullptr) {
  const auto secret_hashes = sentinel.hashes();
  const auto holds = [](const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto out = outs / ("out" + std::to_string(n++));
    std::filesystem::create_directories(out);
    const Handed h = handed(c.run(out), out);
    EXPECT_EQ(sentinel.leaked_into(h), std::vector<std::string>()) << c.name;
    std::vector<std::string> shown_pictures;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
      if (e.path().extension() == ".xlsx")
        for (auto& hash : pictures(e.path())) shown_pictures.push_back(std::move(hash));
    for (const auto& hash : secret_hashes) EXPECT_FALSE(holds(shown_pictures, hash)) << c.name;
    if (own == nullptr) continue;
    for (const auto& key : c.own) EXPECT_TRUE(h.shows(own->at(key))) << c.name << ": " << key;
    if (!c.own_pictures.empty()) {
      EXPECT_TRUE(std::any_of(c.own_pictures.begin(), c.own_pictures.end(),
                              [&](const auto& hash) { return holds(shown_pictures, hash); }))
          << c.name;
    }
  }
  EXPECT_TRUE(sentinel.unchanged());
}

// Plants the files a tree's databases name (by key; paths below `base`)
// the way asked: each a link to the sentinel's file `key`; each of `folders`
// (below `base`) a link to the same folder of the sentinel, which holds
// every file at its path below `base`; or each a link to a file beside it.
// The sentinel's files get the `secrets` of their keys. Gives each file's
// own bytes, read before.
inline std::map<std::string, std::string> plant_files(SentinelFolder& sentinel, Plant how,
                                                      const std::filesystem::path& base,
                                                      const std::map<std::string, std::filesystem::path>& files,
                                                      const std::map<std::string, std::string>& secrets,
                                                      const std::vector<std::string>& folders) {
  std::map<std::string, std::string> own;
  for (const auto& [key, file] : files) {
    own[key] = file_bytes(file);
    sentinel.put(key, secrets.at(key));
    sentinel.put(std::filesystem::relative(file, base).string(), secrets.at(key));
  }
  switch (how) {
    case Plant::kFileLink:
      for (const auto& [key, file] : files) plant_link(sentinel.path() / key, file);
      break;
    case Plant::kFolderLink:
      for (const auto& folder : folders) plant_link(sentinel.path() / folder, base / folder);
      break;
    case Plant::kInsideLink:
      for (const auto& [key, file] : files) plant_inside_link(file);
      break;
  }
  return own;
}

}  // namespace tobrin::test_util
