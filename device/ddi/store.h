// The developer disk image store: image files on the local disk, fetched
// over HTTP(S) when missing or incomplete.
//
// Classic images (below iOS 17): one image and its signature per known
// version, under <base>/<version>. Personalised images (iOS 17 on): one set
// of three files for every device, under <base>/ddi27, fetched file by file
// or, failing that, as one zip archive.
//
// Blocking: every call runs on the caller's thread; each download is bounded
// by the client's 5-minute limit. Two callers on one base folder (threads or
// processes) are serialised by a lock file in that folder. Files are written
// to temporary names and renamed, so a file at a final name is always whole.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/https_client.h"
#include "base/result.h"

namespace tobrin::device::ddi {

extern const ErrorId kErrNoImageForVersion;
extern const ErrorId kErrNeedsPersonalizedImage;

inline constexpr std::string_view kProgramSubFolder = "tobrin-dev-tools";
inline constexpr std::string_view kClassicImageName = "DeveloperDiskImage.dmg";
inline constexpr std::string_view kSignatureSuffix = ".signature";
inline constexpr std::string_view kSignatureName = "DeveloperDiskImage.dmg.signature";
inline constexpr std::string_view kPersonalizedFolder = "ddi27";
// In download order; the build manifest doubles as the marker of a set.
inline constexpr std::array<std::string_view, 3> kPersonalizedNames = {"BuildManifest.plist", "Image.dmg",
                                                                       "Image.dmg.trustcache"};
inline constexpr std::string_view kBuildManifestName = "BuildManifest.plist";
inline constexpr std::string_view kMarkerName = "BuildManifest.plist";
inline constexpr std::string_view kArchiveName = "ddi27.zip";

// Where the store fetches from; tests point these at a local server.
struct StoreSources {
  std::string classic_image_base = "https://downloads.tobrin.dev/ddi/classic/";
  std::string classic_image_name = "DeveloperDiskImage.dmg";
  std::string signature_base = "https://downloads.tobrin.dev/ddi/classic/";
  std::string signature_name = "DeveloperDiskImage.dmg.signature";
  std::string personalized_base = "https://downloads.tobrin.dev/ddi/personalized/";
  std::string archive_url = "https://downloads.tobrin.dev/ddi/personalized/ddi27.zip";
  std::string referer = "https://tobrin.dev/";
  http::ClientOptions http{.total_timeout = std::chrono::minutes(5)};
};

// The 67 versions for which classic images are kept, ascending. An entry may
// carry a build suffix after " ("; only the part before it counts.
extern const std::array<std::string_view, 67> kKnownImageVersions;

// The text before the first "." read as a decimal number.
Result<std::int64_t> image_major_version(std::string_view version);
// Every "."-separated part as a number (a part that is no number counts 0).
std::vector<std::int64_t> parse_image_version(std::string_view version);
// The exact listed version, else the highest listed below it; "" when none.
std::string match_known_image_version(std::string_view version);
// A non-empty regular file.
bool ddi_store_path_exists(const std::filesystem::path& path);
// $XDG_CACHE_HOME/<sub>, else $HOME/.cache/<sub>.
Result<std::filesystem::path> ddi_store_root();

// Unpacks a zip archive under `dest`. Entries that would leave it (a ".."
// step, an absolute name, a symbolic link) are refused, ending the unpacking;
// files go through temporary names; modes keep the archive's permission bits
// (no set-id bits). Entries unpacked before a refusal stay.
Result<void> unzip_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);
// The folder holding the first complete personalised set under `folder`, in
// lexical walk order: the marker file and every set file, each non-empty.
// Unreadable sub-folders are skipped.
Result<std::filesystem::path> find_marker_folder(const std::filesystem::path& folder);

class ImageStore {
 public:
  explicit ImageStore(StoreSources sources = {});

  // The classic image for the device's iOS version (signature beside it).
  // Both files are requested on every call; when a request fails and both
  // are on disk and non-empty, those are used (logged).
  Result<std::filesystem::path> ensure_developer_disk_image(std::string_view version,
                                                            const std::filesystem::path& base);
  // The folder of a complete personalised set.
  Result<std::filesystem::path> ensure_personalized_image_files(const std::filesystem::path& base);

  Result<void> download_file(const std::filesystem::path& target, const std::string& url);
  Result<void> download_personalized_files(const std::filesystem::path& folder);

 private:
  StoreSources sources_;
};

}  // namespace tobrin::device::ddi
