#include "unback/readers/apps/home_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "i18n/catalogue.h"
#include "testing/test_util/read_result.h"
#include "unback/common/backup_db.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/apps/testing/apps_test_env.h"

namespace tobrin::unback::apps {
namespace {

using json = nlohmann::ordered_json;

const std::string kIconState(common::tree::kIconStatePlists[0]);

// The layout as the window receives it: its bytes must be the compact dump of
// the tree they read back as.
std::string text(const Result<JsonText>& r) {
  if (!r) {
    ADD_FAILURE() << "the layout was not read: " << r.error().text();
    return "null";
  }
  const std::string& s = r->str();
  EXPECT_EQ(s, json::parse(s).dump()) << "not the compact form";
  return s;
}
json data(const Result<JsonText>& r) { return json::parse(text(r)); }

json brief(const json& item) {
  json out = {{"ID", item["ID"]}, {"Name", item["Name"]}, {"Type", item["Type"]},
              {"Page", item["Page"]}, {"Row", item["Row"]}, {"Column", item["Column"]}};
  return out;
}

TEST(HomeScreen, DockPagesFoldersWidgetsAndDeviceInfo) {
  FixtureTree t;
  write_plist(t.record() / "Info.plist", {{"Product Type", "iPad13,4"}});
  write_plist(t.record() / "Manifest.plist", {{"Lockdown", {{"ProductType", "iPhone15,2"}}}});
  write_plist(t.at(kIconState),
              {{"buttonBar", {"com.apple.mobilesafari", "x2", "x3", "x4", "x5", "org.six.App"}},
               {"iconLists",
                json::array({json::array({
                                 {{"displayName", "Work"}, {"listType", "folder"},
                                  {"iconLists", json::array({json::array({"a.one", "a.two", "a.three"}),
                                                             json::array({"a.four"})})}},
                                 {{"iconType", "custom"}, {"gridSize", "Medium"},
                                  {"containerBundleIdentifier", "com.apple.weather"},
                                  {"widgetIdentifier", "forecast"}, {"uniqueIdentifier", "W-1"}},
                                 {{"widgetIdentifier", "com.org.counter"}},
                                 {{"iconType", "custom"}, {"gridSize", "small"}},
                                 {{"iconLists", json::array({json::array({"b.one"})})}},
                                 {{"bundleIdentifier", "com.org.clip"}, {"iconLists", json::array()}},
                                 {{"leafIdentifier", "webclip-123"}},
                                 json::object(),
                                 7,
                                 {{"$data", ""}},
                             }),
                             "not a page",
                             json::array({"com.org.named", "com.org.unknown"})})}});
  const AppNameMap device_names = {{"com.org.named", "Named By Device"}};

  const auto r = read_home_screen(t.tree(), device_names);
  ASSERT_TRUE(r) << test_util::error_text(r);
  const json d = data(r);
  EXPECT_EQ(d["Source"], kIconState);
  EXPECT_EQ(d["DeviceClass"], "iPad") << "from the first file's product type";
  EXPECT_EQ(d["ProductType"], "iPad13,4");
  EXPECT_FALSE(d.contains("WallpaperDataURL"));
  EXPECT_FALSE(d.contains("WallpaperSource"));

  ASSERT_EQ(d["Dock"].size(), 6u);
  EXPECT_EQ(brief(d["Dock"][0]), (json{{"ID", "com.apple.mobilesafari"}, {"Name", "Safari"}, {"Type", "app"},
                                       {"Page", -1}, {"Row", 0}, {"Column", 0}}));
  EXPECT_EQ(d["Dock"][5]["Row"], 1);
  EXPECT_EQ(d["Dock"][5]["Column"], 1);
  EXPECT_EQ(d["Dock"][5]["Name"], "App");

  ASSERT_EQ(d["Pages"].size(), 2u);
  EXPECT_EQ(d["Pages"][0]["Index"], 1);
  EXPECT_EQ(d["Pages"][1]["Index"], 3) << "a page that is no list still counts";
  const json& items = d["Pages"][0]["Items"];
  ASSERT_EQ(items.size(), 10u);

  const json& folder = items[0];
  EXPECT_EQ(folder["Type"], "folder");
  EXPECT_EQ(folder["Name"], "Work");
  EXPECT_EQ(folder["ID"], "folder-1-0-Work");
  EXPECT_EQ(folder["BundleID"], "");
  ASSERT_EQ(folder["Items"].size(), 4u);
  const int rows[] = {0, 0, 0, 1}, cols[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(folder["Items"][i]["Page"], 1);
    EXPECT_EQ(folder["Items"][i]["Row"], rows[i]) << i;
    EXPECT_EQ(folder["Items"][i]["Column"], cols[i]) << i;
  }
  EXPECT_EQ(folder["Items"][3]["ID"], "a.four");
  EXPECT_EQ(folder["Items"][3]["BundleID"], "a.four") << "a text entry gives its identifier to both";
  EXPECT_EQ(d["Dock"][0]["BundleID"], "com.apple.mobilesafari");

  const json& medium = items[1];
  EXPECT_EQ(medium["Type"], "widget");
  EXPECT_EQ(medium["ID"], "W-1");
  EXPECT_EQ(medium["BundleID"], "com.apple.weather");
  EXPECT_EQ(medium["ContainerBundleID"], "com.apple.weather");
  EXPECT_EQ(medium["WidgetID"], "forecast");
  EXPECT_EQ(medium["Name"], "天气");
  EXPECT_EQ(medium["GridSize"], "Medium");
  EXPECT_EQ(medium["SpanColumns"], 4);
  EXPECT_EQ(medium["SpanRows"], 2);

  const json& by_id = items[2];
  EXPECT_EQ(by_id["Type"], "widget");
  EXPECT_FALSE(by_id.contains("GridSize"));
  EXPECT_EQ(by_id["SpanColumns"], 2);
  EXPECT_EQ(by_id["SpanRows"], 2);
  EXPECT_EQ(by_id["Name"], "counter");

  EXPECT_EQ(items[3]["Name"], "Widget");
  EXPECT_EQ(items[4]["Name"], "Folder");
  EXPECT_EQ(items[5]["Type"], "app") << "an empty child list is no folder";
  EXPECT_EQ(items[5]["ID"], "com.org.clip");
  EXPECT_EQ(items[6]["Type"], "webclip");
  EXPECT_EQ(items[6]["BundleID"], "webclip-123");
  EXPECT_EQ(items[7]["Type"], "unknown") << "no identifier at all";
  EXPECT_EQ(brief(items[8]), (json{{"ID", "7"}, {"Name", "7"}, {"Type", "unknown"}, {"Page", 1}, {"Row", 2},
                                   {"Column", 0}}));
  EXPECT_EQ(items[9]["ID"], "unknown-1-9");

  const json& last = d["Pages"][1]["Items"];
  EXPECT_EQ(last[0]["Name"], "Named By Device");
  EXPECT_EQ(last[1]["Name"], "unknown");

  // The whole text, so that no key, order or number form can change unseen.
  EXPECT_EQ(text(r),
            R"({"Source":"var/mobile/Library/SpringBoard/IconState.plist","DeviceClass":"iPad","ProductType":"iPad13,4","Dock":[)"
            R"({"ID":"com.apple.mobilesafari","BundleID":"com.apple.mobilesafari","Name":"Safari","Type":"app","Page":-1,"Row":0,"Column":0},)"
            R"({"ID":"x2","BundleID":"x2","Name":"x2","Type":"app","Page":-1,"Row":0,"Column":1},)"
            R"({"ID":"x3","BundleID":"x3","Name":"x3","Type":"app","Page":-1,"Row":0,"Column":2},)"
            R"({"ID":"x4","BundleID":"x4","Name":"x4","Type":"app","Page":-1,"Row":0,"Column":3},)"
            R"({"ID":"x5","BundleID":"x5","Name":"x5","Type":"app","Page":-1,"Row":1,"Column":0},)"
            R"({"ID":"org.six.App","BundleID":"org.six.App","Name":"App","Type":"app","Page":-1,"Row":1,"Column":1}],"Pages":[)"
            R"({"Index":1,"Items":[)"
            R"({"ID":"folder-1-0-Work","BundleID":"","Name":"Work","Type":"folder","Page":1,"Row":0,"Column":0,"Items":[)"
            R"({"ID":"a.one","BundleID":"a.one","Name":"one","Type":"app","Page":1,"Row":0,"Column":0},)"
            R"({"ID":"a.two","BundleID":"a.two","Name":"two","Type":"app","Page":1,"Row":0,"Column":1},)"
            R"({"ID":"a.three","BundleID":"a.three","Name":"three","Type":"app","Page":1,"Row":0,"Column":2},)"
            R"({"ID":"a.four","BundleID":"a.four","Name":"four","Type":"app","Page":1,"Row":1,"Column":0}]},)"
            R"({"ID":"W-1","BundleID":"com.apple.weather","ContainerBundleID":"com.apple.weather","WidgetID":"forecast","Name":"天气","Type":"widget","GridSize":"Medium","SpanRows":2,"SpanColumns":4,"Page":1,"Row":0,"Column":1},)"
            R"({"ID":"","BundleID":"","WidgetID":"com.org.counter","Name":"counter","Type":"widget","SpanRows":2,"SpanColumns":2,"Page":1,"Row":0,"Column":2},)"
            R"({"ID":"","BundleID":"","Name":"Widget","Type":"widget","GridSize":"small","SpanRows":2,"SpanColumns":2,"Page":1,"Row":0,"Column":3},)"
            R"({"ID":"folder-1-4-Folder","BundleID":"","Name":"Folder","Type":"folder","Page":1,"Row":1,"Column":0,"Items":[)"
            R"({"ID":"b.one","BundleID":"b.one","Name":"one","Type":"app","Page":1,"Row":0,"Column":0}]},)"
            R"({"ID":"com.org.clip","BundleID":"com.org.clip","Name":"clip","Type":"app","Page":1,"Row":1,"Column":1},)"
            R"({"ID":"webclip-123","BundleID":"webclip-123","Name":"webclip-123","Type":"webclip","Page":1,"Row":1,"Column":2},)"
            R"({"ID":"","BundleID":"","Name":"","Type":"unknown","Page":1,"Row":1,"Column":3},)"
            R"({"ID":"7","BundleID":"","Name":"7","Type":"unknown","Page":1,"Row":2,"Column":0},)"
            R"({"ID":"unknown-1-9","BundleID":"","Name":"unknown-1-9","Type":"unknown","Page":1,"Row":2,"Column":1}]},)"
            R"({"Index":3,"Items":[)"
            R"({"ID":"com.org.named","BundleID":"com.org.named","Name":"Named By Device","Type":"app","Page":3,"Row":0,"Column":0},)"
            R"({"ID":"com.org.unknown","BundleID":"com.org.unknown","Name":"unknown","Type":"app","Page":3,"Row":0,"Column":1}]}]})");
}

// Stacks, folders in folders, loose entries in a child list and labels of
// nested entries, pinned as the exact text the window receives.
TEST(HomeScreen, NestedEntriesGiveThisExactText) {
  FixtureTree t;
  write_plist(t.record() / "Info.plist", {{"Product Type", "iPhone15,2"}});
  write_plist(
      t.at(kIconState),
      {{"buttonBar", {"com.apple.camera", {{"displayName", "Dock \"box\"\t"}, {"iconLists", {{"d.one"}}}}}},
       {"iconLists",
        json::array({json::array({
            {{"gridSize", "large"},
             {"elements", {{{"containerBundleIdentifier", "com.apple.weather"}, {"widgetIdentifier", "w1"}},
                           {{"widgetIdentifier", "w2"}, {"displayName", "Second"}}}}},
            {{"displayName", "Outer"},
             {"iconLists", json::array({json::array({"a.one",
                                                     {{"displayName", "Inner"},
                                                      {"iconLists", json::array({json::array({"b.one", {{"$data", ""}}})})}},
                                                     7}),
                                        "c.loose"})}},
            {{"listType", "Widget"}, {"elements", {{{"bundleIdentifier", "com.org.w"}, {"name", "Stacked"}}}}},
            {{"iconType", "webclip"}, {"leafIdentifier", "x"}},
            {{"type", "SBWidget"}, {"bundleIdentifier", "com.org.typed"}, {"extensionBundleIdentifier", "e.x"}},
        })})}});
  const auto r = read_home_screen(t.tree(), {{"com.org.typed", "Typed"}});
  ASSERT_TRUE(r) << test_util::error_text(r);
  EXPECT_EQ(text(r),
            R"({"Source":"var/mobile/Library/SpringBoard/IconState.plist","DeviceClass":"iPhone","ProductType":"iPhone15,2","Dock":[)"
            R"({"ID":"com.apple.camera","BundleID":"com.apple.camera","Name":"相机","Type":"app","Page":-1,"Row":0,"Column":0},)"
            R"({"ID":"folder--1-1-Dock \"box\"","BundleID":"","Name":"Dock \"box\"","Type":"folder","Page":-1,"Row":0,"Column":1,"Items":[)"
            R"({"ID":"d.one","BundleID":"d.one","Name":"one","Type":"app","Page":-1,"Row":0,"Column":0}]}],"Pages":[)"
            R"({"Index":1,"Items":[)"
            R"({"ID":"","BundleID":"com.apple.weather","ContainerBundleID":"com.apple.weather","WidgetID":"w1","Name":"天气","Type":"widget","GridSize":"large","SpanRows":4,"SpanColumns":4,"Page":1,"Row":0,"Column":0,"Items":[)"
            R"({"ID":"","BundleID":"com.apple.weather","ContainerBundleID":"com.apple.weather","WidgetID":"w1","Name":"天气","Type":"widget","SpanRows":2,"SpanColumns":2,"Page":0,"Row":0,"Column":0},)"
            R"({"ID":"","BundleID":"","WidgetID":"w2","Name":"Second","Type":"widget","SpanRows":2,"SpanColumns":2,"Page":0,"Row":0,"Column":1}]},)"
            R"({"ID":"folder-1-1-Outer","BundleID":"","Name":"Outer","Type":"folder","Page":1,"Row":0,"Column":1,"Items":[)"
            R"({"ID":"a.one","BundleID":"a.one","Name":"one","Type":"app","Page":1,"Row":0,"Column":0},)"
            R"({"ID":"folder-0-1-Inner","BundleID":"","Name":"Inner","Type":"folder","Page":1,"Row":0,"Column":1,"Items":[)"
            R"({"ID":"b.one","BundleID":"b.one","Name":"one","Type":"app","Page":0,"Row":0,"Column":0},)"
            R"({"ID":"unknown-0-1","BundleID":"","Name":"unknown-0-1","Type":"unknown","Page":0,"Row":0,"Column":1}]},)"
            R"({"ID":"7","BundleID":"","Name":"7","Type":"unknown","Page":1,"Row":0,"Column":2},)"
            R"({"ID":"c.loose","BundleID":"c.loose","Name":"loose","Type":"app","Page":1,"Row":1,"Column":0}]},)"
            R"({"ID":"","BundleID":"com.org.w","Name":"w","Type":"widget","SpanRows":2,"SpanColumns":2,"Page":1,"Row":0,"Column":2,"Items":[)"
            R"({"ID":"com.org.w","BundleID":"com.org.w","Name":"Stacked","Type":"app","Page":0,"Row":0,"Column":0}]},)"
            R"({"ID":"x","BundleID":"x","Name":"x","Type":"webclip","Page":1,"Row":0,"Column":3},)"
            R"({"ID":"com.org.typed","BundleID":"e.x","Name":"x","Type":"widget","SpanRows":2,"SpanColumns":2,"Page":1,"Row":1,"Column":0}]}]})");
}

// Web clips appear by their identifiers; their folders hold their titles.
// Built-in apps are named in the interface language.
TEST(HomeScreen, WebClipsByTheirTitlesAndBuiltInAppsInTheUsersLanguage) {
  FixtureTree t;
  constexpr const char* kTitled = "6A3F01C2B7D94E5F8A1B2C3D4E5F6071";
  constexpr const char* kUntitled = "C0FFEE00C0FFEE00C0FFEE00C0FFEE00";
  constexpr const char* kNoInfo = "DEADBEEFDEADBEEFDEADBEEFDEADBEEF";
  write_plist(t.at(kIconState), {{"buttonBar", {"com.apple.camera"}},
                                 {"iconLists", json::array({json::array({kTitled, {{"displayIdentifier", kUntitled}},
                                                                         kNoInfo, "com.apple.Preferences"})})}});
  const std::string clips = "var/mobile/Library/WebClips/";
  write_plist(t.at(clips + kTitled + ".webclip/Info.plist"), {{"Title", " Trail Report "}, {"URL", "https://trails.test/"}});
  write_bytes(t.at(clips + kTitled + ".webclip/icon.png"), "\x89PNG\r\n\x1a\n");
  write_plist(t.at(clips + kUntitled + ".webclip/Info.plist"), {{"URL", "https://untitled.test/x"}}, false);
  std::filesystem::create_directories(t.at(clips + kNoInfo + ".webclip"));
  const std::string before = i18n::current_language();
  for (const auto language : {i18n::kLanguageEnglish, i18n::kLanguageChinese}) {
    ASSERT_TRUE(i18n::select_language(language));
    const auto d = data(read_home_screen(t.tree(), {}));
    const bool en = language == i18n::kLanguageEnglish;
    EXPECT_EQ(d["Dock"][0]["Name"], en ? "Camera" : "相机") << language;
    const auto& items = d["Pages"][0]["Items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(brief(items[0]), (json{{"ID", kTitled}, {"Name", "Trail Report"}, {"Type", "webclip"}, {"Page", 1},
                                     {"Row", 0}, {"Column", 0}}));
    EXPECT_EQ(items[1]["Name"], "https://untitled.test/x");
    EXPECT_EQ(items[1]["Type"], "webclip");
    EXPECT_EQ(items[2]["Type"], "app") << "a folder without its Info.plist names no clip";
    EXPECT_EQ(items[3]["Name"], en ? "Settings" : "设置") << language;
  }
  ASSERT_TRUE(i18n::select_language(before));
}

