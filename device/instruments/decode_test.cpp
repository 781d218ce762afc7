// The pure readers of the instruments clients: conversions, process
// entries, info maps, output arguments, sample rows, graphics samples,
// network messages and socket addresses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/dtx/archive_encoder.h"
#include "device/instruments/core_profile.h"
#include "device/instruments/device_info.h"
#include "device/instruments/graphics.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/network.h"
#include "device/instruments/process_control.h"
#include "device/instruments/sysmon_sample.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {
namespace {

using dtx::Dict;
using dtx::Dynamic;
using dtx::List;

// Keeps the entries in the order written, so a test's literal reads like the dictionary the device
// would send.
Dict dict(std::initializer_list<std::pair<const char*, Dynamic>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) d.add(k, v);
  return d;
}

dtx::Message message_of(List payload) {
  dtx::Message m;
  m.Payload = std::move(payload);
  return m;
}

// Runs each value through three conversions. to_uint64 and to_float64 can refuse with nullopt,
// while as_int64 has no way to refuse and gives 0, so a 0 in the last column may mean either a
// real zero or a value that does not convert. Booleans and numeric text such as "7" are refused,
// not read as numbers.
TEST(Conversions, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Dynamic v;
    std::optional<std::uint64_t> u;
    std::optional<double> f;
    std::int64_t i;
  };
  // Fractions are cut toward zero: 3.9f gives 3 and -2.9 gives -2. A negative real is refused as
  // unsigned even when cutting would give zero, as -0.5 shows. Values from 2^63 up to 2^64 - 1 fit
  // the unsigned range and reach as_int64 with the same bits: the unsigned maximum becomes -1, and
  // 2^63 becomes the smallest int64.
  const std::vector<Case> cases = {
      {Dynamic(), std::nullopt, std::nullopt, 0},
      {Dynamic(true), std::nullopt, std::nullopt, 0},
      {Dynamic("7"), std::nullopt, std::nullopt, 0},
      {Dynamic(std::uint32_t{200}), 200, 200.0, 200},
      {Dynamic(std::int32_t{-3}), std::nullopt, -3.0, -3},
      {Dynamic(std::int64_t{-1}), std::nullopt, -1.0, -1},
      {Dynamic(3.9f), 3, static_cast<double>(3.9f), 3},
      {Dynamic(-0.5), std::nullopt, -0.5, 0},
      {Dynamic(2.9), 2, 2.9, 2},
      {Dynamic(-2.9), std::nullopt, -2.9, -2},
      {Dynamic(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::uint64_t>::max(),
       18446744073709551615.0, -1},
      {Dynamic(9223372036854775808.0), 9223372036854775808ull, 9223372036854775808.0,
       std::numeric_limits<std::int64_t>::min()},
      {Dynamic(18446744073709551616.0), std::nullopt, 18446744073709551616.0, 0},  // 2^64: past both ranges
      {Dynamic(-1e30), std::nullopt, -1e30, 0},
      {Dynamic(nan), std::nullopt, std::nullopt, 0},  // f checked apart
      {Dynamic(inf), std::nullopt, inf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.v));
    EXPECT_EQ(to_uint64(c.v), c.u);
    // NaN is unequal to itself, so the equality check below could not pass for it. The table's
    // nullopt in that row is a placeholder, since to_float64 does return a value.
    if (c.v.is<double>() && std::isnan(c.v.as<double>())) {
      EXPECT_TRUE(std::isnan(*to_float64(c.v)));
    } else {
      EXPECT_EQ(to_float64(c.v), c.f);
    }
    EXPECT_EQ(as_int64(c.v), c.i);
  }
}

TEST(ProcessEntries, FieldsFromTheirKindsOnly) {
  // The 250 milliseconds are there so that a reader which kept whole seconds only would fail the
  // comparison.
  const auto start = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::milliseconds(1700000000250));
  // One complete entry, one element that is not a dictionary, and two dictionaries with fields of
  // the wrong kind or missing.
  const List elements = {
      Dynamic(dict({{"isApplication", Dynamic(true)},
                    {"name", Dynamic("NotesPlus")},
                    {"pid", Dynamic(812.0)},
                    {"realAppName", Dynamic("/private/var/NotesPlus.app/NotesPlus")},
                    {"startDate", Dynamic(dtx::NSDate::in_local_zone(start))}})),
      Dynamic("not a process"),
      Dynamic(dict({{"name", Dynamic(std::int64_t{5})}, {"pid", Dynamic(std::int64_t{-1})}})),
      Dynamic(dict({{"pid", Dynamic(std::uint32_t{77})}, {"isApplication", Dynamic("yes")}})),
  };
  const auto got = parse_process_entries(elements);
  // Four elements give three entries: the text element is skipped and leaves no blank entry
  // behind, so the results close up and got[1] comes from the third element.
  ASSERT_EQ(got.size(), 3u);
  // The pid arrives as the real 812.0 and is still accepted. The start date is stored in
  // microseconds, hence the floor; nothing is lost here because the time has no finer part.
  EXPECT_EQ(got[0], (RunningProcess{true, "NotesPlus", 812, "/private/var/NotesPlus.app/NotesPlus",
                                     std::chrono::floor<std::chrono::microseconds>(start)}));
  // A name that is a number and a pid of -1 both fall back to their defaults, and the entry itself
  // is kept.
  EXPECT_EQ(got[1], (RunningProcess{false, "", 0, "", kNoStartDate}));
  // Fields are judged one by one: the text "yes" is no boolean and leaves isApplication false, yet
  // pid 77 from the same dictionary is taken.
  EXPECT_EQ(got[2], (RunningProcess{false, "", 77, "", kNoStartDate}));
}

