#include "base/json_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrin {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

struct Span {
  std::string Text;
  bool Bold = false;
  std::int64_t Size = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Text", &Span::Text), json_field("Bold", &Span::Bold, kJsonOmitEmpty),
                      json_field("Size", &Span::Size, kJsonOmitEmpty)};
  }
};

struct Sample {
  std::int64_t ID = 0;
  std::string Name;
  double Ratio = 0;
  bool Live = false;
  std::uint64_t Big = 0;
  float Volts = 0;
  std::vector<Span> Runs;
  std::vector<Span> Parts;
  std::vector<std::string> Tags;
  std::map<std::string, double> Stages;
  std::optional<std::int64_t> Parent;
  Ordered Extra;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Sample::ID),
                      json_field("Name", &Sample::Name),
                      json_field("Ratio", &Sample::Ratio),
                      json_field("Live", &Sample::Live),
                      json_field("Big", &Sample::Big),
                      json_field("Volts", &Sample::Volts),
                      json_field("Runs", &Sample::Runs),
                      json_field("Parts", &Sample::Parts, kJsonNullEmpty),
                      json_field("Tags", &Sample::Tags, kJsonOmitEmpty),
                      json_field("Stages", &Sample::Stages, kJsonOmitEmpty),
                      json_field("Parent", &Sample::Parent),
                      json_field("Extra", &Sample::Extra)};
  }
};

std::string dumped(const Ordered& j) { return j.dump(); }

// The written text is that of the object built by hand, member for member.
TEST(JsonRecordWrite, GivesTheTextOfTheHandBuiltObject) {
  Sample s;
  s.ID = -7;
  s.Name = "Caf\xc3\xa9 \"x\"";
  s.Ratio = 2;
  s.Live = true;
  s.Big = std::numeric_limits<std::uint64_t>::max();
  s.Volts = 0.1f;
  s.Runs = {{"a", true, 3}, {"b", false, 0}};
  s.Stages = {{"rem", 60.5}, {"deep", 0}};
  s.Extra = Ordered{{"z", 1}, {"a", nullptr}};

  Ordered runs = Ordered::array();
  runs.push_back({{"Text", "a"}, {"Bold", true}, {"Size", 3}});
  runs.push_back({{"Text", "b"}});
  Ordered stages = Ordered::object();
  stages["deep"] = 0.0;
  stages["rem"] = 60.5;
  const Ordered by_hand = {{"ID", s.ID},     {"Name", s.Name},   {"Ratio", s.Ratio}, {"Live", s.Live},
                           {"Big", s.Big},   {"Volts", s.Volts}, {"Runs", runs},     {"Parts", nullptr},
                           {"Stages", stages}, {"Parent", nullptr}, {"Extra", s.Extra}};
  EXPECT_EQ(dumped(to_json_record(s)), dumped(by_hand));
  EXPECT_EQ(dumped(to_json_record(s)),
            R"({"ID":-7,"Name":"Café \"x\"","Ratio":2.0,"Live":true,"Big":18446744073709551615,)"
            R"("Volts":0.10000000149011612,"Runs":[{"Text":"a","Bold":true,"Size":3},{"Text":"b"}],)"
            R"("Parts":null,"Stages":{"deep":0.0,"rem":60.5},"Parent":null,"Extra":{"z":1,"a":null}})");
}

TEST(JsonRecordWrite, EmptyFieldsAsTheirFlagsSay) {
  Sample s;
  s.Parts = {{"p"}};
  s.Tags = {"t"};
  s.Parent = 0;
  EXPECT_EQ(dumped(to_json_record(s)),
            R"({"ID":0,"Name":"","Ratio":0.0,"Live":false,"Big":0,"Volts":0.0,"Runs":[],)"
            R"("Parts":[{"Text":"p"}],"Tags":["t"],"Parent":0,"Extra":null})");
  EXPECT_EQ(dumped(to_json_records(std::vector<Span>{{"x"}, {"y", true}})), R"([{"Text":"x"},{"Text":"y","Bold":true}])");
  EXPECT_EQ(dumped(to_json_records(std::vector<Span>{})), "[]");
}

struct Holder {
  std::string Name;
  Span Inner;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Name", &Holder::Name, kJsonOmitEmpty), json_field("Inner", &Holder::Inner, kJsonOmitEmpty)};
  }
};

// A record member is an object even when all it holds is empty.
TEST(JsonRecordWrite, ARecordMemberIsAlwaysWritten) {
  EXPECT_EQ(dumped(to_json_record(Holder{})), R"({"Inner":{"Text":""}})");
  EXPECT_EQ(dumped(to_json_record(Holder{"h", {"t", true, 2}})), R"({"Name":"h","Inner":{"Text":"t","Bold":true,"Size":2}})");
}

struct Plain {
  std::int64_t ID = 0;
  std::string Name;
  double Ratio = 0;
  bool Live = false;
  std::vector<Span> Runs;
  std::vector<std::string> Tags;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Plain::ID),     json_field("Name", &Plain::Name),
                      json_field("Ratio", &Plain::Ratio), json_field("Live", &Plain::Live),
                      json_field("Runs", &Plain::Runs), json_field("Tags", &Plain::Tags)};
  }
};

