// App names and row attribution over stores made by Python's sqlite3: the
// identity columns, the name lookups, the power log's own app names, the
// attribution map and the merge it causes, the node table and the user-app test.
#include "services/powerlog/attribution.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "i18n/catalogue.h"
#include "services/powerlog/app_names.h"
#include "services/powerlog/query_engine.h"
#include "base/strings.h"
#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An absent field gives "-", which keeps it apart from a field holding empty text.
std::string text(const Row& r, const std::string& key) { return r.contains(key) ? value_as_text(r.at(key)) : "-"; }

// The names checked here depend on the message bundle and the selected language. The bundle is
// loaded before each test, and zh-CN is selected again afterwards so that one test's choice does
// not reach the next.
class Language : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(i18n::load_message_bundle()); }
  void TearDown() override { EXPECT_TRUE(i18n::select_language("zh-CN")); }
};

using AppNamesTest = Language;

// The first row passes over UNKNOWN and a blank value, then returns the Identifier without its
// outer spaces, although a ProcessName is there too.
TEST_F(AppNamesTest, IdentityColumnsAreTriedInOrderPastBlanksAndUnknown) {
  EXPECT_EQ(row_app_identifier({{"BundleID", std::string("UNKNOWN")}, {"BundleId", std::string("  ")},
                                {"Identifier", std::string(" com.x.y ")}, {"ProcessName", std::string("later")}}),
            "com.x.y");
  EXPECT_EQ(row_app_identifier({{"ProcessName", std::string("p")}, {"BundleName", std::string("b")}}), "b");
  // The notification's app goes before Client, although Client sorts first by name: the order
  // comes from the column list, not from the row's map.
  EXPECT_EQ(row_app_identifier({{"NotificationBundleID", std::string("com.n.app")}, {"Client", std::string("c")}}), "com.n.app");
  // AppName serves only row_app_key, as a last resort when no identity column holds a value; Name
  // serves neither function.
  Row fallback{{"BundleID", std::monostate{}}, {"AppName", std::string("Shown")}};
  EXPECT_EQ(row_app_identifier(fallback), "");
  EXPECT_EQ(row_app_key(fallback), "Shown");
  EXPECT_EQ(row_app_key({{"Name", std::string("x")}}), "");
}

// The name tables are data: each row reachable under its own lookup key, named in both
// languages, once per table, and the tables as long as the lookups expect.
TEST_F(AppNamesTest, NameTablesAreCompleteAndReachable) {
  // Keys are kept per table, so the same key may stand in two tables; within one table a second
  // insert fails the test.
  std::map<std::string, std::set<std::string>> keys;
  std::map<std::string, std::size_t> rows;
  std::vector<std::string> prefixes;
  for (std::string_view line : split(app_name_table_text(), '\n')) {
    if (line.empty() || line.front() == '#') continue;
    auto f = split(line, '\t');
    ASSERT_EQ(f.size(), 4u) << line;
    std::string table(f[0]), key(f[1]);
    EXPECT_FALSE(trim(f[2]).empty() || trim(f[3]).empty()) << line;
    // Prefixes are kept in the order of the text because their positions are checked below. They
    // are parts of keys, so the lookup-key check applies only to the other tables.
    if (table == "prefix") {
      prefixes.push_back(key);
    } else {
      // A key that its own normalization would change could never be found by a lookup.
      EXPECT_EQ(app_name_lookup_key(key), key) << line;
    }
    EXPECT_TRUE(keys[table].insert(key).second) << "twice: " << line;
    ++rows[table];
  }
  // Fixed row counts: adding or removing a row in the name tables means changing the number here.
  EXPECT_EQ(rows, (std::map<std::string, std::size_t>{{"override", 25}, {"prefix", 22}, {"primary", 266}, {"secondary", 208}}));
  // The primary table answers first, so a secondary row with the same key would never be used.
  for (const auto& k : keys["secondary"]) EXPECT_FALSE(keys["primary"].contains(k)) << "unreachable secondary row " << k;
  // The size is asserted before positions 8, 20 and 21 are read. These positions pin the order of
  // the prefixes, so inserting one before them shifts the expected entries.
  ASSERT_EQ(prefixes.size(), 22u);
  EXPECT_EQ(prefixes[8], "siri.");
  EXPECT_EQ(prefixes[20], "priml.");
  EXPECT_EQ(prefixes[21], "nano");
  ASSERT_TRUE(i18n::select_language("en-US"));
  EXPECT_EQ(system_display_name("com.apple.ambientd"), "StandBy");
  EXPECT_EQ(builtin_app_name("com.apple.sleepd"), "Sleep");
  EXPECT_EQ(builtin_app_name("COM.APPLE.Stocks"), "Stocks");
  EXPECT_EQ(builtin_app_name("nsurl-storaged"), "Network Cache");
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(builtin_app_name("com.apple.iwork.pages"), "Pages文稿");
}