TEST(InfoMap, ExactlyOneDictionary) {
  EXPECT_EQ(*parse_info_map(message_of({Dynamic(dict({{"numberOfCpus", Dynamic(std::uint64_t{6})}}))})),
            dict({{"numberOfCpus", Dynamic(std::uint64_t{6})}}));
  // Both objects are valid dictionaries, so this fails on the count alone; the reader does not
  // settle for the first one.
  auto two = parse_info_map(message_of({Dynamic(Dict{}), Dynamic(Dict{})}));
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().text().find("holds 2 payload objects"), std::string::npos);
  EXPECT_FALSE(parse_info_map(message_of({})));
  auto list = parse_info_map(message_of({Dynamic(List{})}));
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text().find("not a dictionary"), std::string::npos);
}

TEST(ProcessOutput, TextAndPidForms) {
  // Byte arguments are tried as archives first, so the same text is tested archived, as a plain
  // string and as bytes that do not unarchive.
  const Bytes archived_text = MUST(dtx::archive(Dynamic("hello\n")));
  EXPECT_EQ(output_text(Dynamic(archived_text)), "hello\n");
  EXPECT_EQ(output_text(Dynamic("plain")), "plain");
  EXPECT_EQ(output_text(Dynamic(Bytes{'r', 'a', 'w'})), "raw");  // not an archive: the bytes themselves
  EXPECT_EQ(output_text(Dynamic(MUST(dtx::archive(Dynamic(Bytes{'i', 'n'}))))), "in");
  // nullopt says the argument is no text at all, which is different from an empty text.
  EXPECT_EQ(output_text(Dynamic(std::uint64_t{1})), std::nullopt);
  EXPECT_EQ(output_text(Dynamic()), std::nullopt);

  EXPECT_EQ(output_pid(Dynamic(std::uint32_t{42})), 42u);
  EXPECT_EQ(output_pid(Dynamic(std::int32_t{-1})), 0xFFFFFFFFFFFFFFFFull);  // sign-extended
  EXPECT_EQ(output_pid(Dynamic(MUST(dtx::archive(Dynamic(std::int64_t{812}))))), 812u);
  // An archived real is cut to a whole pid, 812.7 to 812.
  EXPECT_EQ(output_pid(Dynamic(MUST(dtx::archive(Dynamic(812.7))))), 812u);
  // Text and booleans give 0, which therefore stands for "no usable pid"; output_pid has no
  // separate failure value.
  EXPECT_EQ(output_pid(Dynamic(MUST(dtx::archive(Dynamic("812"))))), 0u);
  EXPECT_EQ(output_pid(Dynamic(true)), 0u);
}

// Dispatch through a dispatcher with a recording callback.
struct Output {
  std::vector<std::pair<std::uint64_t, std::string>> got;
  ProcessOutputDispatcher d;
  Output() {
    // The callback captures this, so an Output must stay where it was constructed; a copied or
    // moved one would still record into the first object.
    d.set_output_callback([this](std::uint64_t pid, const std::string& text) { got.emplace_back(pid, text); });
  }
  void send(Dynamic selector, std::vector<Dynamic> args) {
    // The selector is the message's first payload object, while the arguments travel apart from it
    // in the auxiliary part built below.
    dtx::Message m = message_of({std::move(selector)});
    // Parsed auxiliary arguments as the reader would give them.
    Bytes aux;
    // Writes the lowest byte first: 42 becomes 2A 00 00 00.
    auto put32 = [&aux](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) aux.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    for (const Dynamic& a : args) {
      // Each argument starts with the value 10, then a kind: 2 for bytes, 1 for text, 3 for a
      // 32-bit number. Bytes and text carry their length before their content, so the text "hi" is
      // 10, 1, 2 and then the two characters.
      put32(10);
      if (const Bytes* b = a.get_if<Bytes>()) {
        put32(2);
        put32(static_cast<std::uint32_t>(b->size()));
        aux.insert(aux.end(), b->begin(), b->end());
      } else if (const std::string* s = a.get_if<std::string>()) {
        put32(1);
        put32(static_cast<std::uint32_t>(s->size()));
        aux.insert(aux.end(), s->begin(), s->end());
      } else {
        put32(3);
        // Whatever is neither bytes nor text must hold a uint32_t here, so arguments of other
        // kinds cannot be sent through this helper.
        put32(a.as<std::uint32_t>());
      }
    }
    // Going through the real parser means the dispatcher sees arguments of the kinds that parser
    // produces.
    m.Auxiliary = dtx::PrimitiveDictionary::parse(aux);
    d.dispatch(m);
  }
};

