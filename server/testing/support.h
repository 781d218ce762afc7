// Test support for the server client: the Python fixture tool (independent
// envelopes and keys) and a loopback HTTPS server with a CA made in the test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/test_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server::testing {

using core::testing::slurp;
using core::testing::spit;

// Runs /usr/bin/python3 with the arguments (no shell); its standard output.
// Aborts the test program when the tool fails: the fixture is broken then.
inline std::string python(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = test_util::run_program(argv);
  if (result.exit_code != 0) {
    std::fprintf(stderr, "python fixture failed: %s\n", args.empty() ? "" : args[0].c_str());
    std::abort();
  }
  return std::move(result.out);
}

// How many entries a folder holds.
inline std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
}

inline std::string fixture_tool() { return std::string(TOBRIN_SOURCE_DIR) + "/server/testing/fixtures.py"; }

// A zip archive of (name, content) entries, in order, by Python's zipfile.
inline void make_zip(const std::filesystem::path& out, const std::vector<std::pair<std::string, std::string>>& entries) {
  test_util::TempDir tmp;
  nlohmann::json spec = nlohmann::json::array();
  for (const auto& [name, content] : entries) spec.push_back({name, content});
  spit(tmp.path() / "zip.json", spec.dump());
  python({fixture_tool(), "zip", out.string(), (tmp.path() / "zip.json").string()});
}

// Root keys made by the fixture tool in a folder of the test.
struct Signer {
  explicit Signer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // NAME.key and NAME.pem in the folder; the key id the tool computed.
  std::string keygen(const std::string& name) {
    std::string id = python({fixture_tool(), "keygen", dir_.string(), name});
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
  }
  std::string key_file(const std::string& name) const { return (dir_ / (name + ".key")).string(); }
  std::string public_file(const std::string& name) const { return (dir_ / (name + ".pem")).string(); }

  // Envelope texts by order name; each order is an object for the tool's
  // make_envelope, with "name" added.
  std::map<std::string, std::string> envelopes(const nlohmann::json& orders) {
    auto spec = dir_ / "orders.json";
    auto out = dir_ / "envelopes.json";
    spit(spec, orders.dump());
    python({fixture_tool(), "envelopes", spec.string(), out.string()});
    return nlohmann::json::parse(slurp(out)).get<std::map<std::string, std::string>>();
  }
  std::string envelope(nlohmann::json order) {
    order["name"] = "one";
    return envelopes(nlohmann::json::array({order})).at("one");
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace tobrin::server::testing
