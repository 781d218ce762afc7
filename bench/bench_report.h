// The one line form every benchmark result is printed in:
//   bench <name>: ours=<n><unit> ref=<n><unit> ratio=<n>
// ratio > 1 means we are faster (ref time / our time, or our rate / ref rate).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::bench {

struct Figure {
  double value;
  std::string unit;  // "ms", "us", "MB/s", "files/s", ...
};

// Times: lower is better. Rates: higher is better.
enum class Better { kLower, kHigher };

void report(const std::string& name, Figure ours, std::optional<Figure> ref, Better better);

// One round of one side: its figure in the unit given to compare(), or
// nullopt when the round failed.
using Round = std::function<std::optional<double>()>;

inline constexpr int kRounds = 7;

// Runs ours and the reference alternately for `rounds` rounds (the side that
// goes first alternates too), so that a change of load on a shared machine
// hits both sides alike; prints the median of each side and the median of
// the per-round ratios. False, with nothing printed, when a round failed.
bool compare(const std::string& name, const std::string& unit, Better better, const Round& ours, const Round& ref,
             int rounds = kRounds);
// The line of rounds measured elsewhere (same count, paired by index, each
// pair measured close together): medians and the median per-round ratio.
void report_rounds(const std::string& name, const std::string& unit, Better better, const std::vector<double>& ours,
                   const std::vector<double>& ref);

// Ends the benchmark program (status 1) with "<program>: <what>": a
// benchmark whose set-up or check failed measures nothing.
[[noreturn]] void die(std::string_view what);
// die(what) unless ok.
void expect(bool ok, std::string_view what);

// Flushes the file system holding `folder`, then waits a few seconds. Files
// just deleted, until their inode table is on disk and a few seconds old,
// make ext4 pass over those inodes one by one for every file created after
// them: a round that follows another's clean-up pays for it unless the
// clean-up is settled first.
void settle_file_system(const std::filesystem::path& folder);
// The regular files below `dir`, at any depth.
std::size_t count_files(const std::filesystem::path& dir);
// Runs `fn` on a new folder /tmp/<prefix>-XXXXXX, removed after it.
void in_temp_dir(const std::string& prefix, const std::function<void(const std::filesystem::path&)>& fn);

// This process's resident size now and at its peak, in KiB.
long resident_kib();
long peak_resident_kib();

// The --filter=TEXT that scripts/bench passes on. A figure is wanted when the
// filter is empty or is part of its name or of its benchmark's group name, so
// "device" picks every device figure and "afc_pull" the pull figures alone.
class Filter {
 public:
  Filter(int argc, char** argv, std::string group);
  bool wants(std::string_view name) const;
  bool wants_any(std::initializer_list<std::string_view> names) const;

 private:
  std::string text_;
  std::string group_;
};

}  // namespace tobrin::bench