TEST(ProcessOutput, DispatchTable) {
  const Dynamic output(std::string(words::kOutputSelector));
  Output o;
  // The text comes first and the pid second; the text is archived, so it arrives as bytes and has
  // to be unarchived on the way.
  o.send(output, {Dynamic(MUST(dtx::archive(Dynamic("line one")))), Dynamic(std::uint32_t{42})});
  // Without a second argument the pid is reported as 0, and the text still goes out.
  o.send(output, {Dynamic("text only")});
  o.send(output, {Dynamic("")});                                 // empty text: nothing
  o.send(output, {Dynamic(std::uint32_t{5})});                   // a number first: nothing
  o.send(Dynamic("otherSelector:"), {Dynamic("looks like output")});  // another selector: nothing
  o.send(output, {});                                            // no arguments: nothing
  // C3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. The lone byte is replaced by
  // U+FFFD, which is EF BF BD, and the "(" is kept.
  o.send(output, {Dynamic(std::string("bad \xC3(\n")), Dynamic(std::uint32_t{7})});
  // Seven sends give three records, in sending order.
  EXPECT_EQ(o.got, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {42, "line one"}, {0, "text only"}, {7, "bad \xEF\xBF\xBD(\n"}}));
  // Without a callback output is dropped, not kept for a later one.
  ProcessOutputDispatcher bare;
  dtx::Message m = message_of({output});
  bare.dispatch(m);
}

Dict system_row(std::uint64_t type, List system, std::optional<Dict> loads = std::nullopt,
                std::optional<List> per_cpu = std::nullopt) {
  Dict row;
  row.add("Type", type);
  // An optional left empty leaves its key out of the row, so absence is tested and not an empty
  // value.
  if (loads) row.add("SystemCPUUsage", *loads);
  if (per_cpu) row.add("PerCPUUsage", *per_cpu);
  row.add("System", std::move(system));
  return row;
}

Dict process_row(Dict table) {
  Dict row;
  // Rows of type 5 carry the process table; system values come in rows of other types, such as 41.
  row.add("Type", std::uint64_t{5});
  row.add("Processes", std::move(table));
  return row;
}

TEST(SystemSample, RowsTypesAndNames) {
  // No rows at all gives a null sample, whereas rows without anything useful give the empty sample
  // checked next.
  EXPECT_EQ(decode_system_sample({}, {}, {}), nullptr);
  // Only a row of another type: an empty sample.
  auto none = decode_system_sample({Dynamic(dict({{"Type", Dynamic(std::uint64_t{7})}}))}, {"a"}, {"b"});
  ASSERT_TRUE(none);
  // PerCPU prints as null and not as an empty list, so a reader can tell "not reported" from "no
  // processors".
  EXPECT_EQ(none->to_json().dump(),
            R"({"Processes":[],"System":{},"SystemCPU":{"NiceLoad":0.0,"PerCPU":null,"SystemLoad":0.0,"TotalLoad":0.0,"UserLoad":0.0}})");

  // "Type" as reals 41.0 and 43.9; 42, -5 and text are skipped; the last system row wins.
  const Dict loads = dict({{"CPU_TotalLoad", Dynamic(std::int64_t{37})},
                           {"CPU_UserLoad", Dynamic(20.5)},
                           {"CPU_SystemLoad", Dynamic(16.5f)}});
  // The first row is a valid system row that sets "a" to 1. The rows after it must neither stop
  // the decoding nor disturb the result: a wrong type number, a negative one, a text one, and an
  // element that is not a row.
  const List rows = {
      Dynamic(system_row(41, {Dynamic(std::uint64_t{1})})),
      Dynamic(dict({{"Type", Dynamic(42.0)}, {"System", Dynamic(List{Dynamic(std::uint64_t{99})})}})),
      Dynamic(dict({{"Type", Dynamic(std::int64_t{-5})}})),
      Dynamic(dict({{"Type", Dynamic("41")}})),
      Dynamic(std::uint64_t{3}),
      Dynamic(system_row(0, {})),
  };
  List with_real = rows;
  Dict real43 = system_row(0, {Dynamic(2.9), Dynamic(-2.9), Dynamic(std::uint64_t{7}), Dynamic("x"),
                               Dynamic(std::numeric_limits<std::uint64_t>::max())},
                           loads, List{Dynamic(1.0), Dynamic(2.0)});
  // Replaces the 0 given to system_row(); 43.9 is cut to 43, which counts as a system row.
  real43.set("Type", 43.9);
  with_real.push_back(Dynamic(real43));
  auto s = decode_system_sample(with_real, {"a", "b", "c", "d", "e", "f"}, {"p"});
  ASSERT_TRUE(s);
  // Values pair with names by position and convert as in the conversions table: 2.9 to 2, -2.9 to
  // -2, text to 0, the unsigned maximum to -1. The sixth name "f" has no value and gets no entry.
  // "a" is 2 and not 1 because this row came last.
  EXPECT_EQ(s->System, (std::map<std::string, std::int64_t>{{"a", 2}, {"b", -2}, {"c", 7}, {"d", 0}, {"e", -1}}));
  EXPECT_EQ(s->SystemCPU.TotalLoad, 37.0);
  EXPECT_EQ(s->SystemCPU.UserLoad, 20.5);
  // 16.5 is exact as a float, so widening it to double allows a plain equality check.
  EXPECT_EQ(s->SystemCPU.SystemLoad, 16.5);
  EXPECT_EQ(s->SystemCPU.NiceLoad, 0.0);  // missing: 0
  EXPECT_EQ(s->SystemCPU.PerCPU, (List{Dynamic(1.0), Dynamic(2.0)}));

  // Three names, five values: three named. A per-CPU list without loads is not read.
  auto few = decode_system_sample(
      {Dynamic(system_row(41, {Dynamic(std::uint64_t{1}), Dynamic(std::uint64_t{2}), Dynamic(std::uint64_t{3}),
                               Dynamic(std::uint64_t{4}), Dynamic(std::uint64_t{5})},
                          std::nullopt, List{Dynamic(1.0)}))},
      {"x", "y", "z"}, {});
  EXPECT_EQ(few->System.size(), 3u);
  // The row does hold a per-CPU list, but without the loads dictionary it is ignored and the field
  // stays unset.
  EXPECT_FALSE(few->SystemCPU.PerCPU);
  EXPECT_EQ(few->SystemCPU.TotalLoad, 0.0);
  // A name twice keeps its later value.
  auto twice = decode_system_sample({Dynamic(system_row(41, {Dynamic(std::uint64_t{1}), Dynamic(std::uint64_t{2})}))},
                                    {"x", "x"}, {});
  EXPECT_EQ(twice->System.at("x"), 2);
}

