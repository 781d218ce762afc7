// Calendar export: 10,000 events read from a calendar database and written
// as one iCalendar file, beside Python's icalendar building and serialising
// the same events read from the same database.
//   ics_bench [--filter=NAME]
//
// Both sides open the database, run one query over the events, build the
// calendar text and write it to a file in the same folder. Rounds alternate
// ours and the reference (bench::compare); the ratio is the median of the
// rounds' ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "base/file_util.h"
#include "bench/bench_report.h"
#include "testing/test_util/run_program.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/calendar.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

// Used both as the row count given to the fixture script and as the count the reader must return,
// so the two cannot drift apart.
constexpr int kEvents = 10000;
constexpr const char* kPython = "/usr/bin/python3";

// Makes the database: python3 -c MAKE DB COUNT.
constexpr const char* kMakeScript = R"(
import random, sqlite3, sys
db, count = sys.argv[1], int(sys.argv[2])
con = sqlite3.connect(db)
con.executescript('''
CREATE TABLE Store(ROWID INTEGER PRIMARY KEY, type INTEGER);
CREATE TABLE Calendar(ROWID INTEGER PRIMARY KEY, store_id INTEGER);
CREATE TABLE CalendarItem(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT,
  start_date REAL, end_date REAL, all_day INTEGER, calendar_id INTEGER);
INSERT INTO Store VALUES (1, 0), (2, 5);
INSERT INTO Calendar VALUES (1, 1), (2, 2);
''')
rng = random.Random(20261231)
words = ['meeting', 'lunch', 'call', 'review', 'trip', 'dentist', '\u4f1a\u8bae', '\u5348\u9910', 'a,b', 'x;y']
rows = []
for i in range(count):
    start = 600000000 + rng.randrange(200000000)
    title = ' '.join(rng.choice(words) for _ in range(1 + rng.randrange(4)))
    notes = '\n'.join(' '.join(rng.choice(words) for _ in range(rng.randrange(12))) for _ in range(rng.randrange(3)))
    rows.append((i + 1, title, notes, start + 0.25, start + 3600.5, 0, 1 + i % 2))
con.executemany('INSERT INTO CalendarItem VALUES (?,?,?,?,?,?,?)', rows)
con.commit()
)";

// The reference: python3 -c REF DB OUT; prints the seconds it took.
constexpr const char* kRefScript = R"(
import datetime, sqlite3, sys, time
import icalendar
db, out = sys.argv[1], sys.argv[2]
t = time.perf_counter()
con = sqlite3.connect('file:' + db + '?mode=ro', uri=True)
rows = con.execute(
    "SELECT ci.ROWID, IFNULL(ci.summary, ''), ci.start_date, ci.end_date, IFNULL(ci.description, ''), "
    "CASE WHEN s.type = 0 THEN 1 ELSE 0 END, IFNULL(ci.all_day, 0) FROM CalendarItem ci "
    "LEFT JOIN Calendar c ON c.ROWID = ci.calendar_id "
    "LEFT JOIN Store s ON s.ROWID = c.store_id ORDER BY ci.start_date, ci.ROWID").fetchall()
con.close()
utc = datetime.timezone.utc
stamp = datetime.datetime.now(utc).replace(microsecond=0)
cal = icalendar.Calendar()
cal.add('version', '2.0')
cal.add('prodid', '-//bench//EN')
for rowid, title, start, end, notes, local, all_day in rows:
    ev = icalendar.Event()
    ev.add('uid', 'event-%d@bench' % rowid)
    ev.add('dtstamp', stamp)
    first = datetime.datetime.fromtimestamp(int(start) + 978307200, utc)
    last = datetime.datetime.fromtimestamp(int(end) + 978307200, utc)
    if all_day:
        first, last = first.date(), (last - datetime.timedelta(seconds=1)).date() + datetime.timedelta(days=1)
    ev.add('dtstart', first)
    ev.add('dtend', last)
    ev.add('summary', title)
    if notes:
        ev.add('description', notes)
    cal.add_component(ev)
with open(out, 'wb') as f:
    f.write(cal.to_ical())
print(time.perf_counter() - t)
)";

using bench::expect;

// Returns fractional seconds, the unit the reference script prints; both sides are multiplied by
// 1000 before they are compared.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "ics");
  // With nothing to run, it returns before a folder or database is made.
  if (!filter.wants("ics_write_10k")) return 0;

  char dir_template[] = "/tmp/ics-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  // The reader is given only the tree's root and finds the database by this relative path. The two
  // output files go beside the tree, not inside it, so they never become part of the input.
  const fs::path db = dir / "tree" / std::string(unback::common::tree::kCalendarDb);
  fs::create_directories(db.parent_path());
  // After -c, Python puts the following arguments at sys.argv[1] onwards, so the order here must
  // match what the script reads: database, then count. The script's random generator has a fixed
  // seed, so its choices repeat from run to run. Rows alternate between the two calendars: i = 0
  // gives ROWID 1 in calendar 1, i = 1 gives ROWID 2 in calendar 2.
  expect(test_util::run_program({kPython, "-c", kMakeScript, db, std::to_string(kEvents)}).exit_code == 0,
         "cannot make the database");
  const fs::path ours_out = dir / "ours.ics";
  const fs::path ref_out = dir / "ref.ics";

  // The clock covers reading the events, building the text and writing the file, the same span the
  // reference times for itself. A short read counts as a failed round, so a reader that drops
  // events cannot look faster.
  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    auto events = unback::personal::read_calendar_events((dir / "tree").string());
    if (!events || events->size() != kEvents) return std::nullopt;
    if (!write_file_atomic(ours_out, unback::personal::write_ics_events(*events), AtomicWriteMode{0644, false}))
      return std::nullopt;
    return seconds_since(t0) * 1000;
  };
  // The script times itself and prints seconds, so starting the interpreter and importing its
  // modules stay out of the figure. Its clock stops after the output file is closed, so the write
  // is counted. For example, a printed 0.5 becomes 500 ms. A nonzero exit or output that does not
  // begin with a number, empty output included, fails the round.
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto r = test_util::run_program({kPython, "-c", kRefScript, db, ref_out});
    std::istringstream in(r.out);
    double seconds = 0;
    if (r.exit_code != 0 || !(in >> seconds)) return std::nullopt;
    return seconds * 1000;
  };
  expect(bench::compare("ics_write_10k", "ms", bench::Better::kLower, ours, ref), "a round failed");
  // Each round writes to the same two paths, so these are the sizes left by the last one. They are
  // printed for a reader to judge and nothing tests them. This has to come before the folder is
  // removed, because file_size throws when the file is gone. The casts match the %ju conversions.
  std::fprintf(stderr, "ics_bench: ours %ju bytes, icalendar %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(ours_out)),
               static_cast<std::uintmax_t>(fs::file_size(ref_out)));
  fs::remove_all(dir);
  return 0;
}