// Each app is entered under its identifier and its executable, both lower-cased, and the name
// falls back from display name to bundle name, executable and identifier.
TEST_F(AppNamesTest, InstalledNamesByIdentifierThenExecutable) {
  using device::services::AppRecord;
  auto app = [](std::string id, std::string display, std::string name, std::string exe) {
    AppRecord a;
    a.bundle_id = std::move(id);
    a.bundle_display_name = std::move(display);
    a.bundle_name = std::move(name);
    a.bundle_executable = std::move(exe);
    return a;
  };
  // Com.A has a blank display name and no bundle name, so it is shown as RunA. Two apps share one
  // executable, and the first keeps it.
  NameMap names = user_app_names({app("Com.A", " ", "", "RunA"), app("com.b", "", "", ""),
                                  app("com.c", "Cee", "", "Shared"), app("com.d", "Dee", "", "Shared")});
  EXPECT_EQ(names.at("com.a"), "RunA");
  EXPECT_EQ(names.at("runa"), "RunA");
  EXPECT_EQ(names.at("com.b"), "com.b");
  EXPECT_EQ(names.at("shared"), "Cee");
  // Six keys: com.a, runa, com.b, com.c, shared and com.d. The empty executable of com.b adds
  // none.
  EXPECT_EQ(names.size(), 6u);
}

// com.example.app.widget:ext loses ":ext", then ".widget", and then matches com.example.app.
// Shortening never lengthens a key, so com.example finds nothing, and a blank stored name counts
// as no name.
TEST_F(AppNamesTest, KeysAreShortenedFromTheRight) {
  NameMap names{{"com.example.app", "Example"}, {"blank.id", "  "}};
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"com.example.app.widget:ext", "Example"},
      {"COM.Example.App", "Example"},
      {"com.example.app.a.b", "Example"},
      {":com.example.app", ""},  // a leading ":" is no suffix
      {"com.example", ""},
      {"blank.id", ""},
      {"com.apple.mobilesafari.extension", ""},
      {"", ""},
  };
  ASSERT_TRUE(i18n::select_language("en-US"));
  for (const auto& c : cases) {
    // Safari is expected although the map has no entry for it: the shortened key is answered by
    // the built-in names. The empty name in that case's row is therefore not used.
    std::string want = std::string(c.key).starts_with("com.apple.mobilesafari") ? "Safari" : c.name;
    EXPECT_EQ(installed_name_for_key(c.key, names), want) << c.key;
  }
}

// Rows are named from the installed apps first, then from the built-in and system tables in the
// selected language. An identifier nobody knows is shown as it is, while an unknown Name without
// an identifier gets no appName at all.
TEST_F(AppNamesTest, AttachedNamesFollowTheLanguageAndTheSystemRules) {
  struct Case {
    Row row;
    const char* en;
    const char* zh;
  } cases[] = {
      {{{"BundleID", std::string("com.example.app")}}, "Example", "Example"},
      {{{"ProcessName", std::string("backboardd")}}, "Display & Touch Services", "显示与触控服务"},
      {{{"ProcessName", std::string("kernel_task")}}, "System Kernel", "系统内核"},
      {{{"BundleID", std::string("com.apple.siri.embeddedspeech")}}, "Siri", "Siri"},
      {{{"BundleID", std::string("com.apple.somethingelse")}}, "System", "系统"},
      {{{"ProcessName", std::string("nanoregistrylaunchd")}}, "Apple Watch Sync", "手表同步"},
      // The gated prefix applies to bare process names only.
      {{{"BundleID", std::string("com.apple.nanotimekit")}}, "System", "系统"},
      {{{"BundleID", std::string("Derived:com.apple.mobilesafari")}}, "Derived: Safari", "派生：Safari浏览器"},
      {{{"BundleID", std::string("Derived:org.tool.Thing")}}, "Derived: Thing", "派生：Thing"},
      {{{"BundleID", std::string("org.nobody.knows")}}, "org.nobody.knows", "org.nobody.knows"},
      {{{"BundleID", std::string("unknown")}, {"Name", std::string("CPU")}}, "CPU", "处理器"},
      {{{"BundleID", std::string("unknown")}, {"Name", std::string("SomethingOdd")}}, "-", "-"},
  };
  NameMap names{{"com.example.app", "Example"}};
  for (const char* lang : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(lang));
    for (const auto& c : cases) {
      // A fresh copy for each language, since attach_app_name writes into the row and the second
      // pass must not see the first one's result.
      Row r = c.row;
      attach_app_name(r, names);
      EXPECT_EQ(text(r, "appName"), std::string(lang) == "en-US" ? c.en : c.zh) << lang << " " << text(c.row, "BundleID");
    }
  }
}

