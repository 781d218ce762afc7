#include "unback/export/html_images.h"

#include <map>

#include "unback/common/html_text.h"
#include "unback/common/data_urls.h"

namespace tobrin::unback::export_ {

Result<std::string> rewrite_html_image_sources(std::string_view html, MediaExporter* exporter,
                                               std::string_view subfolder, std::string_view base_name) {
  if (!exporter) return std::string(html);
  constexpr std::string_view kOpen = "src=\"data:";
  std::string out;
  out.reserve(html.size());
  std::map<std::string_view, std::string> saved;  // data URL -> its link
  int counter = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = html.find(kOpen, from);
    if (at == std::string_view::npos) break;
    const std::size_t url_start = at + 5;  // past src="
    const std::size_t close = html.find('"', url_start);
    if (close == std::string_view::npos) break;
    const std::string_view url = html.substr(url_start, close - url_start);
    out.append(html.substr(from, url_start - from));
    if (auto it = saved.find(url); it != saved.end()) {
      out += it->second;
    } else if (auto decoded = common::decode_data_url(url)) {
      const std::string name = std::string(base_name) + std::to_string(++counter) + decoded->extension;
      auto relative = exporter->save(subfolder, name, decoded->bytes);
      if (!relative) return std::unexpected(relative.error());
      std::string link = common::html_link(*relative);
      out += link;
      saved.emplace(url, std::move(link));
    } else {
      out.append(url);
    }
    out.push_back('"');
    from = close + 1;
  }
  out.append(html.substr(from));
  return out;
}

}  // namespace tobrin::unback::export_
