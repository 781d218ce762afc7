/*
 * Checks that an envelope whose Data was written straight as text has the same bytes as one built
 * from a tree. A shared helper produces the same awkward rows in both forms, and the tests compare
 * the text output with the tree's dump, with a literal and with what Python reads back. Failure
 * envelopes and plain trees go through the same comparison.
 */
#include "core/api_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"

namespace tobrin::core {
namespace {

using Tree = nlohmann::ordered_json;

// What the bridge sent when every envelope was a tree.
std::string tree_envelope(const ApiResult& r) { return r.to_json().dump(-1, ' ', false, Tree::error_handler_t::replace); }

// Rows with the awkward values: whole and fractional doubles, exponent forms,
// infinities and NaN (null), escapes, non-ASCII and a cut UTF-8 sequence.
Tree awkward_rows(JsonWriter* w) {
  struct Row {
    double t;
    double v;
    std::string s;
  };
  // 1714521660 is a whole double and must print as 1714521660.0, -0.0 must keep its sign, and
  // 5e-324 is the smallest positive double. The last string stops after two bytes of a three-byte
  // character.
  const Row rows[] = {{1714521660, 56.5, "0"},
                      {1714521720.25, -0.0, "say \"hi\"\\\n"},
                      {1e-05, 1e16, "\xe4\xb8\xad\xe6\x96\x87"},
                      {std::numeric_limits<double>::infinity(), std::nan(""), "\x01\x7f"},
                      {-std::numeric_limits<double>::infinity(), 5e-324, "bad \xe4\xb8"}};
  Tree tree = Tree::array();
  w->begin_array();
  for (const auto& r : rows) {
    // Tree and writer get the same keys in the same order; a key added to one side must be added
    // to the other or the byte comparison fails.
    tree.push_back(Tree{{"timestamp", r.t}, {"Level", r.v}, {"IsCharging", r.s}});
    w->begin_object();
    w->key("timestamp");
    w->number(r.t);
    w->key("Level");
    w->number(r.v);
    w->key("IsCharging");
    w->string(r.s);
    w->end_object();
  }
  w->end_array();
  return tree;
}

TEST(ApiResultTest, WrittenDataGivesTheTreesEnvelopeBytes) {
  JsonWriter w;
  Tree tree = awkward_rows(&w);
  ApiResult text = ok_text(w.finish());
  ApiResult old = ok(tree);
  const std::string got = text.to_text().str();
  EXPECT_EQ(got, tree_envelope(old));
  EXPECT_EQ(got, old.to_text().str());
  EXPECT_EQ(got,
            R"({"Status":0,"Data":[{"timestamp":1714521660.0,"Level":56.5,"IsCharging":"0"},)"
            R"({"timestamp":1714521720.25,"Level":-0.0,"IsCharging":"say \"hi\"\\\n"},)"
            R"({"timestamp":1e-05,"Level":1e+16,"IsCharging":"中文"},)"
            R"({"timestamp":null,"Level":null,"IsCharging":"\u0001)"
            "\x7f"
            R"("},{"timestamp":null,"Level":5e-324,"IsCharging":"bad �"}],"Error":""})");
  // The tree view of a written envelope reads the text back.
  EXPECT_EQ(tree_envelope(text), got);
  // The rows live in DataText, so code that reads Data directly finds null here.
  EXPECT_TRUE(text.Data.is_null());
}

// An independent reader takes the written envelope for the values it carries.
TEST(ApiResultTest, PythonReadsTheWrittenEnvelope) {
  JsonWriter w;
  (void)awkward_rows(&w);
  // The envelope goes to Python as a program argument, which cannot hold a zero byte; the control
  // character in these rows is already escaped.
  const std::string envelope = ok_text(w.finish()).to_text().str();
  static const char* kRead = R"(
import json, sys
e = json.loads(sys.argv[1])
print(list(e), e['Status'], repr(e['Error']))
for r in e['Data']: print(list(r), repr(r['timestamp']), repr(r['Level']), ascii(r['IsCharging']))
)";
  auto r = test_util::run_program({"/usr/bin/python3", "-c", kRead, envelope});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "['Status', 'Data', 'Error'] 0 ''\n"
            "['timestamp', 'Level', 'IsCharging'] 1714521660.0 56.5 '0'\n"
            "['timestamp', 'Level', 'IsCharging'] 1714521720.25 -0.0 'say \"hi\"\\\\\\n'\n"
            "['timestamp', 'Level', 'IsCharging'] 1e-05 1e+16 '\\u4e2d\\u6587'\n"
            "['timestamp', 'Level', 'IsCharging'] None None '\\x01\\x7f'\n"
            "['timestamp', 'Level', 'IsCharging'] None 5e-324 'bad \\ufffd'\n");
}

// Envelopes of trees are what they always were, failures included.
TEST(ApiResultTest, TreeEnvelopesKeepTheirBytes) {
  // The failure cases below look up localized messages, so the bundle is loaded first.
  ASSERT_TRUE(i18n::load_message_bundle());
  // "\xff" is not valid UTF-8, so both output paths have to replace it in the same way.
  const ApiResult cases[] = {ok(), ok(Tree{{"b", 1}, {"a", Tree::array({1.5, "x"})}}), ok("\xff"),
                             error_result_text("no such table: message"), error_result_none()};
  for (const auto& c : cases) EXPECT_EQ(c.to_text().str(), tree_envelope(c));
  EXPECT_EQ(ok().to_text().str(), R"({"Status":0,"Data":null,"Error":""})");
}

}  // namespace
}  // namespace tobrin::core
