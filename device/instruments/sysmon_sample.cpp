#include "device/instruments/sysmon_sample.h"

#include <algorithm>

#include "device/dtx/json.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/values.h"

namespace tobrin::device::instruments {

namespace {

constexpr std::array<std::string_view, kDefaultSystemAttributeCount> kSystemAttributes = {
    "vmExtPageCount", "vmFreeCount",      "vmPurgeableCount", "vmSpeculativeCount", "vmWireCount",
    "vmActiveCount",  "vmInactiveCount",  "vmCompressorPageCount", "vmIntPageCount", "vmUsedCount",
    "physMemSize",    "diskBytesRead",    "diskBytesWritten", "diskReadOps",        "diskWriteOps",
    "netBytesIn",     "netBytesOut",      "netPacketsIn",     "netPacketsOut",      "vmPageIns",
    "vmPageOuts",     "vmSize",           "vmFaults",         "vmCowFaults",        "vmZeroFill",
    "vmReactivations", "vmPurges",        "vmSwapIns",        "vmLookups",          "vmHits",
    "vmSwapOuts",     "threadCount",      "processCount",     "__vmSwapUsage",      "vmDecompressions",
    "vmCompressions", "cpuCount"};

constexpr std::array<std::string_view, kDefaultProcessAttributeCount> kProcessAttributes = {
    "msgRecv",        "pjobc",          "memCompressed",   "wqNumThreads",    "memPurgeable",      // 1-5
    "wqState",        "ppid",           "cowFaults",       "cpuUsage",        "ctxSwitch",         // 6-10
    "diskBytesRead",  "nice",           "nfiles",          "intWakeups",      "memRShrd",          // 11-15
    "memResidentSize", "pgid",          "pageins",         "physFootprint",   "tpgid",             // 16-20
    "platIdleWakeups", "powerScore",    "priority",        "ruid",            "svgid",             // 21-25
    "sysCallsMach",   "sysCallsUnix",   "threadCount",     "memVirtualSize",  "wiredSize",         // 26-30
    "wqRunThreads",   "rgid",           "memPrivate",      "memShared",       "cpuTotalSystem",    // 31-35
    "name",           "cpuTotalUser",   "diskBytesWritten", "avgPowerScore",  "vmPageIns",         // 36-40
    "memAnon",        "startAbsTime",   "pid",             "procFlags",       "policy",            // 41-45
    "comm",           "memRPrvt",       "memRegions",      "machPortCount",   "userTime",          // 46-50
    "systemTime",     "wqBlockedThreads", "faults",        "uid",             "responsiblePID",    // 51-55
    "jetsamPriority", "__arch",         "__restricted",    "__sandbox",       "gid",               // 56-60
    "procAge",        "tdev",           "procStatus",      "coalitionID",     "originPID",         // 61-65
    "msgSent",        "energyImpact",   "diskReadOps",     "diskWriteOps",    "netBytesIn",        // 66-70
    "netBytesOut",    "memLimit",       "lastRunTime",     "svuid"};                               // 71-74

std::string entry_text(const dtx::Dynamic* v) { return v == nullptr ? std::string("absent") : describe(*v); }

Error entry_error(std::string_view key, const dtx::Dynamic* v, std::string_view wanted) {
  return Error("instruments: sample entry \"" + std::string(key) + "\" is " + entry_text(v) + ", not " +
               std::string(wanted));
}

double load(const dtx::Dict& d, std::string_view key) {
  const dtx::Dynamic* v = d.find(key);
  return v ? to_float64(*v).value_or(0) : 0;
}

template <std::size_t N>
const std::vector<std::string>& names_or(const std::vector<std::string>& given,
                                         const std::array<std::string_view, N>& fallback) {
  if (!given.empty()) return given;
  static const std::vector<std::string> kFallback(fallback.begin(), fallback.end());
  return kFallback;
}

bool all_different(const std::vector<std::string>& names) {
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

const std::array<std::string_view, kDefaultSystemAttributeCount>& default_system_attributes() {
  return kSystemAttributes;
}
const std::array<std::string_view, kDefaultProcessAttributeCount>& default_process_attributes() {
  return kProcessAttributes;
}

Result<std::uint64_t> lookup_uint64(const dtx::Dict& d, std::string_view key) {
  const dtx::Dynamic* v = d.find(key);
  if (v != nullptr) {
    if (auto n = to_uint64(*v)) return *n;
  }
  return fail(entry_error(key, v, "an unsigned number"));
}

Result<double> lookup_float64(const dtx::Dict& d, std::string_view key) {
  const dtx::Dynamic* v = d.find(key);
  if (v != nullptr) {
    if (auto n = to_float64(*v)) return *n;
  }
  return fail(entry_error(key, v, "a number"));
}

Result<const dtx::Dict*> lookup_dictionary(const dtx::Dict& d, std::string_view key) {
  const dtx::Dynamic* v = d.find(key);
  if (v == nullptr) return fail("instruments: sample entry \"" + std::string(key) + "\" is missing");
  const dtx::Dict* inner = v->get_if<dtx::Dict>();
  if (inner == nullptr) return fail(entry_error(key, v, "a dictionary"));
  return inner;
}

Result<CPUUsageSample> decode_cpu_usage(const dtx::Message& message) {
  if (message.Payload.empty()) return fail("instruments: the sample message holds no payload objects");
  const dtx::List* rows = message.Payload[0].get_if<dtx::List>();
  if (rows == nullptr) return fail("instruments: the sample is " + describe(message.Payload[0]) + ", not a list");
  if (rows->empty()) return fail("instruments: the sample's row list is empty");
  const dtx::Dict* row = (*rows)[0].get_if<dtx::Dict>();
  if (row == nullptr) return fail("instruments: the sample's first row is " + describe((*rows)[0]) + ", not a dictionary");
  CPUUsageSample s;
  s.CPUCount = TRY(lookup_uint64(*row, words::kCpuCountKey));
  s.EnabledCPUs = TRY(lookup_uint64(*row, words::kEnabledCpusKey));
  s.EndMachAbsTime = TRY(lookup_uint64(*row, words::kEndTimeKey));
  s.Type = TRY(lookup_uint64(*row, words::kTypeKey));
  const dtx::Dict* usage = TRY(lookup_dictionary(*row, words::kCpuUsageKey));
  s.SystemCPUUsage.CPU_TotalLoad = TRY(lookup_float64(*usage, words::kTotalLoadKey));
  return s;
}

namespace {

// The process names all different: one copy of them for every process's
// dictionary (they all hold the same names); else null.
std::shared_ptr<const dtx::Dict::Keys> shared_keys(const std::vector<std::string>& proc_names) {
  return all_different(proc_names) ? std::make_shared<const dtx::Dict::Keys>(proc_names) : nullptr;
}

// `owned`: the caller gave the rows up, so their process values are moved.
// `names`: the shared keys of proc_names, or null when one is listed twice.
SystemSamplePtr decode_rows(const dtx::List& rows, const std::vector<std::string>& sys_names,
                            const std::vector<std::string>& proc_names,
                            const std::shared_ptr<const dtx::Dict::Keys>& names, bool owned) {
  if (rows.empty()) return nullptr;
  const dtx::Dict* system_row = nullptr;
  const dtx::Dict* process_row = nullptr;
  for (const dtx::Dynamic& element : rows) {
    const dtx::Dict* row = element.get_if<dtx::Dict>();
    if (row == nullptr) continue;
    const dtx::Dynamic* type = row->find(words::kTypeKey);
    const std::uint64_t t = type ? to_uint64(*type).value_or(0) : 0;
    if (t == words::kProcessRowType) {
      process_row = row;
    } else if (t == words::kSystemRowType || t == words::kSystemRowTypeAlt) {
      system_row = row;
    }
  }
  auto sample = std::make_shared<SystemSample>();
  if (system_row != nullptr) {
    const dtx::Dynamic* loads = system_row->find(words::kCpuUsageKey);
    if (const dtx::Dict* l = loads ? loads->get_if<dtx::Dict>() : nullptr) {
      sample->SystemCPU.TotalLoad = load(*l, words::kTotalLoadKey);
      sample->SystemCPU.UserLoad = load(*l, words::kUserLoadKey);
      sample->SystemCPU.SystemLoad = load(*l, words::kSystemLoadKey);
      sample->SystemCPU.NiceLoad = load(*l, words::kNiceLoadKey);
      const dtx::Dynamic* per_cpu = system_row->find(words::kPerCpuKey);
      if (const dtx::List* p = per_cpu ? per_cpu->get_if<dtx::List>() : nullptr) sample->SystemCPU.PerCPU = *p;
    }
    const dtx::Dynamic* values = system_row->find(words::kSystemValuesKey);
    if (const dtx::List* v = values ? values->get_if<dtx::List>() : nullptr) {
      for (std::size_t i = 0; i < sys_names.size() && i < v->size(); ++i) {
        sample->System[sys_names[i]] = as_int64((*v)[i]);
      }
    }
  }
  if (process_row != nullptr) {
    const dtx::Dynamic* table = process_row->find(words::kProcessTableKey);
    if (const dtx::Dict* t = table ? table->get_if<dtx::Dict>() : nullptr) {
      // A name listed twice keeps its later value (set() looks for it).
      const bool unique = names != nullptr;
      sample->Processes.reserve(t->size());
      for (const dtx::Dynamic& entry : t->values()) {
        const dtx::List* values = entry.get_if<dtx::List>();
        if (values == nullptr) continue;
        const std::size_t n = std::min(proc_names.size(), values->size());
        // The values as one block, the names as another.
        dtx::List kept = owned ? std::move(const_cast<dtx::List&>(*values))
                               : dtx::List(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(n));
        if (unique) {
          sample->Processes.push_back(dtx::Dict::of_unique(names, std::move(kept)));
          continue;
        }
        dtx::Dict process;
        for (std::size_t i = 0; i < n; ++i) process.set(proc_names[i], std::move(kept[i]));
        sample->Processes.push_back(std::move(process));
      }
    }
  }
  return sample;
}

SystemSamplePtr decode_given_names(const dtx::List& rows, const std::vector<std::string>& system_names,
                                   const std::vector<std::string>& process_names, bool owned) {
  if (rows.empty()) return nullptr;
  const std::vector<std::string>& proc_names = names_or(process_names, kProcessAttributes);
  return decode_rows(rows, names_or(system_names, kSystemAttributes), proc_names, shared_keys(proc_names), owned);
}

}  // namespace

SystemSamplePtr decode_system_sample(const dtx::List& rows, const std::vector<std::string>& system_names,
                                     const std::vector<std::string>& process_names) {
  return decode_given_names(rows, system_names, process_names, false);
}

SystemSamplePtr decode_system_sample(dtx::List&& rows, const std::vector<std::string>& system_names,
                                     const std::vector<std::string>& process_names) {
  return decode_given_names(rows, system_names, process_names, true);
}

SampleNames::SampleNames(const std::vector<std::string>& system_names, const std::vector<std::string>& process_names)
    : system(names_or(system_names, kSystemAttributes)),
      process(names_or(process_names, kProcessAttributes)),
      process_keys(shared_keys(process)) {}

SystemSamplePtr decode_system_sample(dtx::List&& rows, const SampleNames& names) {
  return decode_rows(rows, names.system, names.process, names.process_keys, true);
}

nlohmann::json SystemSample::to_json() const {
  nlohmann::json per_cpu = nullptr;
  if (SystemCPU.PerCPU) {
    per_cpu = nlohmann::json::array();
    for (const dtx::Dynamic& v : *SystemCPU.PerCPU) per_cpu.push_back(dtx::to_json(v));
  }
  nlohmann::json processes = nlohmann::json::array();
  for (const dtx::Dict& p : Processes) processes.push_back(dtx::to_json(dtx::Dynamic(p)));
  return {{"SystemCPU",
           {{"TotalLoad", SystemCPU.TotalLoad},
            {"UserLoad", SystemCPU.UserLoad},
            {"SystemLoad", SystemCPU.SystemLoad},
            {"NiceLoad", SystemCPU.NiceLoad},
            {"PerCPU", per_cpu}}},
          {"System", System.empty() ? nlohmann::json::object() : nlohmann::json(System)},
          {"Processes", processes}};
}

}  // namespace tobrin::device::instruments
