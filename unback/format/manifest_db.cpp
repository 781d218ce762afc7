#include "unback/format/manifest_db.h"

#include "unback/format/record_plists.h"

namespace tobrin::unback::format {

Result<sqlite::Database> open_manifest_db(const std::filesystem::path& record, sqlite::OpenMode mode) {
  return sqlite::Database::open(manifest_db_path(record).string(), mode, sqlite::Trust::kUntrusted);
}

}  // namespace tobrin::unback::format
