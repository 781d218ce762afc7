// Crash report rendering beside a Python renderer of the same sections: a
// generated 4 MiB report (200 threads x 60 frames, 600 images) read, decoded
// and rendered as classic crash-log text.
//   crash_bench [--filter=NAME]
//
// Both sides time the same work inside their own process (read the file,
// decode both JSON objects, build the whole text in memory); the Python
// process's start-up is outside its figure. Rounds alternate (bench::compare).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/allocator.h"
#include "bench/bench_report.h"
#include "services/tools/crash/ips_text.h"
#include "testing/test_util/run_program.h"

namespace {

using namespace tobrin;
namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// The sections ours renders: summary, exception, termination, asi, frames,
// threads, registers, images; same per-line work (formatting every value).
constexpr const char* kRefScript = R"(
import json, sys, time
path = sys.argv[1]
t = time.perf_counter()
with open(path, encoding='utf-8') as f:
    lines = f.read().split('\n')
head = json.loads(lines[0]); body = json.loads(''.join(lines[1:]))
out = []
def v(x): return 'null' if x is None else str(x)
out.append('Incident Identifier: %s' % v(head.get('incident_id')))
for k in ('crashReporterKey', 'modelCode'): out.append('%-21s%s' % (k + ':', v(body.get(k))))
out.append('Process:             %s [%s]' % (v(body.get('procName')), v(body.get('pid'))))
for k in ('procPath', 'codeSigningID', 'cpuType', 'procRole'): out.append('%-21s%s' % (k + ':', v(body.get(k))))
ex = body.get('exception') or {}
out.append('Exception Type:  %s (%s)' % (ex.get('type'), ex.get('signal')))
term = body.get('termination') or {}
out.append('Termination Reason: Namespace %s, Code %s' % (term.get('namespace'), term.get('code')))
for k, lines_ in (body.get('asi') or {}).items(): out.extend(lines_)
images = body.get('usedImages') or []
def frame(f, i):
    img = images[int(f['imageIndex'])]
    addr = int(f['imageOffset'] + img['base'])
    sym = f.get('symbol')
    if isinstance(sym, str):
        s = sym; suf = ' + %d' % int(f['symbolLocation']) if isinstance(f.get('symbolLocation'), (int, float)) else ''
    else:
        s = '0x%x' % (int(img['base']) + int(f['imageOffset'])); suf = ''
    loc = ' (%s:%d)' % (f['sourceFile'], int(f['sourceLine'])) if isinstance(f.get('sourceFile'), str) else ''
    return '%-4d%-30s\t0x%016x %s%s%s' % (i, img.get('name', ''), addr, s, suf, loc)
for i, f in enumerate(body.get('lastExceptionBacktrace') or []): out.append(frame(f, i))
crashed = None
for i, th in enumerate(body.get('threads') or []):
    if isinstance(th.get('name'), str): out.append('Thread %d name:   %s' % (i, th['name']))
    if 'triggered' in th: crashed = crashed or th; out.append('Thread %d Crashed:' % i)
    else: out.append('Thread %d:' % i)
    for j, f in enumerate(th['frames']): out.append(frame(f, j))
    out.append('')
if crashed is not None:
    st = crashed['threadState']; regs = []
    for i, r in enumerate(st['x']): regs.append('%6s: 0x%016x' % ('x%d' % i, int(r['value']) & 0xffffffffffffffff))
    for n in ('fp', 'lr', 'sp', 'pc', 'cpsr', 'far', 'esr'): regs.append('%6s: 0x%016x' % (n, int(st[n]['value'])))
    out.extend(regs)
for img in images:
    out.append('0x%x - 0x%x %s %s <%s> %s' % (int(img['base']), int(img['base'] + img['size'] - 1), img['name'],
               img['arch'], img['uuid'].replace('-', ''), img['path']))
out.append('EOF')
text = '\n'.join(out)
print(time.perf_counter() - t, len(text))
)";

using bench::expect;

std::vector<double> numbers(const std::string& s) {
  std::vector<double> out;
  std::istringstream in(s);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();
  const bench::Filter filter(argc, argv, "crash");
  if (!filter.wants("crash_render")) return 0;
  char dir_template[] = "/tmp/crash-bench-XXXXXX";
  expect(mkdtemp(dir_template) != nullptr, "cannot make a folder");
  const fs::path dir = dir_template;
  const std::string script = std::string(TOBRIN_SOURCE_DIR) + "/services/tools/crash/testdata/make_reports.py";
  expect(test_util::run_program({kPython, script, dir.string(), "bench"}).exit_code == 0, "cannot write the report");
  const std::string report = (dir / "bench.ips").string();
  std::fprintf(stderr, "crash_bench: report of %.1f MiB\n", fs::file_size(report) / 1048576.0);

  const bench::Round ours = [&]() -> std::optional<double> {
    const auto t0 = std::chrono::steady_clock::now();
    auto text = services::tools::crash::ips_to_text(report);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!text || !text->ends_with("\nEOF\n\n") || text->size() < 1000000) return std::nullopt;
    return ms;
  };
  const bench::Round ref = [&]() -> std::optional<double> {
    const auto r = test_util::run_program({kPython, "-c", kRefScript, report});
    const auto v = numbers(r.out);
    if (r.exit_code != 0 || v.size() != 2 || v[1] < 1000000) return std::nullopt;
    return v[0] * 1000;
  };
  expect(bench::compare("crash_render", "ms", bench::Better::kLower, ours, ref), "a round failed");
  fs::remove_all(dir);
  return 0;
}