TEST(SystemSample, ProcessTableByPositionAndTheBuiltInLists) {
  Dict table;
  table.add("1", List{Dynamic("launchd"), Dynamic(1.5), Dynamic(List{Dynamic(std::uint64_t{1})})});
  table.add("2", Dict{});  // not a list: nothing
  // Four names meet three values: "unused" gets no key at all, not an empty one.
  auto s = decode_system_sample({Dynamic(process_row(table))}, {"s"}, {"name", "cpu", "nested", "unused"});
  ASSERT_EQ(s->Processes.size(), 1u);
  // Process values keep their own kinds, even a nested list, unlike system values, which are
  // turned into integers.
  EXPECT_EQ(s->Processes[0], dict({{"name", Dynamic("launchd")},
                                   {"cpu", Dynamic(1.5)},
                                   {"nested", Dynamic(List{Dynamic(std::uint64_t{1})})}}));

  // More values than names: the named ones only. A name twice: its later value, at its first place.
  Dict longer;
  longer.add("7", List{Dynamic("a"), Dynamic(1.0), Dynamic(2.0), Dynamic(3.0), Dynamic(4.0), Dynamic(5.0)});
  auto l = decode_system_sample({Dynamic(process_row(longer))}, {}, {"name", "cpu", "nested", "unused"});
  ASSERT_EQ(l->Processes.size(), 1u);
  EXPECT_EQ(l->Processes[0], dict({{"name", Dynamic("a")},
                                   {"cpu", Dynamic(1.0)},
                                   {"nested", Dynamic(2.0)},
                                   {"unused", Dynamic(3.0)}}));
  // The values a, 1.0 and 2.0 go to name, cpu and name, so the third overwrites the first and
  // "name" ends as 2.0.
  auto dup = decode_system_sample({Dynamic(process_row(longer))}, {}, {"name", "cpu", "name"});
  ASSERT_EQ(dup->Processes.size(), 1u);
  EXPECT_EQ(dup->Processes[0], dict({{"name", Dynamic(2.0)}, {"cpu", Dynamic(1.0)}}));
  // Rows kept by the caller (copied from) decode alike and stay as they were.
  const List rows{Dynamic(process_row(longer))};
  const List before = rows;
  // The same list serves two calls, so a decoder that moved values out of it would spoil the
  // second result or the comparison with before.
  EXPECT_EQ(decode_system_sample(rows, {}, {"name", "cpu", "name"})->Processes, dup->Processes);
  EXPECT_EQ(decode_system_sample(rows, {}, {"name", "cpu", "nested", "unused"})->Processes, l->Processes);
  EXPECT_EQ(rows, before);

  // Values are matched to names by position alone, so a name added, lost or moved in a built-in
  // list would shift later values to wrong names. The counts and the pinned positions guard
  // against that.
  ASSERT_EQ(default_system_attributes().size(), 37u);
  ASSERT_EQ(default_process_attributes().size(), 74u);
  EXPECT_EQ(default_system_attributes()[21], "vmSize");
  EXPECT_EQ(default_system_attributes()[29], "vmHits");
  // Positions count from 1, hence the pos - 1 below: "pid" at 43 is index 42.
  const std::vector<std::pair<int, const char*>> pinned = {
      {1, "msgRecv"}, {2, "pjobc"},  {6, "wqState"},  {7, "ppid"},     {12, "nice"},    {13, "nfiles"},
      {17, "pgid"},   {20, "tpgid"}, {24, "ruid"},    {25, "svgid"},   {32, "rgid"},    {36, "name"},
      {41, "memAnon"}, {43, "pid"},  {45, "policy"},  {46, "comm"},    {53, "faults"},  {54, "uid"},
      {57, "__arch"}, {60, "gid"},   {61, "procAge"}, {62, "tdev"},    {66, "msgSent"}, {74, "svuid"}};
  for (const auto& [pos, name] : pinned) EXPECT_EQ(default_process_attributes()[pos - 1], name) << pos;
  for (const auto* list : {&default_system_attributes()}) {
    // A set drops repeats, so equal sizes prove the names distinct. A repeated name would cost a
    // column, since its later value replaces the earlier one.
    std::set<std::string_view> seen(list->begin(), list->end());
    EXPECT_EQ(seen.size(), list->size());
  }
  std::set<std::string_view> seen(default_process_attributes().begin(), default_process_attributes().end());
  EXPECT_EQ(seen.size(), default_process_attributes().size());

  // Empty name lists: the 43rd value lands under "pid", the 36th under "name".
  List values;
  // Each value equals its own position, so a decoded number tells directly which position it was
  // read from.
  for (std::uint64_t i = 1; i <= 74; ++i) values.emplace_back(i);
  Dict big;
  big.add("9", values);
  auto d = decode_system_sample({Dynamic(process_row(big))}, {}, {});
  EXPECT_EQ(*d->Processes[0].find("pid"), Dynamic(std::uint64_t{43}));
  EXPECT_EQ(*d->Processes[0].find("name"), Dynamic(std::uint64_t{36}));
}

