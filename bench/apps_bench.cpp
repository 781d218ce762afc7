// App listing and app installation streaming against the simulated services,
// each service on its own thread at the far end of a socket pair.
//   app_list               the user-apps page's listing: 500 apps with every
//                          attribute the record maps, through the
//                          installation proxy's pages, made into the page's JSON
//   install_stream         a 200 MiB package of stored entries to the
//                          simulated installer (which checks every CRC-32),
//                          beside a raw copy of the package's bytes over the
//                          same kind of socket
//   install_stream_deflate the same content stored compressed in the package
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "base/net.h"
#include "bench/bench_report.h"
#include "device/services/installation_proxy.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/zip_conduit.h"
#include "plist/plist.h"
#include "services/apps/app_service.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/apps/pair_device.h"
#include "testing/devsim/services/plist_services.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
namespace ip = device::services::installation_proxy;
using Seconds = std::chrono::duration<double>;

// One app as a device reports it when every attribute is asked for.
plist::Dictionary full_app(int i) {
  plist::Dictionary a;
  std::string id = "com.example.app" + std::to_string(i);
  auto text = [&](std::string_view key, std::string v) { a.add(std::string(key), plist::make_string(std::move(v))); };
  text(ip::attr::kBundleIdentifier, id);
  text(ip::attr::kBundleName, "App " + std::to_string(i));
  text(ip::attr::kBundleDisplayName, "App " + std::to_string(i));
  text(ip::attr::kBundleExecutable, "App" + std::to_string(i));
  text(ip::attr::kBundleVersion, std::to_string(100 + i));
  text(ip::attr::kBundleShortVersion, "1." + std::to_string(i));
  text(ip::attr::kApplicationType, "User");
  text(ip::attr::kContainer, "/private/var/mobile/Containers/Data/Application/" + id);
  text(ip::attr::kPath, "/private/var/containers/Bundle/Application/" + id + "/App.app");
  text(ip::attr::kMinimumOSVersion, "15.0");
  text(ip::attr::kSignerIdentity, "Apple iPhone OS Application Signing");
  a.add(std::string(ip::attr::kApplicationSINF), plist::make_data(Bytes(1024, static_cast<std::uint8_t>(i))));
  a.add(std::string(ip::attr::kITunesMetadata), plist::make_data(Bytes(4096, static_cast<std::uint8_t>(i + 1))));
  a.add(std::string(ip::attr::kDynamicDiskUsage), plist::make_uint(1000000ull * (i + 1)));
  a.add(std::string(ip::attr::kStaticDiskUsage), plist::make_uint(500000ull * (i + 1)));
  plist::Array family;
  family.items.push_back(plist::make_uint(1));
  family.items.push_back(plist::make_uint(2));
  a.add(std::string(ip::attr::kDeviceFamily), plist::Value(std::move(family)));
  a.add(std::string(ip::attr::kFileSharingEnabled), plist::make_bool(i % 3 == 0));
  plist::Array platforms;
  platforms.items.push_back(plist::make_string("iPhoneOS"));
  a.add(std::string(ip::attr::kSupportedPlatforms), plist::Value(std::move(platforms)));
  plist::Dictionary ent;
  ent.add("application-identifier", plist::make_string("ABCDE12345." + id));
  ent.add("com.apple.developer.team-identifier", plist::make_string("ABCDE12345"));
  ent.add("get-task-allow", plist::make_bool(false));
  plist::Array groups;
  for (int g = 0; g < 3; ++g) groups.items.push_back(plist::make_string("group." + id + "." + std::to_string(g)));
  ent.add("com.apple.security.application-groups", plist::Value(std::move(groups)));
  a.add(std::string(ip::attr::kEntitlements), plist::Value(std::move(ent)));
  return a;
}