TEST(JsonRecordRead, ReadsWhatItWrites) {
  Plain p{42, "n\xc3\xa9", 1.25, true, {{"a", true, 9}, {"b", false, 0}}, {"x", "y"}};
  auto back = from_json_record<Plain>(Json::parse(to_json_record(p).dump()), "plain");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(to_json_record(*back), to_json_record(p));
}

TEST(JsonRecordRead, MissingNullAndUnknownMembersLeaveTheDefaults) {
  auto r = from_json_record<Plain>(Json::parse(R"({"ID":null,"Other":[1],"Name":"k"})"), "plain");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, 0);
  EXPECT_EQ(r->Name, "k");
  EXPECT_TRUE(r->Runs.empty());
  auto none = from_json_record<Plain>(Json(nullptr), "plain");
  ASSERT_TRUE(none);
  EXPECT_EQ(to_json_record(*none), to_json_record(Plain{}));
}

TEST(JsonRecordRead, NamesTheFirstMisfit) {
  struct Case {
    const char* json;
    JsonNumbers numbers;
    const char* error;  // "" when the read succeeds
  };
  const Case cases[] = {
      {R"({"ID":"7"})", JsonNumbers::kExact, R"(plain: "ID" is not an integer)"},
      {R"({"ID":7.0})", JsonNumbers::kExact, R"(plain: "ID" is not an integer)"},
      {R"({"ID":7.0})", JsonNumbers::kWholeReals, ""},
      {R"({"ID":7.5})", JsonNumbers::kWholeReals, R"(plain: "ID" is not an integer)"},
      {R"({"ID":1e16})", JsonNumbers::kWholeReals, R"(plain: "ID" is not an integer)"},
      {R"({"ID":9223372036854775807})", JsonNumbers::kExact, ""},
      {R"({"ID":9223372036854775808})", JsonNumbers::kExact, R"(plain: "ID" is not an integer)"},
      {R"({"ID":9223372036854775808})", JsonNumbers::kWholeReals, R"(plain: "ID" is not an integer)"},
      {R"({"ID":-9223372036854775808})", JsonNumbers::kExact, ""},
      {R"({"Name":1})", JsonNumbers::kExact, R"(plain: "Name" is not a text)"},
      {R"({"Ratio":"1"})", JsonNumbers::kExact, R"(plain: "Ratio" is not a number)"},
      {R"({"Ratio":3})", JsonNumbers::kExact, ""},
      {R"({"Live":1})", JsonNumbers::kExact, R"(plain: "Live" is not true or false)"},
      {R"({"Runs":{}})", JsonNumbers::kExact, R"(plain: "Runs" is not a list)"},
      {R"({"Runs":[7]})", JsonNumbers::kExact, R"(plain: "Runs" is not an object)"},
      {R"({"Runs":[{"Size":"3"}]})", JsonNumbers::kExact, R"(plain: "Runs" is not an integer)"},
      {R"({"Runs":[null]})", JsonNumbers::kExact, ""},
      {R"({"Tags":["a",2]})", JsonNumbers::kExact, R"(plain: "Tags" is not a text)"},
      {R"({"Name":1,"Live":1})", JsonNumbers::kExact, R"(plain: "Name" is not a text)"},
      {R"([])", JsonNumbers::kExact, "plain: not an object"},
      {R"("x")", JsonNumbers::kExact, "plain: not an object"},
  };
  for (const Case& c : cases) {
    auto r = from_json_record<Plain>(Json::parse(c.json), "plain", c.numbers);
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.json << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().text(), c.error) << c.json;
      EXPECT_EQ(r.error().kind(), ErrorKind::kMalformed) << c.json;
    }
  }
}

// The reader goes on past a misfit: the good members are still read, the
// misfit one and a list after its bad element keep what they had.
TEST(JsonRecordRead, GoesOnPastAMisfit) {
  Plain p;
  p.Name = "kept";
  p.Tags = {"old"};
  const Json j = Json::parse(R"({"ID":5,"Name":false,"Ratio":0.5,"Tags":["a",1,"b"]})");
  JsonFieldReader reader(j);
  read_json_record(reader, p);
  EXPECT_FALSE(reader.ok());
  ASSERT_TRUE(reader.first_misfit());
  EXPECT_EQ(reader.first_misfit()->key, "Name");
  EXPECT_EQ(p.ID, 5);
  EXPECT_EQ(p.Name, "kept");
  EXPECT_EQ(p.Ratio, 0.5);
  EXPECT_EQ(p.Tags, (std::vector<std::string>{"old", "a"}));
}

struct Shared {
  std::shared_ptr<const Span> Head;
  std::shared_ptr<const Span> Tail;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Head", &Shared::Head), json_field("Tail", &Shared::Tail, kJsonOmitEmpty)};
  }
};

