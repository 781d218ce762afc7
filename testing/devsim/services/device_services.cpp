/*
 * Fills a simulated device with default files, apps and diagnostics, and carries power-log
 * archives from a pending list into the crash-report tree. The list has its own mutex, released
 * before the tree's is taken.
 */
#include "testing/devsim/services/device_services.h"

namespace tobrin::devsim::services {

DeviceServicesSim::DeviceServicesSim() {
  fill_default(installation_proxy, springboard, diagnostics);
  afc.add_file("/DCIM/100APPLE/IMG_0001.JPG", Bytes{0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0xff, 0xd9});
  afc.add_file("/DCIM/100APPLE/IMG_0002.MOV", Bytes(4096, 0x42));
  afc.add_dir("/Downloads");
  afc.add_dir("/Books");
  afc.add_file("/iTunes_Control/iTunes/iTunesPrefs", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'});
  afc.add_file("/PhotoData/Photos.sqlite", Bytes(8192, 0));
  // The relative target resolves from the root, so "/Photos/100APPLE/IMG_0001.JPG" reaches the
  // file under "/DCIM".
  afc.add_link("/Photos", "DCIM");
  crash_reports.add_file("/Chatter-2026-12-30-101500.ips",
                         Bytes{'{', '"', 'b', 'u', 'g', '_', 't', 'y', 'p', 'e', '"', ':', '"', '3', '0', '9', '"', '}'});
  crash_reports.add_dir("/Retired");
}

void DeviceServicesSim::add_powerlog_archive(std::string share_path, Bytes data) {
  std::lock_guard lock(powerlog_archives.mu);
  powerlog_archives.pending.emplace_back(std::move(share_path), std::move(data));
}

void DeviceServicesSim::move_powerlog_archives() {
  std::vector<std::pair<std::string, Bytes>> moving;
  {
    std::lock_guard lock(powerlog_archives.mu);
    ++powerlog_archives.moves;
    if (powerlog_archives.repeat) {
      // Copying keeps the list for the next trigger, whose files then replace those at the same
      // paths; the swap below empties it, so a second trigger adds nothing but still counts.
      moving = powerlog_archives.pending;
    } else {
      moving.swap(powerlog_archives.pending);
    }
  }
  for (auto& [path, data] : moving) crash_reports.add_file(path, std::move(data));
}

}  // namespace tobrin::devsim::services
