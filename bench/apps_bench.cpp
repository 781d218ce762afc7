// App listing and app installation streaming against the simulated services,
// each service on its own thread at the far end of a socket pair.
//   app_list               500 user apps with their sizes, through the
//                          installation proxy's pages
//   install_stream         a 200 MiB package of stored entries to the
//                          simulated installer (which checks every CRC-32),
//                          beside a raw copy of the package's bytes over the
//                          same kind of socket
//   install_stream_deflate the same content stored compressed in the package
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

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
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/apps/pair_device.h"
#include "testing/devsim/services/plist_services.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;
namespace ip = device::services::installation_proxy;
using Seconds = std::chrono::duration<double>;

template <class F>
double best_of(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) return -1;
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

bool app_list() {
  devsim::services::InstallationProxySim sim;
  sim.page_size = 100;
  for (int i = 0; i < 500; ++i) {
    plist::Dictionary a;
    std::string id = "com.example.app" + std::to_string(i);
    a.add(std::string(ip::attr::kBundleIdentifier), plist::make_string(id));
    a.add(std::string(ip::attr::kBundleName), plist::make_string("App " + std::to_string(i)));
    a.add(std::string(ip::attr::kBundleDisplayName), plist::make_string("App " + std::to_string(i)));
    a.add(std::string(ip::attr::kBundleShortVersion), plist::make_string("1." + std::to_string(i)));
    a.add(std::string(ip::attr::kApplicationType), plist::make_string("User"));
    a.add(std::string(ip::attr::kPath), plist::make_string("/private/var/containers/Bundle/Application/" + id));
    a.add(std::string(ip::attr::kDynamicDiskUsage), plist::make_uint(1000000ull * (i + 1)));
    a.add(std::string(ip::attr::kStaticDiskUsage), plist::make_uint(500000ull * (i + 1)));
    sim.apps.push_back(std::move(a));
  }
  devsim::apps::PairDevice dev([&](Stream& s) { devsim::services::serve_installation_proxy(s, sim); });
  auto client = device::services::InstallationProxyClient::open(Context(), &dev.device);
  if (!client) return false;
  double t = best_of(20, [&] {
    auto apps = (*client)->browse_disk_usage(Context().with_timeout(std::chrono::seconds(30)), "User");
    return apps && apps->size() == 500;
  });
  (*client)->close();
  if (t < 0) return false;
  bench::report("app_list", {t * 1e3, "ms"}, std::nullopt, bench::Better::kLower);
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

double install_rate(const std::string& path) {
  devsim::apps::InstallerSim sim;
  sim.keep_limit = 0;
  sim.progress.clear();
  devsim::apps::PairDevice dev([&](Stream& s) { devsim::apps::serve_installer(s, sim); });
  double t = best_of(5, [&] {
    auto inst = device::services::ZipConduitInstaller::open(Context(), &dev.device);
    if (!inst) return false;
    auto r = (*inst)->install(path);
    (*inst)->close();
    if (!r) std::fprintf(stderr, "install: %s\n", r.error().text().c_str());
    return r.has_value();
  });
  return t < 0 ? -1 : (kPackage / 1e6) / t;
}

// The package's bytes, read and written through 32 KiB buffers to a reader
// that drops them.
double raw_rate(const std::string& path) {
  double t = best_of(5, [&] {
    auto pair = net::socket_pair();
    if (!pair) return false;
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
    return ok;
  });
  return t < 0 ? -1 : (static_cast<double>(fs::file_size(path)) / 1e6) / t;
}

bool install_stream(const fs::path& work, bool deflate) {
  std::string pkg = (work / (deflate ? "deflate.ipa" : "stored.ipa")).string();
  make_package(pkg, deflate);
  double ours = install_rate(pkg);
  if (ours < 0) return false;
  if (deflate) {
    bench::report("install_stream_deflate", {ours, "MB/s"}, std::nullopt, bench::Better::kHigher);
    return true;
  }
  double ref = raw_rate(pkg);
  if (ref < 0) return false;
  bench::report("install_stream", {ours, "MB/s"}, bench::Figure{ref, "MB/s"}, bench::Better::kHigher);
  return true;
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
