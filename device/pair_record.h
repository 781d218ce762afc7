// Pair records (the host's pairing data for one device) and the on-disk
// store: one binary property list per device, "<UDID>.plist", plus an
// optional companion file, both mode 0600 in a folder of mode 0700.
//
// Device identifiers become file names only after a check: letters, digits
// and '-'. Files are replaced in one step (temporary file, flush, rename), so
// a reader never sees a half-written record. The store keeps no state but
// its folder and holds no lock; calls for different devices touch different
// files.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "device/lockdown_protocol.h"
#include "device/platform.h"
#include "plist/record.h"

namespace tobrin::device {

struct PairRecord {
  std::string host_id;
  std::string system_buid;
  Bytes host_certificate;  // PEM
  Bytes host_private_key;  // PEM
  Bytes root_certificate;  // PEM
  Bytes root_private_key;  // PEM
  Bytes device_certificate;  // PEM
  Bytes escrow_bag;
  std::string wifi_mac_address;
  std::string udid;  // never in the property list
  Bytes companion;   // kept in the companion file, never in the property list

  static constexpr auto plist_fields() {
    namespace ld = lockdown;
    return std::tuple{
        plist::field(ld::kKeyHostID, &PairRecord::host_id),
        plist::field(ld::kKeySystemBUID, &PairRecord::system_buid),
        plist::field(ld::kKeyHostCertificate, &PairRecord::host_certificate),
        plist::field(ld::kKeyHostPrivateKey, &PairRecord::host_private_key),
        plist::field(ld::kKeyRootCertificate, &PairRecord::root_certificate),
        plist::field(ld::kKeyRootPrivateKey, &PairRecord::root_private_key),
        plist::field(ld::kKeyDeviceCertificate, &PairRecord::device_certificate),
        plist::field(ld::kKeyEscrowBag, &PairRecord::escrow_bag, plist::kOmitEmpty),
        plist::field(ld::kKeyWiFiMACAddress, &PairRecord::wifi_mac_address, plist::kOmitEmpty),
    };
  }
};

// Load's answer when the record file does not exist.
extern const ErrorId kErrPairRecordNotFound;

// Any plist form. No field is required here.
Result<PairRecord> parse_pair_record(const std::string& udid, ByteView data);

// True for a non-empty text of letters, digits and '-'.
bool is_valid_udid(std::string_view udid);

class PairRecordStore {
 public:
  virtual ~PairRecordStore() = default;
  // Removes the record and the companion file; missing files are no error.
  virtual Result<void> remove(const std::string& udid) = 0;
  // UDIDs with a record, in file-name order.
  virtual Result<std::vector<std::string>> list() = 0;
  // kErrPairRecordNotFound when there is no record file.
  virtual Result<PairRecord> load(const std::string& udid) = 0;
  virtual Result<void> save(const PairRecord& record) = 0;
};

// TOBRIN_PAIR_RECORD_DIR as given, else $HOME/tobrin/lockdown. Not created here.
Result<std::string> default_pair_record_dir(const Environment& env = process_environment());

class PairRecordDir final : public PairRecordStore {
 public:
  // Empty `dir`: the default folder. Creates the folder (mode 0700).
  static Result<std::unique_ptr<PairRecordDir>> open(const std::string& dir,
                                                     const Environment& env = process_environment());

  Result<void> remove(const std::string& udid) override;
  Result<std::vector<std::string>> list() override;
  Result<PairRecord> load(const std::string& udid) override;
  Result<void> save(const PairRecord& record) override;

  const std::string& dir() const { return dir_; }
  std::string record_file_path(const std::string& udid) const;
  std::string companion_file_path(const std::string& udid) const;

 private:
  explicit PairRecordDir(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace tobrin::device
