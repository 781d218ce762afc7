// The simulated image-mounter service: Developer Mode state, mounted images,
// the upload byte sink (counts the bytes, keeps a copy, checks the announced
// length), classic and personalised mounts, unmount, personalisation
// identifiers and nonce, and fault modes (a slow reader, a stalled reader).
//
// Per-device state is SimDevice::extension<MounterSim>(); tests change it
// between connections and read what the service received. serve_mounter
// also runs on any Stream (one end of a socket pair).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/context.h"
#include "base/io.h"
#include "plist/value.h"

namespace tobrin::devsim::ddi {

struct MountedImage {
  std::string type;
  Bytes signature;
};

struct MounterSim {
  mutable std::mutex mu;

  bool developer_mode = true;
  std::vector<MountedImage> mounted;

  // Personalisation.
  std::optional<std::uint64_t> board_id = 0x0C;
  std::optional<std::uint64_t> chip_id = 0x8110;
  std::uint64_t security_domain = 1;
  plist::Dictionary ap_entries;  // sent beside the ids (keys beginning "Ap,")
  Bytes nonce = Bytes(32, 0x4e);
  // When set, a personalised mount whose ticket differs is refused.
  std::optional<Bytes> expected_ticket;

  // The last upload.
  std::uint64_t announced_size = 0;
  std::string upload_type;
  Bytes upload_signature;
  std::uint64_t received = 0;
  bool upload_complete = false;
  bool keep_upload = true;  // keep a copy of the bytes (up to 64 MiB)
  Bytes upload;
  Bytes trust_cache;  // of the last personalised mount

  // Faults.
  std::chrono::milliseconds read_delay{0};         // slow reader: a pause before every read
  std::optional<std::uint64_t> stall_after;        // stops reading after this many upload bytes
  std::string stall_reply_detail;                  // sent (as DetailedError) when stalling, if not empty
  std::optional<std::string> refuse_mount;         // the mount answers with this Error
  bool drop_on_unmount = false;                    // ends the connection instead of answering
  int drop_requests = 0;                           // the next n requests end their connection unanswered
  int connections = 0;                             // connections served so far

  std::vector<plist::Dictionary> requests;  // every request received, in order
};

// Serves one connection until the peer hangs up, closes, or fails.
// A stalled reader holds still for 3 seconds or until ctx ends.
void serve_mounter(Stream& stream, MounterSim& state, const Context& ctx = {});

}  // namespace tobrin::devsim::ddi