// The tap's names prepared once decode every sample as the names given each time.
TEST(SystemSample, PreparedNamesDecodeAsNamesGivenEachTime) {
  // Covers a full row, a row with two values for up to four names, and an entry that is not a
  // list.
  Dict table;
  table.add("1", List{Dynamic("launchd"), Dynamic(1.5), Dynamic(std::uint64_t{3}), Dynamic(std::int64_t{-4})});
  table.add("2", List{Dynamic("kernel"), Dynamic(0.5)});
  table.add("3", Dict{});
  const Dict loads = dict({{"CPU_TotalLoad", Dynamic(12.5)}});
  const List rows = {Dynamic(system_row(41, {Dynamic(std::uint64_t{9}), Dynamic(2.5)}, loads, List{Dynamic(1.0)})),
                     Dynamic(process_row(table))};
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> lists = {
      {{"a", "b"}, {"name", "cpu", "n", "m"}},
      {{}, {}},                           // the built-in lists
      {{"a", "a"}, {"name", "cpu", "name"}},  // a name twice: its later value
  };
  for (const auto& [sys, proc] : lists) {
    SCOPED_TRACE(proc.size());
    // Built once per pair of lists, outside the sample loop, which is how prepared names are meant
    // to be used.
    const SampleNames names(sys, proc);
    auto expected = decode_system_sample(rows, sys, proc);
    // The second round would show any change the first decoding made to the prepared names.
    for (int sample = 0; sample < 2; ++sample) {  // the names serve sample after sample
      // Each round decodes a fresh copy, so rows stays whole for the next round whatever the call
      // does with its argument.
      auto got = decode_system_sample(List(rows), names);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->to_json().dump(), expected->to_json().dump());
      EXPECT_EQ(got->Processes, expected->Processes);
    }
  }
  // Prepared names do not alter the rule that no rows means a null sample.
  EXPECT_EQ(decode_system_sample(List{}, SampleNames({}, {})), nullptr);
}

