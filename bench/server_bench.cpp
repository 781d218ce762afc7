// The server client's verification and the updater's download, beside
// independent tools doing the same work:
//   signature_verify  envelopes per second, ours and Python's cryptography
//                     (both on OpenSSL's Ed25519) over the same envelopes
//   update_download   a 200 MiB package from a loopback HTTPS server into a
//                     file with its SHA-256; ours in one pass, the reference
//                     `curl` then `sha256sum` of the same file
// Rounds alternate ours and the reference; the medians and the median ratio
// are reported.
//   server_bench [--filter=NAME]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/allocator.h"
#include "http/testing/https_test_support.h"
#include "bench/bench_report.h"
#include "server/signed_payload.h"
#include "server/updater.h"
#include "testing/test_util/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace tobrin;

// Runs up to two timed comparisons, each in its own subfolder of one temporary directory that main
// makes and removes. A comparison builds its fixtures first, then wraps our side and the reference
// as callables that return a rate, or nullopt when a round did not do the whole job, and hands
// both to bench::compare. The signature half builds a chain of files: root key, signed envelopes,
// then the plain list that Python reads. The download half takes its digest from an untimed
// reference run, and the later rounds on both sides work against that digest.
constexpr int kRounds = 5;
constexpr int kEnvelopes = 1000;
// 209,715,200 bytes; the unsigned shift still fits in 32 bits.
constexpr std::size_t kPackageBytes = 200u << 20;
const std::string kTool = std::string(TOBRIN_SOURCE_DIR) + "/server/testing/fixtures.py";

// Python's side of signature_verify: the same checks in the same order,
// members found as their exact text, root key loaded once.
constexpr const char* kVerifyScript = R"(
import base64, json, statistics, sys, time
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519
root = serialization.load_pem_public_key(open(sys.argv[1], 'rb').read())
envelopes = json.load(open(sys.argv[2]))
rounds = int(sys.argv[3])
dec = json.JSONDecoder()
WS = ' \t\r\n'
def b64(t):
    try:
        return base64.b64decode(t, validate=True)
    except Exception:
        return base64.b64decode(t + '=' * (-len(t) % 4), validate=True)
def members(s):
    out, i = {}, s.index('{') + 1
    while True:
        while s[i] in WS: i += 1
        if s[i] == '}': return out
        key, i = dec.raw_decode(s, i)
        while s[i] in WS: i += 1
        i += 1
        while s[i] in WS: i += 1
        start = i
        _, i = dec.raw_decode(s, i)
        out[key] = s[start:i]
        while s[i] in WS: i += 1
        if s[i] == ',': i += 1
def verify(text):
    text = ''.join(c for c in text if c not in WS)
    env = members(b64(text).decode())
    if json.loads(env['f']) != 2: raise ValueError('format')
    ic, p = env['ic'].encode(), env['p'].encode()
    root.verify(b64(json.loads(env['is'])), ic)
    inter = json.loads(ic)
    ed25519.Ed25519PublicKey.from_public_bytes(b64(inter['ipub'])).verify(b64(json.loads(env['s'])), p)
    return json.loads(p)
times = []
for _ in range(rounds):
    t = time.perf_counter()
    for e in envelopes: verify(e)
    times.append(time.perf_counter() - t)
print(len(envelopes) / statistics.median(times))
)";

using bench::expect;

// A program's standard output (no shell), or nullopt when it failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  auto result = test_util::run_program(argv);
  // A failed program's partial output is dropped, so callers can't mistake it for a result.
  if (result.exit_code != 0) return std::nullopt;
  // The explicit move matters: a member of a local is not moved implicitly on return, so the
  // output would be copied.
  return std::move(result.out);
}