// What the user-apps page waits for: the browse of every attribute the
// record maps (pages of 100) and the records as the page's JSON.
bool app_list() {
  devsim::services::InstallationProxySim sim;
  sim.page_size = 100;
  for (int i = 0; i < 500; ++i) sim.apps.push_back(full_app(i));
  devsim::apps::PairDevice dev([&](Stream& s) { devsim::services::serve_installation_proxy(s, sim); });
  auto client = device::services::InstallationProxyClient::open(Context(), &dev.device);
  if (!client) return false;
  std::vector<double> ms;
  for (int round = 0; round < bench::kRounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    auto apps = (*client)->browse(Context().with_timeout(std::chrono::seconds(30)), "User");
    if (!apps || apps->size() != 500) return false;
    nlohmann::ordered_json page = nlohmann::ordered_json::array();
    for (const auto& a : *apps) page.push_back(services::apps::app_record_json(a));
    if (page.dump().size() < 500 * 1000) return false;
    ms.push_back(Seconds(std::chrono::steady_clock::now() - t0).count() * 1e3);
  }
  (*client)->close();
  std::sort(ms.begin(), ms.end());
  bench::report("app_list", {ms[ms.size() / 2], "ms"}, std::nullopt, bench::Better::kLower);
  return true;
}

constexpr std::size_t kPackage = 200u << 20;
constexpr int kFiles = 50;

void make_package(const std::string& path, bool deflate) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  std::mt19937_64 rng(7);
  std::string chunk(kPackage / kFiles, '\0');
  for (int f = 0; f < kFiles; ++f) {
    // Compressible but not trivial: random words from a small alphabet.
    for (auto& c : chunk) c = static_cast<char>('a' + rng() % 16);
    zip_fileinfo info{};
    std::string name = "Payload/Bench.app/file" + std::to_string(f);
    zipOpenNewFileInZip64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
                          deflate ? 1 : 0, 1);
    zipWriteInFileInZip(z, chunk.data(), static_cast<unsigned>(chunk.size()));
    zipCloseFileInZip(z);
  }
  zipClose(z, nullptr);
}

// One install of the package; MB/s, or nullopt.
std::optional<double> install_once(devsim::apps::PairDevice& dev, const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  auto inst = device::services::ZipConduitInstaller::open(Context(), &dev.device);
  if (!inst) return std::nullopt;
  auto r = (*inst)->install(path);
  (*inst)->close();
  if (!r) {
    std::fprintf(stderr, "install: %s\n", r.error().text().c_str());
    return std::nullopt;
  }
  return (kPackage / 1e6) / Seconds(std::chrono::steady_clock::now() - t0).count();
}

// The package's bytes, read and written through 32 KiB buffers to a reader
// that drops them; MB/s, or nullopt.
std::optional<double> raw_copy_once(const std::string& path) {
  auto t0 = std::chrono::steady_clock::now();
  auto pair = net::socket_pair();
  if (!pair) return std::nullopt;
  std::thread sink([s = std::move(pair->second)] {
    Bytes buf(256 * 1024);
    while (s->read(buf)) {
    }
  });
  std::ifstream in(path, std::ios::binary);
  Bytes buf(32768);
  bool ok = true;
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    ok = ok && pair->first->write(ByteView(buf.data(), n)).has_value();
  }
  pair->first->shutdown_write();
  sink.join();
  if (!ok) return std::nullopt;
  return (static_cast<double>(fs::file_size(path)) / 1e6) / Seconds(std::chrono::steady_clock::now() - t0).count();
}

bool install_stream(const fs::path& work, bool deflate) {
  std::string pkg = (work / (deflate ? "deflate.ipa" : "stored.ipa")).string();
  make_package(pkg, deflate);
  devsim::apps::InstallerSim sim;
  sim.keep_limit = 0;
  sim.progress.clear();
  devsim::apps::PairDevice dev([&](Stream& s) { devsim::apps::serve_installer(s, sim); });
  if (deflate) {
    std::vector<double> rates;
    for (int round = 0; round < 5; ++round) {
      auto r = install_once(dev, pkg);
      if (!r) return false;
      rates.push_back(*r);
    }
    std::sort(rates.begin(), rates.end());
    bench::report("install_stream_deflate", {rates[rates.size() / 2], "MB/s"}, std::nullopt, bench::Better::kHigher);
    return true;
  }
  return bench::compare("install_stream", "MB/s", bench::Better::kHigher, [&] { return install_once(dev, pkg); },
                        [&] { return raw_copy_once(pkg); }, 5);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "apps");
  auto wanted = [&](std::string_view name) { return filter.wants(name); };
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path work = base / ("tobrin-apps-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  int rc = 0;
  if (wanted("app_list") && !app_list()) rc = 1;
  if (wanted("install_stream") && !install_stream(work, false)) rc = 1;
  if (wanted("install_stream_deflate") && !install_stream(work, true)) rc = 1;
  std::error_code ec;
  fs::remove_all(work, ec);
  return rc;
}