TEST(CpuUsage, ShapesAndLookups) {
  const Dict usage = dict({{"CPU_TotalLoad", Dynamic(std::int64_t{37})}});
  // Builds a valid row and applies the given changes, so each failing case differs from a good
  // message in one field.
  auto row = [&](std::initializer_list<std::pair<const char*, Dynamic>> change) {
    Dict r = dict({{"CPUCount", Dynamic(8.0)},
                   {"EnabledCPUs", Dynamic(std::uint64_t{8})},
                   {"EndMachAbsTime", Dynamic(std::uint64_t{123456789})},
                   {"Type", Dynamic(std::uint64_t{41})},
                   {"SystemCPUUsage", Dynamic(usage)}});
    for (const auto& [k, v] : change) {
      // An absent value is the mark for removing the key: {"Type", Dynamic()} yields a row without
      // "Type", not one holding an empty value.
      if (v.absent()) {
        Dict without;
        // keys() and values() run in parallel by index, so copying all pairs but one removes that
        // key and keeps the order of the rest.
        for (std::size_t i = 0; i < r.size(); ++i)
          if (r.keys()[i] != k) without.add(r.keys()[i], r.values()[i]);
        r = without;
      } else {
        r.set(k, v);
      }
    }
    // The payload's single object is a list of rows, and the row is its first element.
    return message_of({Dynamic(List{Dynamic(r)})});
  };
  auto ok = MUST(decode_cpu_usage(row({})));
  // The kinds are settled by the field and not by the input: the count sent as the real 8.0 prints
  // as 8, and the load sent as the integer 37 prints as 37.0.
  EXPECT_EQ(ok.to_json().dump(),
            R"({"CPUCount":8,"EnabledCPUs":8,"EndMachAbsTime":123456789,"SystemCPUUsage":{"CPU_TotalLoad":37.0},"Type":41})");
  // A negative load is passed through, although a negative CPUCount is refused in the cases below.
  EXPECT_EQ(MUST(decode_cpu_usage(row({{"SystemCPUUsage", Dynamic(dict({{"CPU_TotalLoad", Dynamic(-1.5)}}))}})))
                .SystemCPUUsage.CPU_TotalLoad,
            -1.5);
  struct Case {
    dtx::Message m;
    const char* fragment;
  };
  // Runs from the outside in: payload, list, first row, then single fields. Each fragment names
  // the level that failed, so a case stopped by the wrong check does not pass.
  const std::vector<Case> cases = {
      {message_of({}), "no payload objects"},
      {message_of({Dynamic(Dict{})}), "not a list"},
      {message_of({Dynamic(List{})}), "row list is empty"},
      {message_of({Dynamic(List{Dynamic(List{})})}), "first row is"},
      {message_of({Dynamic(Bytes{1, 2})}), "not a list"},  // a payload that did not unarchive
      {row({{"Type", Dynamic()}}), "\"Type\" is absent"},
      {row({{"CPUCount", Dynamic(std::int64_t{-1})}}), "\"CPUCount\" is int64 -1"},
      {row({{"SystemCPUUsage", Dynamic()}}), "\"SystemCPUUsage\" is missing"},
      {row({{"SystemCPUUsage", Dynamic(List{})}}), "not a dictionary"},
  };
  for (const Case& c : cases) {
    auto r = decode_cpu_usage(c.m);
    ASSERT_FALSE(r) << c.fragment;
    EXPECT_NE(r.error().text().find(c.fragment), std::string::npos) << r.error().text();
  }
}

TEST(Graphics, SampleKeysThroughAsInt64) {
  // Dereferences the result directly, which holds because the argument is a dictionary whatever
  // the value inside it is.
  auto fps = [](Dynamic v) {
    return parse_graphics_sample(Dynamic(dict({{"CoreAnimationFramesPerSecond", std::move(v)}})))->FPS;
  };
  EXPECT_EQ(fps(Dynamic(59.9)), 59);
  EXPECT_EQ(fps(Dynamic(std::int64_t{-3})), -3);
  EXPECT_EQ(fps(Dynamic(std::uint64_t{60})), 60);
  // Text under a known key gives 0 and does not fail the sample; a value that is not a dictionary
  // does, as the next check shows.
  EXPECT_EQ(fps(Dynamic("60")), 0);
  EXPECT_FALSE(parse_graphics_sample(Dynamic(List{})));
  auto empty = parse_graphics_sample(Dynamic(Dict{}));
  ASSERT_TRUE(empty);
  // Missing keys read as 0, so an empty dictionary is still a sample.
  EXPECT_EQ(empty->to_json().dump(), R"({"DeviceUtilization":0,"FPS":0,"RendererUtilization":0,"TilerUtilization":0})");
  auto all = parse_graphics_sample(Dynamic(dict({{"Device Utilization %", Dynamic(std::uint64_t{35})},
                                                 {"Tiler Utilization %", Dynamic(20.0)},
                                                 {"Renderer Utilization %", Dynamic(std::int64_t{30})}})));
  EXPECT_EQ(all->DeviceUtilization, 35);
  EXPECT_EQ(all->TilerUtilization, 20);
  EXPECT_EQ(all->RendererUtilization, 30);
}

// Builds an IPv4 socket address: a length byte of 16, family 2, the port with its high byte first,
// then the address. It stops after 8 bytes although the length byte says 16, so the reader must
// accept an address without its trailing padding.
Bytes inet(std::array<std::uint8_t, 4> ip, std::uint8_t hi, std::uint8_t lo) {
  Bytes b = {16, 2, hi, lo};
  b.insert(b.end(), ip.begin(), ip.end());
  return b;
}

// Length 28, family 30, the port high byte first, four zero bytes, then the address from offset 8.
// The address ends at byte 24 and resize() pads to 28 with zeros; a smaller size cuts into the
// address, so 23 leaves it one byte short.
Bytes inet6(std::array<std::uint8_t, 16> ip, std::uint16_t port, std::size_t size = 28) {
  Bytes b = {28, 30, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0, 0, 0, 0};
  b.insert(b.end(), ip.begin(), ip.end());
  b.resize(size, 0);
  return b;
}

TEST(SocketAddress, Families) {
  // 0x01 and 0xBB together are 256 + 187 = 443.
  auto v4 = socket_address_ip(inet({192, 168, 1, 20}, 0x01, 0xBB));
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address, "192.168.1.20");
  EXPECT_EQ(v4->port, 443);
  auto v6 = socket_address_ip(inet6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 8080));
  EXPECT_EQ(v6->address, "2001:db8::5");
  EXPECT_EQ(v6->port, 8080);
  // An IPv4 address mapped into IPv6 is given in dotted form, so it matches the text of the same
  // host's plain IPv4 address.
  auto mapped = socket_address_ip(inet6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}, 53));
  EXPECT_EQ(mapped->address, "10.0.0.7");
  EXPECT_FALSE(socket_address_ip(inet6({0x20, 0x01}, 1, 23)));  // short IPv6
  // Too short for the port, then one address byte short, then long enough but of family 1, which
  // is not handled.
  EXPECT_FALSE(socket_address_ip(Bytes{16, 2, 0}));
  EXPECT_FALSE(socket_address_ip(Bytes{16, 2, 0, 80, 1, 2, 3}));
  EXPECT_FALSE(socket_address_ip(Bytes{16, 1, 0, 80, 1, 2, 3, 4}));
}