// A shared record is written as the record itself, an empty one as null.
TEST(JsonRecordWrite, SharedRecordsAsTheirValueOrNull) {
  EXPECT_EQ(dumped(to_json_record(Shared{})), R"({"Head":null})");
  const auto span = std::make_shared<const Span>(Span{"t", true, 0});
  EXPECT_EQ(dumped(to_json_record(Shared{span, span})), R"({"Head":{"Text":"t","Bold":true},"Tail":{"Text":"t","Bold":true}})");
}

struct Nested {
  std::optional<std::vector<Span>> Runs;
  std::optional<Span> Top;
  std::map<std::string, std::int64_t> Counts;
  std::map<std::string, std::string> Names;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Runs", &Nested::Runs), json_field("Top", &Nested::Top),
                      json_field("Counts", &Nested::Counts), json_field("Names", &Nested::Names, kJsonOmitEmpty)};
  }
};

// Optional members get a value only from a member that is there and not
// null; maps take the members of an object; both misfit as other fields do.
TEST(JsonRecordRead, OptionalsAndMaps) {
  struct Case {
    const char* json;
    const char* read;  // the record written back, or the error
  };
  const Case cases[] = {
      {R"({})", R"({"Runs":null,"Top":null,"Counts":{}})"},
      {R"({"Runs":null,"Top":null,"Counts":null})", R"({"Runs":null,"Top":null,"Counts":{}})"},
      {R"({"Runs":[],"Top":{}})", R"({"Runs":[],"Top":{"Text":""},"Counts":{}})"},
      {R"({"Runs":[{"Text":"a"},null],"Top":{"Size":3}})",
       R"({"Runs":[{"Text":"a"},{"Text":""}],"Top":{"Text":"","Size":3},"Counts":{}})"},
      {R"({"Counts":{"b":2,"a":-1},"Names":{"k":"v"}})", R"({"Runs":null,"Top":null,"Counts":{"a":-1,"b":2},"Names":{"k":"v"}})"},
      {R"({"Runs":5})", R"(nested: "Runs" is not a list)"},
      {R"({"Runs":[{"Size":"3"}]})", R"(nested: "Runs" is not an integer)"},
      {R"({"Top":[]})", R"(nested: "Top" is not an object)"},
      {R"({"Counts":[]})", R"(nested: "Counts" is not an object)"},
      {R"({"Counts":{"a":1.5}})", R"(nested: "Counts" is not an integer)"},
      {R"({"Names":{"k":null}})", R"(nested: "Names" is not a text)"},
  };
  for (const Case& c : cases) {
    auto r = from_json_record<Nested>(Json::parse(c.json), "nested");
    EXPECT_EQ(r ? dumped(to_json_record(*r)) : r.error().text(), c.read) << c.json;
  }
}

// A map keeps the members before its first misfit; an optional once given
// a value keeps it, and what it held is read into.
TEST(JsonRecordRead, MapsAndOptionalsKeepWhatFitted) {
  Nested n;
  n.Counts = {{"z", 9}};
  n.Top = Span{"kept", true, 1};
  const Json j = Json::parse(R"({"Counts":{"a":1,"b":"x","c":3},"Top":{"Size":2}})");
  EXPECT_FALSE(read_json_record(j, n));
  EXPECT_EQ(n.Counts, (std::map<std::string, std::int64_t>{{"a", 1}, {"z", 9}}));
  ASSERT_TRUE(n.Top);
  EXPECT_EQ(dumped(to_json_record(*n.Top)), R"({"Text":"kept","Bold":true,"Size":2})");
  EXPECT_TRUE(read_json_record(Json::parse(R"({"Runs":[{"Text":"r"}]})"), n));
  ASSERT_TRUE(n.Runs);
  EXPECT_EQ(n.Runs->size(), 1u);
}

TEST(JsonFieldReaderTest, ReadsByHand) {
  const Json j = Json::parse(R"({"s":"v","n":-3,"r":2.5,"f":true,"o":{"k":1},"z":null})");
  JsonFieldReader r(j);
  std::string s;
  std::int64_t n = 1;
  double d = 0;
  bool f = false;
  r.text("s", s);
  r.integer("n", n);
  r.real("r", d);
  r.flag("f", f);
  EXPECT_EQ(s, "v");
  EXPECT_EQ(n, -3);
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(f);
  EXPECT_TRUE(r.ok());
  ASSERT_NE(r.member("o"), nullptr);
  EXPECT_EQ(r.member("o")->at("k"), 1);
  EXPECT_EQ(r.member("z"), nullptr);
  EXPECT_EQ(r.member("missing"), nullptr);
  r.misfit("o", JsonWant::kList);
  r.integer("s", n);
  EXPECT_EQ(n, -3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.result("thing").error().text(), R"(thing: "o" is not a list)");

  const Json array = Json::parse("[1]");
  JsonFieldReader list(array);
  EXPECT_FALSE(list.ok());
  EXPECT_EQ(list.first_misfit()->key, "");
  EXPECT_EQ(list.member("0"), nullptr);
}

}  // namespace
}  // namespace tobrin
