#include "unback/readers/personal/query_rows.h"

#include <cmath>

#include "base/log.h"

namespace tobrin::unback::personal {
namespace {

bool no_data(const Error& e, const QuerySpec& spec) {
  for (auto f : spec.no_data)
    if (has_fragment(e, f)) return true;
  return false;
}

}  // namespace

bool has_fragment(const Error& e, std::string_view fragment) { return e.text().find(fragment) != std::string::npos; }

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

Result<bool> for_each_row(sqlite::Database& db, const QuerySpec& spec,
                          const std::function<void(const sqlite::Statement&)>& row) {
  auto st = db.prepare(spec.sql);
  if (!st) {
    if (no_data(st.error(), spec)) return false;
    return fail(st.error());
  }
  int index = 1;
  for (const auto& a : spec.args) {
    if (const auto* i = std::get_if<std::int64_t>(&a)) {
      TRY(st->bind(index++, *i));
    } else {
      TRY(st->bind_real(index++, std::get<double>(a)));
    }
  }
  for (bool first = true;; first = false) {
    auto more = st->step();
    if (!more) {
      if (first) {
        if (no_data(more.error(), spec)) return false;
        return fail(more.error());
      }
      if (spec.row_errors == RowErrors::kReport) return fail(more.error());
      if (spec.row_errors == RowErrors::kEndLogged)
        log::warn("query rows ended early", {{"query", std::string(spec.sql.substr(0, 60))}, {"error", more.error().text()}});
      return true;
    }
    if (!*more) return true;
    row(*st);
  }
}

}  // namespace tobrin::unback::personal
