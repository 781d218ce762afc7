// One query per chunk of ids: head + "?,?,..." + tail, the chunk's ids as
// its parameters. The first failing chunk ends the walk with its error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sqlite/sqlite.h"

namespace tobrin::unback::messages {

inline constexpr std::size_t kIdChunkSize = 500;

template <class OnRow>
Result<void> for_each_id_chunk(sqlite::Database& db, std::span<const std::int64_t> ids, std::string_view head,
                               std::string_view tail, OnRow&& on_row) {
  for (std::size_t start = 0; start < ids.size(); start += kIdChunkSize) {
    const auto chunk = ids.subspan(start, std::min(kIdChunkSize, ids.size() - start));
    std::string sql(head);
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += tail;
    auto st = TRY(db.prepare(sql));
    for (std::size_t i = 0; i < chunk.size(); ++i) TRY(st.bind(static_cast<int>(i + 1), chunk[i]));
    while (TRY(st.step())) on_row(st);
  }
  return {};
}

}  // namespace tobrin::unback::messages