// A network message is a list of exactly two elements, the kind and its fields: 0 for an
// interface, 1 for a connection, 2 for an update.
Dynamic net_message(std::uint64_t kind, List fields) { return Dynamic(List{Dynamic(kind), Dynamic(std::move(fields))}); }

Dynamic connection(std::uint64_t index, std::uint64_t serial, Dynamic local = Dynamic(inet({1, 2, 3, 4}, 0, 80)),
                   Dynamic remote = Dynamic(inet({5, 6, 7, 8}, 0x01, 0xBB))) {
  // The decoder reads by position: local address, remote address, interface index, pid, two fields
  // left absent here, and the serial in place 6.
  return net_message(1, {local, remote, Dynamic(index), Dynamic(std::int64_t{812}), Dynamic(), Dynamic(),
                         Dynamic(serial)});
}

Dynamic update(std::uint64_t serial) {
  // Eleven fields preset to 1, so the two set below stand out: place 1 holds the received bytes
  // and place 9 the serial that ties the update to its connection.
  List f(11, Dynamic(std::uint64_t{1}));
  f[1] = std::uint64_t{1500};
  f[9] = serial;
  return net_message(2, f);
}

// The event text the network stream and its captures hold, key for key.
TEST(NetworkEvent, TextOfEachKind) {
  struct Case {
    NetworkEvent event;
    const char* text;
  };
  // An event holds three pointers in the order interface, connection, update, and the unset ones
  // print as null instead of being left out. The values sit at the edges: a quote in a name, pid
  // -1, port 65535 and the largest unsigned serial, which must print in full and not be rounded as
  // a real.
  const Case cases[] = {
      {{std::make_shared<const NetworkInterfaceInfo>(NetworkInterfaceInfo{4, "en\"0"}), nullptr, nullptr},
       R"({"Connection":null,"Interface":{"InterfaceIndex":4,"Name":"en\"0"},"Update":null})"},
      {{nullptr,
        std::make_shared<const NetworkConnectionInfo>(
            NetworkConnectionInfo{4, -1, 18446744073709551615u, "fe80::1", 65535, "", 0}),
        nullptr},
       R"({"Connection":{"InterfaceIndex":4,"LocalAddr":"fe80::1","LocalPort":65535,"Pid":-1,"RemoteAddr":"",)"
       R"("RemotePort":0,"SerialNumber":18446744073709551615},"Interface":null,"Update":null})"},
      {{nullptr, nullptr, std::make_shared<const NetworkUpdate>(NetworkUpdate{1, 1500, 3, 0, 7, 1714552201})},
       R"({"Connection":null,"Interface":null,"Update":{"connectionSerial":7,"rxBytes":1500,"rxPackets":1,)"
       R"("timestamp":1714552201,"txBytes":0,"txPackets":3}})"},
      {{}, R"({"Connection":null,"Interface":null,"Update":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.event.to_json().dump(), c.text);
}