// A key comes back when the row has an identifier that is not a system key and no real name. An
// appName that only repeats the identifier, apart from case and blanks, counts as no name; "Named"
// does, so nothing is left to look up.
TEST_F(AppNamesTest, UnresolvedKeysForTheAppStore) {
  auto key = [](Row r) { return unresolved_app_key(r); };
  using P = std::pair<std::string, bool>;
  EXPECT_EQ(key({{"BundleID", std::string("com.x.y")}}), (P{"com.x.y", true}));
  EXPECT_EQ(key({{"BundleID", std::string("com.x.y")}, {"appName", std::string(" COM.X.Y ")}}), (P{"com.x.y", true}));
  EXPECT_EQ(key({{"BundleID", std::string("com.x.y")}, {"appName", std::string("Named")}}), (P{"", false}));
  EXPECT_EQ(key({{"BundleID", std::string("com.apple.x")}}), (P{"", false}));
  EXPECT_EQ(key({{"Name", std::string("CPU")}}), (P{"", false}));
}

// Builds on the language fixture because unresolved nodes receive a localized label.
class AttributionTest : public Language {
 protected:
  void make(const std::string& name, json tables) {
    testing::make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  std::unique_ptr<PowerlogQuery> context(const std::vector<std::string>& names) {
    return testing::context_over(dir.path(), names, false);
  }
  // Rows are given in column order: ID, time, identifier, name, executable, kind.
  static json all_apps(json rows) {
    return {{"columns", {"ID integer primary key", "timestamp real", "AppBundleId text", "AppName text",
                         "AppExecutable text", "AppType integer"}},
            {"rows", std::move(rows)}};
  }
  // Rows are ID, time, group number and member; rows with the same group number form one group,
  // even across files.
  static json groups(json rows) {
    return {{"columns", {"ID integer primary key", "timestamp real", "CoalitionID integer", "BundleId text"}},
            {"rows", std::move(rows)}};
  }
  test_util::TempDir dir;
};

// Kind 5 and the null kind are dropped, and so is the row with neither identifier nor executable.
// The second com.one row cannot replace "One", and com.three, which has no other name, is called
// by its identifier.
TEST_F(AttributionTest, PowerlogNamesFromKindsAliasesAndFirstEntries) {
  make("a.PLSQL", {{"PLApplicationAgent_EventNone_AllApps",
                    all_apps({{1, 1, "com.one", "One", "OneExe", 4},
                              {2, 1, "com.five", "Five", "FiveExe", 5},
                              {3, 1, "com.two", "", "TwoExe", 3},
                              {4, 1, "com.three", "", "", 101},
                              {5, 1, "", "", "", 3},
                              {6, 1, "com.one", "Second", "", 4},
                              {7, 1, "com.null", "Null", "", nullptr},
                              {8, 1, "com.apple.mobilesafari", "Safari", "MobileSafari", 3}})},
                   {"PLApplicationAgent_EventNone_AppInfo",
                    {{"columns", {"ID integer primary key", "Executable text", "BundleID text"}},
                     {"rows", {{1, "OneHelper", "COM.ONE"}, {2, "safari", "com.two"}, {3, "orphan", "com.none"}}}}}});
  auto q = context({"a.PLSQL"});
  NameMap names = load_powerlog_app_names(*q);
  // From the second table, OneHelper finds COM.ONE despite the capitals. Its safari row would give
  // TwoExe, but the alias step has already taken that key, and orphan points to an app that has no
  // name.
  NameMap want{{"com.one", "One"},       {"oneexe", "One"},        {"com.two", "TwoExe"}, {"twoexe", "TwoExe"},
               {"com.three", "com.three"}, {"com.apple.mobilesafari", "Safari"}, {"mobilesafari", "Safari"},
               {"safari", "Safari"},      {"onehelper", "One"}};
  EXPECT_EQ(names, want);
  // Identifiers of kinds 3, 4 and 101 that are no system keys.
  EXPECT_EQ(powerlog_user_app_ids(*q), (IdSet{"com.one", "com.two", "com.three"}));
}

// Group 10 has one known app and gives its helper to com.game. Groups 11 and 12 disagree about
// com.apple.shared, group 13 has two apps, the app of group 14 is not in the app table, and groups
// 15 and 17 have no app, so none of these leaves an entry.
TEST_F(AttributionTest, SystemKeysGoToTheirOneKnownAppOrNowhere) {
  json apps = all_apps({{1, 1, "com.game", "Game", "", 4}, {2, 1, "com.chat", "Chat", "", 4}, {3, 1, "com.mail", "", "", 4}});
  make("a.PLSQL", {{"PLApplicationAgent_EventNone_AllApps", apps},
                   {"PLCoalitionAgent_EventInterval_CoalitionInterval",
                    groups({{1, 1, 10, "com.game"}, {2, 1, 10, "com.apple.WebKit.Networking"},
                            {3, 1, 11, "com.chat"}, {4, 1, 11, "com.apple.shared"},
                            {5, 1, 12, "com.game"}, {6, 1, 12, "com.apple.shared"},
                            {7, 1, 13, "com.game"}, {8, 1, 13, "com.chat"}, {9, 1, 13, "com.apple.two"},
                            {10, 1, 14, "com.stranger"}, {11, 1, 14, "com.apple.stranger"},
                            {12, 1, 15, "com.apple.alone"}})}});
  // Group 16 spans both files: its app member is here, its system member there.
  make("b.PLSQL", {{"PLApplicationAgent_EventNone_AllApps", apps},
                   {"PLCoalitionAgent_EventInterval_CoalitionInterval",
                    groups({{1, 1, 16, "com.mail"}, {2, 1, 17, "com.apple.x"}})}});
  // This store has no app table; com.mail is known from the others, which is enough for group 16.
  make("c.PLSQL", {{"PLCoalitionAgent_EventInterval_CoalitionInterval", groups({{1, 1, 16, "com.apple.mailhelper"}})}});
  auto q = context({"a.PLSQL", "b.PLSQL", "c.PLSQL"});
  EXPECT_EQ(build_attribution_map(*q),
            (AttributionMap{{"com.apple.WebKit.Networking", "com.game"}, {"com.apple.mailhelper", "com.mail"}}));
}

TEST_F(AttributionTest, RowsMergeOnlyOnceAnAttributionChangedOne) {
  AttributionMap map{{"com.apple.helper", "com.app"}};
  auto row = [](std::int64_t id, std::string bundle, double v) {
    return Row{{"ID", id}, {"BundleID", std::move(bundle)}, {"value", v}};
  };
  // Both rows are equal even in their ID, yet two remain, because com.app is no key of the map and
  // nothing was rewritten.
  std::vector<Row> untouched{row(1, "com.app", 5), row(1, "com.app", 5)};
  EXPECT_EQ(attribute_and_merge_rows(untouched, map).size(), 2u);

  auto marked = [&](std::int64_t id) {
    Row r = row(id, "com.other", 5);
    r["uninstalledAs"] = std::string("<unknown>");
    return r;
  };
  // Rows 2 and 5 both turn into com.app and merge, as do the marked rows 1 and 4. Row 3 stays by
  // itself: it lacks the marker field, which is part of the signature, so it equals neither marked
  // row.
  std::vector<Row> rows{marked(1), row(2, "com.apple.helper", 5), row(3, "com.other", 5), marked(4),
                        row(5, "com.apple.helper", 5)};
  auto merged = attribute_and_merge_rows(rows, map);
  ASSERT_EQ(merged.size(), 3u);
  // Rows equal but for ID merge into the first one's place: a later one that
  // carries the merge marker takes it, an unmarked later one is dropped.
  EXPECT_EQ(text(merged[0], "ID"), "4");
  EXPECT_EQ(text(merged[1], "BundleID"), "com.app");
  EXPECT_EQ(text(merged[1], "attributedFrom"), "com.apple.helper");
  EXPECT_EQ(text(merged[1], "ID"), "2");
  EXPECT_EQ(text(merged[2], "ID"), "3");
  // The number 5 and the text 5 are one value; null and "" are not.
  std::vector<Row> kinds{{{"BundleID", std::string("com.apple.helper")}, {"v", std::int64_t{5}}},
                         {{"BundleID", std::string("com.app")}, {"v", std::string("5")}, {"attributedFrom", std::string("com.apple.helper")}},
                         {{"BundleID", std::string("com.apple.helper")}, {"v", std::monostate{}}},
                         {{"BundleID", std::string("com.apple.helper")}, {"v", std::string("")}}};
  // The second row already carries the attributedFrom field that rewriting adds to the first, so
  // these two become one; the null and the empty text stay separate, which makes three.
  EXPECT_EQ(attribute_and_merge_rows(kinds, map).size(), 3u);
  // Values holding the signature's separators are still told apart.
  std::vector<Row> separators{{{"BundleID", std::string("com.apple.helper")}, {"a", std::string("1|b=2")}, {"b", std::string("3")}},
                              {{"BundleID", std::string("com.apple.helper")}, {"a", std::string("1")}, {"b", std::string("2|b=3")}}};
  // Without escaping, both rows would contain the same run of text, a=1|b=2|b=3|, and one of them
  // would be lost.
  EXPECT_EQ(attribute_and_merge_rows(separators, map).size(), 2u);
}

// The rows have no NodeType, so the ID alone ties siblings together. Node 1 takes the name of its
// sibling although the map offers another owner, node 2 falls back to the map, and node 3 has
// neither and gets the label.
TEST_F(AttributionTest, NodesResolveBySiblingThenByAttribution) {
  ASSERT_TRUE(i18n::select_language("en-US"));
  std::vector<Row> nodes{{{"ID", std::int64_t{1}}, {"Name", std::string("com.apple.ext")}},
                         {{"ID", std::int64_t{1}}, {"Name", std::string("com.sibling")}},
                         {{"ID", std::int64_t{2}}, {"Name", std::string("com.apple.mapped")}},
                         {{"ID", std::int64_t{3}}, {"Name", std::string("com.apple.lonely")}},
                         {{"ID", std::int64_t{4}}, {"Name", std::string("CPU")}}};
  resolve_node_names(nodes, {{"com.apple.mapped", "com.owner"}, {"com.apple.ext", "com.not.used"}});
  EXPECT_EQ(text(nodes[0], "resolvedBundleID"), "com.sibling");
  EXPECT_EQ(text(nodes[2], "resolvedBundleID"), "com.owner");
  EXPECT_EQ(text(nodes[3], "resolvedBundleID"), "-");
  EXPECT_EQ(text(nodes[3], "appName"), "System (unattributed)");
  // CPU is not a system key, so the row is left as it was.
  EXPECT_EQ(text(nodes[4], "resolvedBundleID"), "-");
}

// Identifiers in either map pass whatever their shape, such as short and pl.only. The others are
// judged by form: com.example.tool has two dots and passes, example.tool has one and fails, and
// com.webkit.thing and com.x.prewarm contain an excluded fragment. The com.apple identifier is
// refused before the maps are asked. com.example.application passes by its shape, not as an
// extension of com.example.app.
TEST_F(AttributionTest, UserAppRowsByMapsAndByShape) {
  NameMap names{{"com.example.app", "Example"}, {"short", "Short"}};
  NameMap powerlog{{"pl.only", "PL"}};
  struct Case {
    const char* id;
    bool user;
  } cases[] = {
      {"com.example.app", true},   {"com.example.app.widget", true}, {"com.example.tool", true},
      {"example.tool", false},     {"pl.only", true},                {"short", true},
      {"com.webkit.thing", false}, {"com.apple.example.app", false}, {"", false},
      {"com.x.prewarm", false},    {"com.example.application", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_user_app_row({{"BundleID", std::string(c.id)}}, names, powerlog), c.user) << c.id;
  }
}

}  // namespace
}  // namespace tobrin::services::powerlog
