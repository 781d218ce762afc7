// The registry's object decoders of the archived records (records.h).
#pragma once

#include "device/dtx/archive_decoder.h"

namespace tobrin::device::dtx {

Dynamic decode_tap_message(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_cluster_info(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_ns_error(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_ns_date(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_ns_null(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_data(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_ns_value(const plist::Dictionary& object, ArchiveReader& reader);
Dynamic decode_ns_uuid(const plist::Dictionary& object, ArchiveReader& reader);

// Milliseconds since the Unix epoch of an "NS.time" (seconds since 2001),
// truncated toward zero; nullopt when not finite or out of the clock's range.
std::optional<std::int64_t> ns_time_to_unix_millis(double seconds_since_2001);

}  // namespace tobrin::device::dtx
