// The stored files of an encrypted record decrypted a batch at a time on a
// few threads, each straight to its own place in the tree.
//
// A record is mostly small files, and one thread spends most of its time
// waiting on the file system for each. The caller names every file in row
// order (ExtractedNames) and adds it; a batch only takes files whose names
// cannot meet (admits()), so the files of one batch can be written in any
// order and the names are those that one thread taking the rows one by one
// would give. run() hands the outcomes back in the order added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/context.h"
#include "base/result.h"
#include "services/backup/tree_copy.h"
#include "unback/format/record_decrypt.h"

namespace tobrin::services::backup {

class DecryptionBatch {
 public:
  struct Job {
    std::string file_id, domain, relative;  // the manifest row, for the caller's log
    std::string src;                        // below the record
    Bytes key;                              // the file key, wiped once used or dropped
    std::int64_t size = 0;                  // as the file record gives it
    std::string dest;                       // below the tree, as ExtractedNames placed it
  };
  using Outcome = std::function<Result<void>(const Job&, const Result<unback::format::DecryptedFile>&)>;

  // Reads from `record` and writes below `tree`, both outliving this.
  DecryptionBatch(const ConfinedDir& record, const ConfinedDir& tree);
  DecryptionBatch(const DecryptionBatch&) = delete;
  DecryptionBatch& operator=(const DecryptionBatch&) = delete;
  ~DecryptionBatch();  // wipes the keys of jobs never run

  // Whether a file named `dest` may join: neither it nor one of its folders
  // is a name that a job of the batch writes, nor one of their folders a
  // name it writes.
  bool admits(std::string_view dest) const;
  // Enough files or stored bytes wait for a run.
  bool full() const;
  void add(Job job);

  // Decrypts the batch (decrypt_stored_file), then calls `outcome` for each
  // job in the order added, and empties the batch. A job not begun when
  // `ctx` ended is not run: ctx's error after the outcomes of those that
  // were. The first error `outcome` returns ends the calls.
  Result<void> run(const Context& ctx, const Outcome& outcome);

 private:
  const ConfinedDir& record_;
  const ConfinedDir& tree_;
  std::vector<Job> jobs_;
  std::uint64_t bytes_ = 0;
  ExtractedNames names_;  // the names the batch writes
};

}  // namespace tobrin::services::backup