// A clip's folder or Info.plist that the tree holds but that cannot be read
// fails the layout as unreadable data; one the tree does not hold (a link
// leaving it) names no clip.
TEST(HomeScreen, AWebClipThatCannotBeReadFailsTheLayout) {
  constexpr const char* kClip = "6A3F01C2B7D94E5F8A1B2C3D4E5F6071";
  const std::string info = std::string("var/mobile/Library/WebClips/") + kClip + ".webclip/Info.plist";
  const struct {
    const char* what;
    std::function<void(const FixtureTree&)> spoil;
    bool fails;
  } cases[] = {
      {"bytes that are no property list", [&](const FixtureTree& t) { write_bytes(t.at(info), "bplist00 broken"); }, true},
      {"a list where the dictionary belongs",
       [&](const FixtureTree& t) { write_plist(t.at(info), json::array({"Trail Report"})); }, true},
      {"a link that leaves the tree",
       [&](const FixtureTree& t) {
         write_plist(t.dir.path() / "outside.plist", {{"Title", "Outside"}});
         std::filesystem::create_directories(t.at(info).parent_path());
         std::filesystem::create_symlink(t.dir.path() / "outside.plist", t.at(info));
       },
       false},
  };
  for (const auto& c : cases) {
    FixtureTree t;
    write_plist(t.at(kIconState), {{"iconLists", json::array({json::array({kClip})})}});
    c.spoil(t);
    const auto r = read_home_screen(t.tree(), {});
    if (!c.fails) {
      ASSERT_TRUE(r) << c.what << ": " << test_util::error_text(r);
      EXPECT_EQ(data(r)["Pages"][0]["Items"][0]["Type"], "app") << c.what;
      continue;
    }
    EXPECT_FALSE(r) << c.what;
    EXPECT_NE(test_util::error_text(r).find(std::string(common::kUnreadableData) + ": " + info), std::string::npos)
        << c.what << ": " << test_util::error_text(r);
  }
}

