// Client of the device's image-mounter service: Developer Mode state, the
// list of mounted images, the classic and the personalised mount with the
// image streamed over the same connection, and the unmount.
//
// Ownership: the client owns its service connection; close() ends it.
// Concurrency: one caller at a time; requests and replies pair up strictly
// in order. Blocking: every reply read is bounded by `reply` (2 minutes),
// every request write and every upload chunk by `write` (30 seconds); a
// stalled device gives a time-out error, never a hang. Every deadline set on
// the connection is cleared again before the operation returns.
//
// Progress of an upload is logged at Debug level ("sent", "size") once per
// MiB and at the announced length.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "device/ddi/build_manifest.h"
#include "device/ddi/tss.h"
#include "device/manager.h"
#include "plist/value.h"

namespace tobrin::device::ddi {

extern const ErrorId kErrNoDevice;

inline constexpr std::size_t kUploadChunk = 16384;
inline constexpr std::int64_t kProgressInterval = 1048576;

struct MounterTimeouts {
  std::chrono::milliseconds reply{std::chrono::minutes(2)};
  std::chrono::milliseconds write{std::chrono::seconds(30)};
  std::chrono::milliseconds upload_reply{std::chrono::seconds(2)};
};

// The candidate names of the personalised set's image and trust cache.
inline constexpr std::array<std::string_view, 3> kImageCandidates = {"Image.dmg", "PersonalizedDMG.dmg",
                                                                     "DeveloperDiskImage.dmg"};
inline constexpr std::array<std::string_view, 3> kTrustCacheCandidates = {"Image.dmg.trustcache", "Image.trustcache",
                                                                          "DeveloperDiskImage.dmg.trustcache"};

// A fresh signing-server client for one personalised mount.
using TSSClientFactory = std::function<TSSClient()>;

class ImageMounterClient {
 public:
  explicit ImageMounterClient(std::unique_ptr<Stream> conn, MounterTimeouts timeouts = {});
  ~ImageMounterClient();
  ImageMounterClient(const ImageMounterClient&) = delete;
  ImageMounterClient& operator=(const ImageMounterClient&) = delete;

  // Opens the service; ctx bounds the opening only. kErrNoDevice without a device.
  static Result<std::unique_ptr<ImageMounterClient>> open(const Context& ctx, const Device* device,
                                                          MounterTimeouts timeouts = {});
  void close();

  Result<bool> is_dev_mode_enabled();
  // Signatures of the mounted images of `image_type`, in reply order.
  Result<std::vector<Bytes>> list_images(std::string_view image_type);
  // The classic image; its signature lies beside it ("<image>.signature").
  Result<void> mount_developer_image(const std::filesystem::path& image);
  Result<void> unmount_developer_image();
  // The personalised set in `folder` (manifest, image, trust cache), with a
  // ticket for this device from the signing server.
  Result<void> mount_personalized_image(const std::filesystem::path& folder, std::uint64_t ecid,
                                        const TSSClientFactory& tss = TSSClient::with_default_client);

  // The steps the operations are made of.
  Result<plist::Dictionary> send_mounter_command(const plist::Dictionary& request);
  Result<Bytes> read_mounter_reply();
  Result<void> announce_image_upload(std::string_view image_type, const Bytes& signature, std::int64_t length);
  // The count of bytes sent comes back beside success or failure.
  std::pair<std::int64_t, Result<void>> upload_image_bytes(Reader& source, std::int64_t length);
  std::string read_upload_reply();
  Result<void> wait_mounter_status(std::string_view expected);
  Result<void> send_mount_request(std::string_view image_type, const Bytes& signature);
  Result<PersonalizationIdentifiers> query_personalization_identifiers();
  Result<Bytes> query_personalization_nonce();
  Result<void> send_personalized_mount_request(const Bytes& ticket, const Bytes& trust_cache);

 private:
  Result<void> write_request(const plist::Dictionary& request);
  void hang_up();

  std::unique_ptr<Stream> conn_;
  MounterTimeouts timeouts_;
};

// The signature ("<path>.signature") and the image's size; the path must end in ".dmg".
Result<std::pair<Bytes, std::int64_t>> read_image_signature(const std::filesystem::path& image);
// The preferred name, its base name, then the candidates; else folder/preferred.
std::filesystem::path find_image_file(const std::filesystem::path& folder, std::string_view preferred,
                                      std::span<const std::string_view> candidates);
// Examinable and not a folder (size 0 counts).
bool image_path_exists(const std::filesystem::path& path);

}  // namespace tobrin::device::ddi
