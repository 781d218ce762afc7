#include "unback/format/domains.h"

#include <gtest/gtest.h>

namespace tobrin::unback::format {
namespace {

TEST(Domains, BundleIdAndAppDomain) {
  struct Case {
    const char* domain;
    bool app;
    const char* bundle;
  };
  const Case cases[] = {
      {"AppDomain-com.example.notes", true, "com.example.notes"},
      {"AppDomainGroup-group.com.example.shared", true, "group.com.example.shared"},
      {"AppDomainPlugin-com.example.notes.widget", true, "com.example.notes.widget"},
      {"AppDomain-com.example.notesLibrary", true, "com.example.notes"},
      {"AppDomain-com.example.notes/", true, "com.example.notes"},
      {"AppDomain- com.example.padded ", true, "com.example.padded"},
      {"HomeDomain", false, ""},
      {"SysContainerDomain-com.apple.x", false, ""},
      {"appdomain-com.example.lower", false, ""},
      {"AppDomain", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(is_app_domain(c.domain), c.app);
    EXPECT_EQ(bundle_id_from_domain(c.domain), c.bundle);
  }
}

TEST(Domains, KeptApps) {
  const std::set<std::string, std::less<>> kept = {"com.example.notes"};
  struct Case {
    const char* domain;
    bool want;
  };
  const Case cases[] = {
      {"AppDomain-com.example.notes", true},
      {"AppDomain-com.example.notesplus", false},   // the app domain is matched whole
      {"AppDomainGroup-group.com.example.notes.shared", true},  // a group holding the id anywhere
      {"AppDomainGroup-group.com.other", false},
      {"AppDomainPlugin-com.example.notes.share", true},  // an extension of the app
      {"AppDomainPlugin-org.com.example.notes", false},
      {"HomeDomain", false},
      {"SysContainerDomain-com.example.notes", false},  // not an app domain, whatever the set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    EXPECT_EQ(domain_of_kept_apps(c.domain, kept), c.want);
  }
  EXPECT_FALSE(domain_of_kept_apps("AppDomain-com.example.notes", {}));
  EXPECT_FALSE(domain_of_kept_apps("AppDomainGroup-group.any", {""}));
}

TEST(Domains, SystemDataIds) {
  struct Case {
    const char* id;
    const char* category;
    bool system;
  };
  const Case cases[] = {
      {"sysdata:photos", "photos", true},
      {"sysdata:  messages ", "messages", true},
      {"sysdata:", "", true},
      {"com.example.notes", "", false},
      {" sysdata:photos", "", false},  // the caller trims a bundle id itself
      {"SYSDATA:photos", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto r = parse_system_data_id(c.id);
    EXPECT_EQ(r.category, c.category);
    EXPECT_EQ(r.is_system_data, c.system);
  }
}

}  // namespace
}  // namespace tobrin::unback::format
