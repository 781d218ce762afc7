// Who a system sample's process rows belong to: a table from process id to
// the app identity of the process list joined with the installed apps, its
// repair by process name, and the rows enriched with those texts. The
// system listener owns the table; these functions keep no state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "device/instruments/connection.h"
#include "device/manager.h"
#include "services/devices/device_access.h"

namespace tobrin::services::monitor {

// Read from the process records and written into sample rows under these
// keys: the process name first (processes are matched by it), then the
// bundle identifier and the app texts.
inline constexpr std::array<std::string_view, 6> kIdentityKeys = {
    "Name", "CFBundleIdentifier", "CFBundleDisplayName", "CFBundleName", "CFBundleShortVersionString",
    "CFBundleExecutable"};

struct ProcessIdentity {
  std::array<std::string, kIdentityKeys.size()> texts;
  const std::string& name() const { return texts[0]; }
  const std::string& bundle_id() const { return texts[1]; }
};

// Identities are shared: rows enriched from a table keep theirs when the
// table is replaced.
using ProcessTable = std::unordered_map<std::uint64_t, std::shared_ptr<const ProcessIdentity>>;

// One process row of a system sample: the device's attributes as decoded,
// the process id they hold and, once enriched, the identity whose non-empty
// texts stand for the row's own under the same keys.
struct ProcessRow {
  nlohmann::json attributes;
  std::optional<std::uint64_t> pid;  // point_pid() of the "pid" attribute
  std::shared_ptr<const ProcessIdentity> identity;

  explicit ProcessRow(nlohmann::json decoded);
};

std::vector<ProcessRow> process_rows(std::vector<nlohmann::json> decoded);

// A process id from a decoded value: non-negative integers of either kind,
// non-negative floats (truncated, unsigned); nothing else.
std::optional<std::uint64_t> point_pid(const nlohmann::json& v);

// The table of process records (a JSON list of maps keyed "Pid", "Name",
// ...); records without a usable "Pid" are skipped, a later one replaces an
// earlier one of the same pid.
ProcessTable table_from_records(const nlohmann::json& records);

// The process list joined with the installed apps, through JSON (numbers
// come back as floats); none when the list cannot be read (logged).
std::optional<ProcessTable> build_process_table(const devices::DeviceAccess& access, const Context& ctx,
                                                device::Device& d, device::instruments::InstrumentsConnection& conn);

bool has_unknown_pid(const std::vector<ProcessRow>& rows, const ProcessTable* table);
// Rows whose pid the table lacks take the identity of the one known process
// of their name that has a bundle identifier; a name two bundles share lends
// nothing.
void adopt_by_name(const std::vector<ProcessRow>& rows, ProcessTable& table);
// Gives each row its pid's identity from a non-empty table, and makes a row
// that is no map an empty map; rows stay as they are without a table or
// with an empty one.
void enrich_processes(std::vector<ProcessRow>& rows, const ProcessTable* table);

// The identity's non-empty text under `key`, which stands for the row's own;
// none when the row has no identity or it has no such text.
const std::string* identity_text(const ProcessRow& row, std::string_view key);

// The row as one JSON object: its attributes with the identity's non-empty
// texts written over them, keys in byte order (the stored form of
// base/json_text.h). Fails only for a binary attribute.
Result<void> append_process_row(std::string& out, const ProcessRow& row);

}  // namespace tobrin::services::monitor
