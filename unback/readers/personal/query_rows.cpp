#include "unback/readers/personal/query_rows.h"

#include <cmath>

namespace tobrin::unback::personal {

std::int64_t truncated_int(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.0e18) return INT64_MAX;
  if (v <= -9.0e18) return INT64_MIN;
  return static_cast<std::int64_t>(std::trunc(v));
}

std::string without_trailing_nuls(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Result<void> for_each_row(sqlite::Database& db, const QuerySpec& spec,
                          const std::function<void(const sqlite::Statement&)>& row) {
  auto st = TRY(db.prepare(spec.sql));
  int index = 1;
  for (const auto& a : spec.args) {
    if (const auto* i = std::get_if<std::int64_t>(&a)) {
      TRY(st.bind(index++, *i));
    } else {
      TRY(st.bind_real(index++, std::get<double>(a)));
    }
  }
  while (TRY(st.step())) row(st);
  return {};
}

}  // namespace tobrin::unback::personal
