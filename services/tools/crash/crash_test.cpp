// The crash report converter: reports written by an independent program
// (testdata/make_reports.py, Python's json module), a golden text checked by
// hand, the failure cases, the formatters' edge cases and a mutation run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/file_util.h"
#include "base/log.h"
#include "testing/test_util/temp_dir.h"
#include "services/tools/crash/formatters.h"
#include "services/tools/crash/ips_text.h"
#include "testing/test_util/run_program.h"

namespace tobrin::services::tools::crash {
namespace {

namespace fs = std::filesystem;

// Shares one set of generated reports across the suite, while each test gets its own scratch
// directory and its own list of captured log records.
class Converter : public ::testing::Test {
 protected:
  // Runs the generator once for all tests of the fixture. The directory is a function-local
  // static, so it stays in place after this function returns and the tests can still read the
  // reports.
  static void SetUpTestSuite() {
    static test_util::TempDir dir;
    reports_ = new std::string(dir.path().string());
    auto r = test_util::run_program({"/usr/bin/python3", TOBRIN_CRASH_TESTDATA "/make_reports.py", *reports_});
    ASSERT_EQ(r.exit_code, 0);
  }
  void SetUp() override {
    // The sink holds a pointer to this fixture, so TearDown has to replace it before the fixture
    // is destroyed; a later log call would otherwise write into a dead records_.
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  void TearDown() override { log::set_sink({}); }
  static std::string report(const std::string& name) { return *reports_ + "/" + name; }
  // Uses EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
  // The file lands in the test's own directory, so tests can pick names without clashing.
  std::string write(const std::string& name, std::string_view content) {
    std::string p = (dir_ / name).string();
    EXPECT_TRUE(write_file_atomic(p, content));
    return p;
  }
  // Returns a copy taken under the lock, holding records of level kError alone. A test that
  // expects no errors therefore still passes when something is logged at another level.
  std::vector<log::Record> errors() {
    std::lock_guard lock(mu_);
    std::vector<log::Record> out;
    for (const auto& r : records_)
      if (r.level == log::Level::kError) out.push_back(r);
    return out;
  }

  // Null until SetUpTestSuite has run, and report() dereferences it, so report() may be called
  // inside a test but not during static initialisation.
  static std::string* reports_;
  test_util::TempDir dir_;
  std::mutex mu_;
  std::vector<log::Record> records_;
};
std::string* Converter::reports_ = nullptr;

TEST_F(Converter, RendersAFullReportAsTheGoldenText) {
  auto text = ips_to_text(report("full.ips"));
  ASSERT_TRUE(text) << text.error().text();
  auto golden = read_file(TOBRIN_CRASH_TESTDATA "/full.txt");
  ASSERT_TRUE(golden);
  EXPECT_EQ(*text, *golden);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Converter, AbandonedRenderingsReturnTheRawFileAndLogOnce) {
  // Each of these reports makes the rendering stop part way. The call still succeeds and hands
  // back the raw file, with the reason going to the log.
  for (std::string name : {"asi_text.ips", "frame_out_of_range.ips", "no_far.ips", "number_before_crashed.ips"}) {
    // The loop runs within a single fixture, so without this the second report would already see
    // two error records.
    records_.clear();
    auto text = ips_to_text(report(name));
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(*text, *read_file(report(name))) << name;
    auto e = errors();
    // A fatal check, because e[0] is indexed next and must exist.
    ASSERT_EQ(e.size(), 1u) << name;
    ASSERT_EQ(e[0].attrs.size(), 2u);
    EXPECT_EQ(e[0].attrs[0].key, "path");
    EXPECT_EQ(e[0].attrs[0].value, report(name));
    EXPECT_EQ(e[0].attrs[1].key, "recover");
    EXPECT_FALSE(e[0].attrs[1].value.empty());
  }
}

TEST_F(Converter, FilesThatAreNoReportComeBackByteForByte) {
  struct Case {
    std::string name;
    std::string content;
  };
  // The run of x alone has the length of the limit, so the JSON text around it pushes the line
  // over. The markers in that case are valid, which leaves the line length as the reason for the
  // raw result.
  std::string long_line(kMaxLineBytes, 'x');
  // The cases cover too few lines, a header that is not an object, a null marker, an overlong line
  // and plain bytes. The binary one passes its length, 5, because a literal starting with a NUL
  // byte would otherwise make an empty string.
  for (const auto& c : std::vector<Case>{
           {"empty", ""},
           {"plain.crash", "Incident Identifier: X\nProcess: a [1]\n"},
           {"one_line.ips", "{\"bug_type\":\"309\"}\n"},
           {"null_header.ips", "null\n{\"procName\":\"a\",\"crashReporterKey\":\"k\"}"},
           {"array_header.ips", "[1]\n{\"procName\":\"a\",\"crashReporterKey\":\"k\"}"},
           {"marker_null.ips", "{}\n{\"procName\":null,\"crashReporterKey\":\"k\"}"},
           {"long_line.ips", "{}\n{\"procName\":\"a\",\"crashReporterKey\":\"k\",\"x\":\"" + long_line + "\"}\n"},
           {"binary", std::string("\x00\xff\xfe\n\r", 5)}}) {
    records_.clear();
    auto text = ips_to_text(write(c.name, c.content));
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, c.content) << c.name;
    // Unlike an abandoned rendering, a file that is not taken for a report is an ordinary result
    // and logs no error.
    EXPECT_TRUE(errors().empty()) << c.name;
  }
  EXPECT_EQ(read_file(report("no_marker.ips")).value(), ips_to_text(report("no_marker.ips")).value());
}

TEST_F(Converter, UnreadableFilesFailWithTheReadError) {
  // A file that cannot be read is the case where an error comes back in place of text, and the
  // message has to name the file.
  auto missing = ips_to_text((dir_ / "none.ips").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("none.ips"), std::string::npos);
}

TEST_F(Converter, LineLimitsCountTheLineBreak) {
  // A line of exactly 1 MiB with its line feed reads; one byte more does not.
  std::string fits(kMaxLineBytes - 1, 'a');
  // The trailing b has no line break and still counts as a line, hence two.
  auto ok = read_report_lines(write("fits", fits + "\n" + "b"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_FALSE(read_report_lines(write("over", fits + "a\n")));
  // Without a line break the last line may hold one byte less.
  EXPECT_TRUE(read_report_lines(write("last", std::string(kMaxLineBytes - 1, 'a'))));
  EXPECT_FALSE(read_report_lines(write("last_over", std::string(kMaxLineBytes, 'a'))));
  // The carriage return goes away with the line feed, and the third line, which holds nothing but
  // its break, is kept as an empty string.
  auto crlf = read_report_lines(write("crlf", "a\r\nb\r\n\r\nc"));
  EXPECT_EQ(*crlf, (std::vector<std::string>{"a", "b", "", "c"}));
}

TEST_F(Converter, CarriageReturnsDecodeLikeLineFeeds) {
  std::string lf = *read_file(report("full.ips"));
  std::string crlf;
  // Puts a carriage return before each line feed. Had either version been abandoned, the raw texts
  // would differ by these bytes, so equality also shows that both were rendered.
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(ips_to_text(write("crlf.ips", crlf)).value(), ips_to_text(report("full.ips")).value());
}

Json parse(std::string_view s) { return Json::parse(s); }

// Passes the header and body lines straight to the renderer, without a file and without the
// fallback to the raw text, so a ConversionFailure reaches the test.
std::string render(const Json& header, const Json& body) { return render_ips_report({header.dump(), body.dump()}); }

TEST(ConverterSections, SummaryLinesAreWrittenEvenForMissingFields) {
  // The body has the two marker fields and nothing else, so any other value in the output is a
  // placeholder: the process name is known, for instance, while its number prints as null.
  std::string t = render(Json::object(), parse(R"({"procName":"a","crashReporterKey":"k"})"));
  EXPECT_NE(t.find("Incident Identifier: null\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Process:             a [null]\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Release Type:        (no OS version in report)\n"), std::string::npos) << t;
  // The exception part is left out as a whole when its field is missing, unlike the summary lines.
  EXPECT_EQ(t.find("Exception Type:"), std::string::npos);
  EXPECT_TRUE(t.ends_with("\nEOF\n\n")) << t;
  EXPECT_NE(t.find("\nBinary Images:\n\nEOF\n\n"), std::string::npos) << t;
}

TEST(ConverterSections, ExceptionFlagAndTermination) {
  // The extra text is pasted in after the last marker field, so it has to start with a comma.
  auto with = [](std::string_view extra) {
    return render(Json::object(), parse(std::string(R"({"procName":"a","crashReporterKey":"k")") + std::string(extra) + "}"));
  };
  std::string sig = with(R"(,"exception":{"signal":"SIGABRT"})");
  EXPECT_NE(sig.find("Exception Type:  (not in report)\nTermination Signal: SIGABRT\n"), std::string::npos) << sig;
  // The note needs the number 1. Zero, two, the text "1" and the boolean true do not count, while
  // 1.0 below does.
  for (std::string flag : {"0", "2", "\"1\"", "true"}) {
    EXPECT_EQ(with(",\"isCorpse\":" + flag).find("EXC_CORPSE_NOTIFY"), std::string::npos) << flag;
  }
  EXPECT_NE(with(R"(,"isCorpse":1.0)").find("Exception Note:  EXC_CORPSE_NOTIFY\n"), std::string::npos);
  // procExitAbsTime decides whether the termination part appears: with it, a missing termination
  // gets a placeholder; without it, a termination that is present prints nothing.
  EXPECT_NE(with(R"(,"procExitAbsTime":1)").find("Termination Reason: (not in report)\n"), std::string::npos);
  EXPECT_EQ(with(R"(,"termination":{"namespace":"SIGNAL"})").find("Termination"), std::string::npos);
  std::string numeric = with(R"(,"procExitAbsTime":1,"termination":{"namespace":"SIGNAL","code":11,"details":[]})");
  EXPECT_NE(numeric.find("Termination Reason: Namespace SIGNAL, Code 11\nTermination Details: (none)\n"),
            std::string::npos) << numeric;
  // A missing namespace and a missing code each get their own line. The blank line follows
  // directly, although the details list has two entries, because its first entry is not a text.
  std::string both = with(R"(,"procExitAbsTime":1,"termination":{"details":[3,"x"]})");
  EXPECT_NE(both.find("Termination Reason: (no namespace)\nTermination Reason: (no code)\n\n"), std::string::npos) << both;
  // Of several details the first is printed and the rest are dropped.
  std::string two = with(R"(,"procExitAbsTime":1,"termination":{"namespace":"S","code":"c","details":["one","two"]})");
  EXPECT_NE(two.find("Namespace S, Code c\none\n\n"), std::string::npos) << two;
  EXPECT_EQ(two.find("two"), std::string::npos);
}

TEST(ConverterSections, NoImageListMeansNoFramesAndNoThreads) {
  // There is no usedImages here. The backtrace holds an empty frame that would throw if it were
  // formatted, so a normal return shows that the frames were skipped. The register state does not
  // need images and still appears.
  std::string t = render(Json::object(), parse(R"({"procName":"a","crashReporterKey":"k","cpuType":"ARM-64",
      "lastExceptionBacktrace":[{}],"threads":[{"triggered":true,"frames":[],"threadState":{"x":[],"fp":{"value":1},"lr":{"value":1},
      "sp":{"value":1},"pc":{"value":1},"cpsr":{"value":1},"far":{"value":1},"esr":{"value":1}}}]})"));
  EXPECT_EQ(t.find("Last Exception Backtrace"), std::string::npos);
  EXPECT_EQ(t.find("Thread 0 Crashed:"), std::string::npos);
  EXPECT_NE(t.find("Thread 0 crashed with ARM Thread State (ARM-64):\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Binary Images:\n\n"), std::string::npos);
}

TEST(ConverterSections, NonObjectThreadsAfterTheCrashedOneKeepPositions) {
  // The image list is empty but present, so threads are rendered. The 5 takes position 1, which
  // makes the last entry Thread 2.
  std::string t = render(Json::object(), parse(R"({"procName":"a","crashReporterKey":"k","cpuType":"c","usedImages":[],
      "threads":[{"triggered":true,"frames":[]},5,{"frames":[]}]})"));
  EXPECT_NE(t.find("Thread 0 Crashed:\n\n\n(a thread entry that is not an object)\nThread 2:\n"), std::string::npos) << t;
  // The search for the crashed thread stops at the first match, so an odd entry after it goes
  // unseen, but one in front of it is reached and throws.
  EXPECT_THROW(render(Json::object(), parse(R"({"procName":"a","crashReporterKey":"k","cpuType":"c","usedImages":[],
      "threads":[5,{"triggered":true,"frames":[]}]})")), ConversionFailure);
}

// The bases are 0x1000, 0x2000 and 0x3000. The second entry has no size, arch, uuid or path, which
// the image list needs but frames do not.
const Json kImages = parse(R"([{"base":4096,"size":16,"name":"zero","arch":"arm64","uuid":"AB-CD-EF","path":"/z"},
                                {"base":8192,"name":"one"},
                                {"base":12288,"size":4,"name":"two","arch":"arm64","uuid":"u","path":"/t"}])");

TEST(Formatters, Frames) {
  // Index 2.7 truncates to 2, the image at 12288. The offset keeps its fraction until after the
  // sum: 12304.9 becomes 12304, or 0x3010.
  EXPECT_EQ(format_ips_frame(parse(R"({"imageIndex":2.7,"imageOffset":16.9,"symbol":"main","symbolLocation":24})"), 3, kImages),
            "3   two                           \t0x0000000000003010 main + 24");
  EXPECT_EQ(format_ips_frame(parse(R"({"imageIndex":0,"imageOffset":16.9,"symbol":"main"})"), 0, kImages),
            "0   zero                          \t0x0000000000001010 main");
  // Without a symbol the last column repeats the address with no padding: 4096 + 255 = 4351 =
  // 0x10ff.
  EXPECT_EQ(format_ips_frame(parse(R"({"imageIndex":0,"imageOffset":255})"), 1, kImages),
            "1   zero                          \t0x00000000000010ff 0x10ff");
  EXPECT_EQ(format_ips_frame(parse(R"({"imageIndex":0,"imageOffset":1,"symbol":"f","sourceFile":"m.c","sourceLine":7.5})"), 0,
                             kImages),
            "0   zero                          \t0x0000000000001001 f (m.c:7)");
  // A negative index, an index equal to the list size, a text index, and a missing offset with and
  // without a symbol.
  for (std::string bad : {R"({"imageIndex":-1,"imageOffset":1})", R"({"imageIndex":3,"imageOffset":1})",
                          R"({"imageIndex":"0","imageOffset":1})", R"({"imageIndex":0})",
                          R"({"imageIndex":0,"symbol":"f"})"}) {
    EXPECT_THROW(format_ips_frame(parse(bad), 0, kImages), ConversionFailure) << bad;
  }
  // The index is in range but the image is not an object, which gives an empty string and no
  // exception.
  EXPECT_EQ(format_ips_frame(parse(R"({"imageIndex":0,"imageOffset":1})"), 0, parse(R"([7])")), "");
}

TEST(Formatters, ThreadHeadings) {
  // The 7 in the middle is skipped without closing the gap, so the frame after it is still
  // numbered 2.
  const Json frames = parse(R"([{"imageIndex":0,"imageOffset":0,"symbol":"a"},7,{"imageIndex":0,"imageOffset":0,"symbol":"b"}])");
  Json named = {{"name", "worker"}, {"frames", frames}};
  std::string t = format_ips_thread(named, 4, kImages);
  EXPECT_TRUE(t.starts_with("Thread 4 name:   worker\nThread 4:\n0   ")) << t;
  EXPECT_NE(t.find("\n2   zero"), std::string::npos) << t;
  EXPECT_TRUE(t.ends_with(" b\n\n")) << t;
  // Even false marks the thread as crashed, since the heading depends on the field being a boolean
  // and not on its value.
  Json both = {{"name", "n"}, {"queue", "q"}, {"triggered", false}, {"frames", Json::array()}};
  EXPECT_EQ(format_ips_thread(both, 1, kImages), "Thread 1 name:   n  Dispatch queue: q\nThread 1 Crashed:\n\n");
  Json queue = {{"queue", "q"}, {"frames", Json::array()}};
  EXPECT_EQ(format_ips_thread(queue, 2, kImages), "Thread 2 name:  Dispatch queue: q\nThread 2:\n\n");
  EXPECT_EQ(format_ips_thread(Json{{"frames", Json::array()}}, 0, kImages), "Thread 0:\n\n");
  // The frames array is required, even for a thread that has a name to print.
  EXPECT_THROW(format_ips_thread(Json{{"name", "x"}}, 0, kImages), ConversionFailure);
}

// Registers x0 up to the given count hold their own index and the named ones hold 1. The extra
// text is applied as a JSON merge patch: null removes a register, an object is merged into it and
// an array replaces the old one whole.
Json state_body(int registers, std::string_view extra = "") {
  Json state = Json::object();
  state["x"] = Json::array();
  for (int i = 0; i < registers; ++i) state["x"].push_back({{"value", i}});
  for (const char* n : {"fp", "lr", "sp", "pc", "cpsr", "far", "esr"}) state[n] = {{"value", 1}};
  if (!extra.empty()) state.merge_patch(Json::parse(extra));
  return {{"cpuType", "ARM-64"}, {"faultingThread", 2.9}, {"threads", Json::array({Json{{"triggered", true}, {"threadState", state}}})}};
}

int count(const std::string& s, std::string_view what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Formatters, RegisterLayout) {
  // With 29 registers, x0 to x27 fill seven rows of four, and x28 shares its row with fp, lr and
  // sp.
  std::string t29 = format_ips_thread_state(state_body(29));
  EXPECT_TRUE(t29.starts_with("Thread 2 crashed with ARM Thread State (ARM-64):\n    x0: 0x0000000000000000    x1:")) << t29;
  EXPECT_NE(t29.find("   x27: 0x000000000000001b\n   x28: 0x000000000000001c    fp: 0x0000000000000001    lr: "
                     "0x0000000000000001    sp: 0x0000000000000001\n    pc:"),
            std::string::npos) << t29;
  EXPECT_NE(t29.find("   far: 0x0000000000000001\n   esr: 0x0000000000000001\n"), std::string::npos) << t29;
  // Heading, seven lines of x0-x27, x28-sp, pc-far, esr with the final break.
  EXPECT_EQ(count(t29, "\n"), 1 + 7 + 1 + 1 + 1);
  // Eight registers end exactly on a row break, so fp starts a new line; with the five below, fp
  // continues the row of x4.
  std::string t8 = format_ips_thread_state(state_body(8));
  EXPECT_NE(t8.find("x7: 0x0000000000000007\n    fp:"), std::string::npos) << t8;
  std::string t5 = format_ips_thread_state(state_body(5));
  EXPECT_NE(t5.find("x4: 0x0000000000000004    fp:"), std::string::npos) << t5;
  // The raw string needs the delimiter J because the text contains a closing parenthesis followed
  // by a quote, which would end a plain one.
  std::string described = format_ips_thread_state(state_body(0, R"J({"esr":{"value":1,"description":"(Abort)"}})J"));
  EXPECT_NE(described.find("esr: 0x0000000000000001 (Abort)\n"), std::string::npos) << described;
  // 2^64 - 1 rounds up to 2^64 as a double, which is beyond the signed range, so to_int64 gives
  // its minimum and the bits print as 0x8000000000000000.
  std::string huge = format_ips_thread_state(state_body(1, R"({"x":[{"value":18446744073709551615}]})"));
  EXPECT_NE(huge.find("x0: 0x8000000000000000"), std::string::npos) << huge;
}

TEST(Formatters, RegisterFailures) {
  for (std::string bad : {R"({"far":null})", R"({"far":{"value":"1"}})", R"({"x":{}})", R"({"x":[{"value":"a"}]})",
                          R"({"x":[7]})", R"({"lr":{"value":1,"description":5}})"}) {
    EXPECT_THROW(format_ips_thread_state(state_body(2, bad)), ConversionFailure) << bad;
  }
  Json body = state_body(1);
  body.erase("cpuType");
  EXPECT_THROW(format_ips_thread_state(body), ConversionFailure);
  // Without a crashed thread the result is empty, and the missing cpuType does not matter because
  // it is read later.
  EXPECT_EQ(format_ips_thread_state(Json{{"threads", Json::array({Json{{"frames", 1}}})}}), "");
  EXPECT_EQ(format_ips_thread_state(Json{{"cpuType", "c"}, {"threads", Json::array({Json{{"triggered", false}}})}}),
            "Thread 0 crashed with ARM Thread State (c):\n");
}

TEST(Formatters, BinaryImages) {
  // The end address is inclusive, 4096 + 16 - 1 = 4111 = 0x100f, and the dashes are taken out of
  // the uuid.
  EXPECT_EQ(format_ips_binary_image(kImages[0]), "0x1000 - 0x100f zero arm64 <ABCDEF> /z");
  EXPECT_EQ(format_ips_binary_image(kImages[1]), "");
  // Half an address has no hexadecimal form, so both ends print as decimals: 0.5 + 1 - 1 is 0.5
  // again.
  EXPECT_EQ(format_ips_binary_image(parse(R"({"base":0.5,"size":1,"name":"n","arch":"a","uuid":"u","path":"/p"})")),
            "0.5 - 0.5 n a <u> /p");
}

TEST(Formatters, IntegerConversion) {
  EXPECT_EQ(to_int64(2.7), 2);
  EXPECT_EQ(to_int64(-2.7), -2);
  // This is 2^63, one above the largest signed value. The negative counterpart on the next line is
  // in range and equals the minimum itself.
  EXPECT_EQ(to_int64(9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(to_int64(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(to_int64(-1e300), INT64_MIN);
  EXPECT_EQ(to_int64(std::nan("")), INT64_MIN);
  // The largest double below 2^63, which still has to convert exactly.
  EXPECT_EQ(to_int64(9223372036854774784.0), 9223372036854774784);
}

TEST(ReportFileNames, ForbiddenCharactersBecomeUnderscores) {
  EXPECT_EQ(sanitize_report_file_name("/tmp/r/a:b*c?.ips"), "/tmp/r/a_b_c_.ips");
  // Each forbidden character gets its own underscore, so the three in a row stay three.
  EXPECT_EQ(sanitize_report_file_name("x<y>|\"z\".log"), "x_y___z_.log");
  // Only the last path component is changed; the colon in the directory remains.
  EXPECT_EQ(sanitize_report_file_name("/tmp/a:b/c.ips"), "/tmp/a:b/c.ips");
  EXPECT_EQ(sanitize_report_file_name("/tmp//r/./n\tx.ips"), "/tmp/r/n_x.ips");
}

TEST_F(Converter, MutatedReportsNeverCrash) {
  std::string base = *read_file(report("full.ips"));
  // A fixed seed, so a failure in a given build comes back on the next run.
  std::mt19937 rng(16);
  for (int i = 0; i < 400; ++i) {
    std::string m = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = static_cast<char>(rng()); break;
        case 1: m.erase(at, 1 + rng() % 16); break;
        // Inserts one to four copies of a character from JSON's punctuation, numbers or literals,
        // which is more likely to change the structure than a random byte.
        case 2: m.insert(at, std::string(1 + rng() % 4, "{}[]\",:0-9.en"[rng() % 13])); break;
        default: m.resize(at); break;
      }
      // An edit can leave nothing, and the next one takes a remainder by the size, which must not
      // be zero.
      if (m.empty()) m = "x";
    }
    auto text = ips_to_text(write("m.ips", m));
    ASSERT_TRUE(text);
    // Damaged input gives either the raw file or a rendering that reaches its end marker, never
    // one cut off half way.
    EXPECT_TRUE(*text == m || text->ends_with("\nEOF\n\n"));
  }
}

}  // namespace
}  // namespace tobrin::services::tools::crash