TEST(NetworkDecoder, KindsAndMatching) {
  NetworkDecoder d;
  EXPECT_FALSE(d.decode(update(7)));  // before its connection
  auto iface = d.decode(net_message(0, {Dynamic(std::uint64_t{4}), Dynamic("en0")}));
  ASSERT_TRUE(iface && iface->Interface);
  EXPECT_EQ(*iface->Interface, (NetworkInterfaceInfo{4, "en0"}));
  // A name that is not text becomes empty, and the interface event is still given.
  EXPECT_EQ(d.decode(net_message(0, {Dynamic(std::uint64_t{9}), Dynamic(std::uint64_t{1})}))->Interface->Name, "");
  ASSERT_TRUE(d.decode(net_message(0, {Dynamic(std::uint64_t{9}), Dynamic("utun3")})));
  // Serial 7 on interface 4, which was named en0 above; the update below needs both to be known.
  auto conn = d.decode(connection(4, 7));
  ASSERT_TRUE(conn && conn->Connection);
  // The pid 812 and the ports come from connection()'s defaults: bytes 0 and 80 give 80, and 0x01
  // 0xBB gives 443.
  EXPECT_EQ(*conn->Connection, (NetworkConnectionInfo{4, 812, 7, "1.2.3.4", 80, "5.6.7.8", 443}));
  // The same update was refused at the top of the test; the connection decoded in between makes
  // the difference.
  auto u = d.decode(update(7));
  ASSERT_TRUE(u && u->Update);
  EXPECT_EQ(u->Update->RxBytes, 1500u);
  EXPECT_EQ(u->Update->ConnectionSerial, 7u);
  // The update's fields hold just 1, 1500 and 7, so a time this large cannot come from the
  // message; a lower bound is all that can be checked.
  EXPECT_GT(u->Update->Timestamp, 1700000000);
  const auto j = u->to_json();
  EXPECT_TRUE(j["Interface"].is_null());
  EXPECT_EQ(j["Update"]["rxBytes"], 1500);
  EXPECT_EQ(j["Update"]["connectionSerial"], 7);
  // On the tunnel interface only: dropped. Interface 9 is also named "" (a matching name).
  ASSERT_TRUE(d.decode(connection(10, 8)));
  ASSERT_TRUE(d.decode(net_message(0, {Dynamic(std::uint64_t{10}), Dynamic("anpi0")})));
  EXPECT_FALSE(d.decode(update(8)));
  // A short IPv6 remote leaves it empty; the event is still given.
  auto short6 = d.decode(connection(4, 11, Dynamic(inet({1, 1, 1, 1}, 0, 1)), Dynamic(inet6({0x20, 0x01}, 1, 20))));
  ASSERT_TRUE(short6);
  EXPECT_EQ(short6->Connection->RemoteAddr, "");
  EXPECT_EQ(short6->Connection->RemotePort, 0);
  // An archived data object (a dictionary with its data member) is read too.
  Dict data;
  data.add("NS.data", inet({9, 9, 9, 9}, 0, 22));
  EXPECT_EQ(d.decode(connection(4, 12, Dynamic(data)))->Connection->LocalAddr, "9.9.9.9");
  // Wrong shapes.
  EXPECT_FALSE(d.decode(Dynamic(List{Dynamic(std::uint64_t{0}), Dynamic(List{}), Dynamic(List{})})));
  // An interface needs its name field as well; one field is too few.
  EXPECT_FALSE(d.decode(net_message(0, {Dynamic(std::uint64_t{1})})));
  EXPECT_FALSE(d.decode(net_message(3, {})));
  // The kind must be an unsigned integer: a signed 0 is refused, while the unsigned 0 used above
  // means an interface.
  EXPECT_FALSE(d.decode(Dynamic(List{Dynamic(std::int64_t{0}), Dynamic(List{})})));
}

TEST(NetworkDecoder, KnownListsAreBoundedOldestFirst) {
  NetworkDecoder d;
  ASSERT_TRUE(d.decode(net_message(0, {Dynamic(std::uint64_t{4}), Dynamic("en0")})));
  ASSERT_TRUE(d.decode(connection(4, 1)));
  // Together with serial 1 this fills the list exactly to its limit, so the update after the loop
  // shows that a full list has not yet dropped anything.
  for (std::uint64_t s = 2; s <= kMaxKnownConnections; ++s) ASSERT_TRUE(d.decode(connection(4, s)));
  EXPECT_TRUE(d.decode(update(1)));
  ASSERT_TRUE(d.decode(connection(4, kMaxKnownConnections + 1)));  // pushes the first one out
  EXPECT_FALSE(d.decode(update(1)));
  // Serial 2 is still known, so one connection too many costs one old entry and not the whole
  // list.
  EXPECT_TRUE(d.decode(update(2)));
  // The same index is sent again and again, and each message takes a place of its own; repeats are
  // not merged, so this many of them push en0 out.
  for (std::size_t i = 0; i < kMaxKnownInterfaces; ++i) {
    ASSERT_TRUE(d.decode(net_message(0, {Dynamic(std::uint64_t{100}), Dynamic("utun0")})));
  }
  // Serial 2 was accepted just before and its connection is still listed. What is missing is a
  // name for interface 4, so an update needs both a known connection and a known interface.
  EXPECT_FALSE(d.decode(update(2)));  // en0 forgotten
}

TEST(CoreProfile, Configuration) {
  // The uuid is passed in, which keeps the result fixed; configure() supplies a random one.
  const Dict defaults = core_profile_config(std::nullopt, "u-1");
  EXPECT_EQ(*defaults.find("rp"), Dynamic(std::int64_t{10}));
  EXPECT_EQ(*defaults.find("ur"), Dynamic(std::int64_t{500}));
  // "tc" is a list, and the trace settings are its first element.
  const Dict trace = defaults.find("tc")->as<List>().at(0).as<Dict>();
  // With nullopt the default codes are filled in, as unsigned numbers and in this order.
  EXPECT_EQ(*trace.find("kdf2"), Dynamic(List{Dynamic(std::uint64_t{0x25990000}), Dynamic(std::uint64_t{0x31b00000}),
                                              Dynamic(std::uint64_t{0x31800108})}));
  EXPECT_EQ(*trace.find("tk"), Dynamic(std::int64_t{3}));
  EXPECT_EQ(*trace.find("uuid"), Dynamic("u-1"));
  const Dict empty = core_profile_config(std::vector<std::uint64_t>{}, "u-2");
  // An empty list stays empty and is not replaced by the defaults, so a caller can ask for no
  // codes at all.
  EXPECT_EQ(*empty.find("tc")->as<List>().at(0).as<Dict>().find("kdf2"), Dynamic(List{}));
}

}  // namespace
}  // namespace tobrin::device::instruments