// Wall time on the steady clock, which clock adjustments don't disturb. The callable's return
// value is dropped, so callers bring results out through reference captures.
template <class F>
double seconds(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void signature_verify(const fs::path& dir) {
  fs::create_directories(dir);
  // Later steps read root.key and root.pem from this folder, so key generation has to come first.
  expect(run({"/usr/bin/python3", kTool, "keygen", dir.string(), "root"}).has_value(), "keygen failed");
  nlohmann::json orders = nlohmann::json::array();
  for (int i = 0; i < kEnvelopes; ++i) {
    // Every payload differs: i = 0 gives latest "20261100" and i = 999 gives "20262099", so the
    // text stays eight digits long. The notes put multi-byte UTF-8 among the signed bytes.
    nlohmann::json payload = {{"latest", "2026" + std::to_string(1100 + i)}, {"winUrl", "https://dl.tobrin.app/p.zip"},
                              {"winSha256", std::string(64, 'a')}, {"notes", "通知 " + std::to_string(i)}, {"iat", 1800000000 + i}};
    // The payload goes in as dumped text, not as a nested object, so the tool receives exactly
    // these bytes. Even i sets wrap, which makes 500 of the 1000 envelopes.
    orders.push_back({{"name", "e" + std::to_string(i)}, {"root_key", (dir / "root.key").string()},
                      {"payload", payload.dump()}, {"iexp", 0}, {"wrap", i % 2 == 0}});
  }
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(dir / "orders.json") << orders.dump();
  expect(run({"/usr/bin/python3", kTool, "envelopes", (dir / "orders.json").string(), (dir / "envelopes.json").string()})
             .has_value(),
         "signing failed");
  std::ifstream in(dir / "envelopes.json");
  // The map sorts by name as text (e0, e1, e10, ...), so the order differs from the orders but is
  // the same for both sides, because the vector and the list are filled in one loop.
  auto by_name = nlohmann::json::parse(in).get<std::map<std::string, std::string>>();
  std::vector<std::string> envelopes;
  nlohmann::json list = nlohmann::json::array();
  for (auto& [name, text] : by_name) {
    envelopes.push_back(text);
    list.push_back(text);
  }
  std::ofstream(dir / "list.json") << list.dump();
  fs::create_directories(dir / "keys");
  // Only the PEM that Python loads as a public key is copied; root.key stays outside the folder
  // the verifier reads.
  fs::copy_file(dir / "root.pem", dir / "keys" / "root.pem");

  server::RootKeys roots(std::make_shared<server::DiskKeyFolder>(dir / "keys"), "keys");
  server::SignedPayloads payloads(roots, server::unix_now);
  auto ours = [&]() -> std::optional<double> {
    std::size_t checked = 0;
    double rate = static_cast<double>(envelopes.size()) / seconds([&] {
      // Each payload's iat is at least 1800000000, so every parsed envelope adds one. The sum must
      // equal the envelope count, and it also makes the parsed results used.
      for (const auto& e : envelopes) checked += MUST(payloads.parse_remote_config(e, 0)).iat > 0;
    });
    if (checked != envelopes.size()) return std::nullopt;
    return rate;
  };
  auto ref = [&]() -> std::optional<double> {
    // The final "1" asks for one pass per process, because compare does the repeating. The script
    // times only its verify loop, so interpreter start and key loading are not in the rate.
    auto py = run({"/usr/bin/python3", "-c", kVerifyScript, (dir / "root.pem").string(), (dir / "list.json").string(), "1"});
    if (!py) return std::nullopt;
    // stod stops at the newline that print adds.
    return std::stod(*py);
  };
  expect(bench::compare("signature_verify", "env/s", bench::Better::kHigher, ours, ref, kRounds), "a round failed");
}

void update_download(const fs::path& dir) {
  fs::create_directories(dir);
  http::testing::TestPki pki(dir, "bench");
  std::string package(kPackageBytes, '\0');
  // Fills the package with repeatable varying bytes, taken from bits 13 to 20 of the product:
  // index 0 gives 0 and index 1 gives 187.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  http::testing::HttpsServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.server().Get("/pkg/package.zip", [&](const httplib::Request&, httplib::Response& res) {
    // The handler captures package by reference. It is declared before the server and so destroyed
    // after it.
    res.set_content_provider(package.size(), "application/zip",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // Hands over at most 1 MiB per call; the library calls again with a
                               // higher offset until the full size is sent, at least 200 calls
                               // here.
                               return sink.write(package.data() + offset, std::min<std::size_t>(length, 1 << 20));
                             });
  });
  server.start();
  const std::string url = server.base("https") + "/pkg/package.zip";
  std::stringstream ca;
  // The updater takes the CA as text, while curl gets the file's path.
  ca << std::ifstream(pki.ca_file).rdbuf();
  fs::create_directories(dir / "tmp");

  // The digest both sides must arrive at, from the first reference run.
  const fs::path ref_file = dir / "ref.zip";
  auto reference = [&] {
    // With -f an HTTP error status becomes a failing exit, so an error page is never hashed as the
    // package.
    expect(run({"/usr/bin/curl", "-s", "-f", "--cacert", pki.ca_file.string(), "-o", ref_file.string(), url}).has_value(), "curl failed");
    auto sum = run({"/usr/bin/sha256sum", ref_file.string()});
    expect(sum.has_value() && sum->size() >= 64, "sha256sum failed");
    // sha256sum prints 64 hex digits before the file name; the size check above keeps this cut
    // within the output.
    return sum->substr(0, 64);
  };
  const std::string digest = reference();
  // The prefix and the URL come from the same server base, so the package lies under the prefix
  // given here.
  server::Updater updater({.package_prefix = server.base("https") + "/pkg/", .ca_pem = ca.str(), .temp_root = dir / "tmp"});
  const double mib = static_cast<double>(kPackageBytes) / (1 << 20);
  auto ours = [&]() -> std::optional<double> {
    std::string path;
    double took = seconds([&] { path = MUST(updater.download_update_package(url, digest)); });
    const bool whole = fs::file_size(path) == kPackageBytes;
    // Removes the folder that holds the download, outside the timing and before the size verdict,
    // so a short file is cleaned up too and rounds don't pile up 200 MiB each.
    fs::remove_all(fs::path(path).parent_path());
    if (!whole) return std::nullopt;
    return mib / took;
  };
  auto ref = [&]() -> std::optional<double> {
    std::string got;
    // Times both programs together, including sha256sum reading the file back.
    double took = seconds([&] { got = reference(); });
    fs::remove(ref_file);
    if (got != digest) return std::nullopt;
    return mib / took;
  };
  expect(bench::compare("update_download", "MiB/s", bench::Better::kHigher, ours, ref, kRounds), "a round failed");
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "server");
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, and
  // dir points into it.
  char tmpl[] = "/tmp/server-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  expect(dir != nullptr, "no temporary folder");
  if (filter.wants("signature_verify")) signature_verify(fs::path(dir) / "sig");
  if (filter.wants("update_download")) update_download(fs::path(dir) / "dl");
  fs::remove_all(dir);
  return 0;
}