TEST(HomeScreen, WithoutAnIconStateTheLayoutIsEmpty) {
  FixtureTree t;
  const auto r = read_home_screen(t.tree(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r),
            R"({"Source":"","DeviceClass":"","ProductType":"","Dock":[],"Pages":[]})");
}

TEST(HomeScreen, OddRootsAndBrokenFiles) {
  FixtureTree t;
  // The first candidate that exists is read, even when it is a folder.
  std::filesystem::create_directories(t.at(kIconState));
  write_plist(t.at(std::string(common::tree::kIconStatePlists[1])), {{"iconLists", json::array()}});
  EXPECT_FALSE(read_home_screen(t.tree(), {}));
  std::filesystem::remove(t.at(kIconState));

  write_plist(t.at(kIconState), "just text");
  auto r = read_home_screen(t.tree(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(data(r)["Source"], kIconState);
  EXPECT_EQ(data(r)["Pages"], json::array());

  // A root list is the page list.
  write_plist(t.at(kIconState), json::array({json::array({"com.apple.camera"})}));
  r = read_home_screen(t.tree(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(data(r)["Pages"][0]["Items"][0]["Name"], "相机");

  // A dock key holding text ends the search for the dock.
  write_plist(t.at(kIconState), {{"buttonBar", "text"}, {"dock", {"com.apple.camera"}}});
  r = read_home_screen(t.tree(), {});
  EXPECT_EQ(data(r)["Dock"], json::array());

  write_bytes(t.at(kIconState), "bplist00 broken");
  EXPECT_FALSE(read_home_screen(t.tree(), {}));
}

TEST(HomeScreen, DeviceClassFromTheProductType) {
  const struct {
    json info;
    const char* device_class;
    const char* product_type;
  } cases[] = {
      {json{{"Lockdown", {{"DeviceClass", "iPod"}, {"ProductType", "iPod9,1"}}}}, "iPod", "iPod9,1"},
      {json{{"Lockdown", {{"ProductType", "IPAD8,1"}}}}, "iPad", "IPAD8,1"},
      {json{{"Product Type", "iPhone14,5"}}, "iPhone", "iPhone14,5"},
      {json{{"Other", 1}}, "", ""},
  };
  for (const auto& c : cases) {
    FixtureTree t;
    write_plist(t.record() / "Manifest.plist", c.info);
    const auto info = read_home_screen_device_info(t.tree());
    EXPECT_EQ(info.device_class, c.device_class) << c.info.dump();
    EXPECT_EQ(info.product_type, c.product_type) << c.info.dump();
  }
}

TEST(HomeScreen, WidgetSpans) {
  const struct {
    const char* size;
    int columns, rows;
  } cases[] = {{"large", 4, 4}, {" ExtraLarge ", 4, 4}, {"small", 2, 2}, {"MEDIUM", 4, 2}, {"", 2, 2}, {"huge", 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(widget_span_for_grid_size(c.size), std::make_pair(c.columns, c.rows)) << c.size;
}

TEST(HomeScreen, DeepFoldersEndInsteadOfExhaustingTheStack) {
  plist::Value entry = plist::make_string("com.apple.camera");
  for (int i = 0; i < 500; ++i) {
    plist::Array pages;
    plist::Array page;
    page.items.push_back(std::move(entry));
    pages.items.push_back(plist::Value(std::move(page)));
    plist::Dictionary folder;
    folder.add("iconLists", plist::Value(std::move(pages)));
    entry = plist::Value(std::move(folder));
  }
  const json item = parse_home_screen_layout(&entry, 1, 0, {}).parse();
  int depth = 0;
  for (const json* at = &item; at->contains("Items"); at = &(*at)["Items"].front()) ++depth;
  EXPECT_LE(depth, 65);
}

TEST(HomeScreen, MutatedIconStatesNeverCrash) {
  FixtureTree t;
  write_plist(t.at(kIconState),
              {{"buttonBar", {"a", "b"}},
               {"iconLists", json::array({json::array({{{"displayName", "F"}, {"iconLists", {{"x", "y"}}}},
                                                       {{"gridSize", "large"}, {"elements", {{{"widgetIdentifier", "w"}}}}}})})}});
  std::ifstream in(t.at(kIconState), std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), {});
  std::mt19937 rng(26);
  for (int round = 0; round < 400; ++round) {
    std::string bytes = original;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
    write_bytes(t.at(kIconState), bytes);
    // A layout, or an error value.
    const auto r = read_home_screen(t.tree(), {});
    if (r) {
      EXPECT_NO_THROW((void)r->parse());
    }
  }
}

}  // namespace
}  // namespace tobrin::unback::apps
