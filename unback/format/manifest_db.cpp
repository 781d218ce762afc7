#include "unback/format/manifest_db.h"

#include "unback/format/record_plists.h"

namespace tobrin::unback::format {

const ErrorId kErrManifestUnreadable{"backup manifest database cannot be read"};

Result<sqlite::Database> open_manifest_db(const std::filesystem::path& record, sqlite::OpenMode mode) {
  return sqlite::Database::open(manifest_db_path(record).string(), mode, sqlite::Trust::kUntrusted);
}

Error manifest_unreadable(Error cause) {
  return Error::wrap(kErrManifestUnreadable.name, std::move(cause)).with_id(kErrManifestUnreadable);
}

}  // namespace tobrin::unback::format
