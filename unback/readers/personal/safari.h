// Safari's bookmarks, visited pages and open tabs from an extracted backup
// tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::personal {

struct SafariBookmark {
  std::int64_t ID = 0;
  std::string Title;
  std::string URL;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &SafariBookmark::ID),
                      json_field("Title", &SafariBookmark::Title),
                      json_field("URL", &SafariBookmark::URL)};
  }
};

struct SafariHistoryItem {
  std::int64_t ID = 0;
  std::string URL;
  std::string Title;
  std::int64_t VisitTime = 0;  // Unix seconds
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &SafariHistoryItem::ID),
                      json_field("URL", &SafariHistoryItem::URL),
                      json_field("Title", &SafariHistoryItem::Title),
                      json_field("VisitTime", &SafariHistoryItem::VisitTime)};
  }
};

struct SafariTab {
  std::int64_t ID = 0;
  std::string Title;
  std::string URL;
  std::string Folder;  // tab group
  std::int64_t Hidden = 0;
  std::int64_t OrderIndex = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &SafariTab::ID),
                      json_field("Title", &SafariTab::Title),
                      json_field("URL", &SafariTab::URL),
                      json_field("Folder", &SafariTab::Folder),
                      json_field("Hidden", &SafariTab::Hidden),
                      json_field("OrderIndex", &SafariTab::OrderIndex)};
  }
};

// Bookmarks once per title and address (the first keeps its place); any
// query failure is an error.
Result<std::vector<SafariBookmark>> read_safari_bookmarks(const std::string& unback_path);
// Every visit; any query failure is an error.
Result<std::vector<SafariHistoryItem>> read_safari_history(const std::string& unback_path);
// The tabs of the tab groups; [] when the tab database does not match.
Result<std::vector<SafariTab>> read_safari_tabs(const std::string& unback_path);

}  // namespace tobrin::unback::personal
