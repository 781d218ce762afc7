#include "unback/format/domains.h"

#include "base/strings.h"
#include "unback/format/record_words.h"

namespace tobrin::unback::format {

namespace w = words;

bool is_app_domain(std::string_view domain) {
  for (auto prefix : w::kAppDomainPrefixes)
    if (domain.starts_with(prefix)) return true;
  return false;
}

std::string bundle_id_from_domain(std::string_view domain) {
  std::string_view rest;
  bool matched = false;
  for (auto prefix : w::kAppDomainPrefixes) {
    if (!domain.starts_with(prefix)) continue;
    rest = domain.substr(prefix.size());
    matched = true;
    break;
  }
  if (!matched) return {};
  if (rest.ends_with(w::kDomainTrailingSeparator)) rest.remove_suffix(w::kDomainTrailingSeparator.size());
  if (rest.ends_with(w::kLibrary)) rest.remove_suffix(w::kLibrary.size());
  return std::string(trim(rest));
}

bool domain_of_kept_apps(std::string_view domain, const std::set<std::string, std::less<>>& bundle_ids) {
  if (!is_app_domain(domain)) return false;
  for (const auto& id : bundle_ids) {
    if (id.empty()) continue;  // would match every group domain
    if (domain.starts_with(w::kAppDomain) && domain.substr(w::kAppDomain.size()) == id) return true;
    if (domain.starts_with(w::kAppGroupDomain) && domain.find(id) != std::string_view::npos) return true;
    if (domain.starts_with(w::kAppPluginDomain) && domain.substr(w::kAppPluginDomain.size()).starts_with(id))
      return true;
  }
  return false;
}

SystemDataId parse_system_data_id(std::string_view id) {
  if (!id.starts_with(w::kSystemDataPrefix)) return {};
  return {std::string(trim(id.substr(w::kSystemDataPrefix.size()))), true};
}

}  // namespace tobrin::unback::format
