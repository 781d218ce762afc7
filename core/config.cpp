/*
 * Keeps the settings in two layers, one read from a YAML file and one set by the running program,
 * and reloads the file when it changes. Setup repairs or creates the file, loads it, starts the
 * watcher and then publishes the store for the whole process. The watcher thread and callers share
 * the store, whose layers are guarded by one mutex. Text from disk passes a size and nesting check
 * before the YAML reader sees it.
 */
#include "core/config.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <yaml-cpp/yaml.h>

#include "base/file_util.h"
#include "base/sys_call.h"
#include "core/logging.h"

namespace tobrin::core {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxConfigBytes = 1u << 20;
constexpr std::size_t kMaxConfigNesting = 64;

// Callers get their own shared pointer from the atomic, so a store they hold stays alive after
// another one is published.
std::atomic<std::shared_ptr<ConfigStore>>& process_store() {
  static std::atomic<std::shared_ptr<ConfigStore>> s;
  return s;
}

// The kind remembers how a value was written: "2" in quotes becomes kText, a bare 2 becomes
// kPlain. Lists and mappings are kept as one line of flow YAML, which emit_config() parses again.
ConfigValue value_of(const YAML::Node& node) {
  if (node.IsScalar()) {
    // yaml-cpp marks quoted scalars with the non-specific tag "!".
    return {node.Tag() == "!" ? ConfigValue::Kind::kText : ConfigValue::Kind::kPlain, node.Scalar()};
  }
  if (node.IsNull()) return {ConfigValue::Kind::kPlain, ""};
  YAML::Emitter e;
  e << YAML::Flow << node;
  return {ConfigValue::Kind::kComplex, e.c_str()};
}

// The pointer points into the layer, so it must be used or copied before the lock is released or
// the layer changes.
const ConfigValue* find_in(const ConfigLayer& layer, std::string_view key) {
  for (const auto& [k, v] : layer)
    if (k == key) return &v;
  return nullptr;
}

// Overwriting in place keeps the key's position. A repeated key therefore stays where it first
// stood and takes the last value.
void put(ConfigLayer& layer, std::string_view key, ConfigValue v) {
  for (auto& [k, old] : layer) {
    if (k == key) {
      old = std::move(v);
      return;
    }
  }
  layer.emplace_back(std::string(key), std::move(v));
}

// A quoted "2" is kText and does not count as a version. Plain text is read as a YAML integer, so
// an empty value or a word throws and gives false.
bool is_integer_two(const ConfigValue& v) {
  if (v.kind == ConfigValue::Kind::kInteger) return v.text == "2";
  if (v.kind != ConfigValue::Kind::kPlain) return false;
  try {
    return YAML::Load(v.text).as<std::int64_t>() == kConfigVersion;
  } catch (const YAML::Exception&) {
    return false;
  }
}

std::string bad_file_suffix(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Room for six ints of up to 11 characters each plus the fixed ones. 23 May 2026, 14:07:09 gives
  // .bad-20260523-140709.
  char buf[96];
  std::snprintf(buf, sizeof buf, ".bad-%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Moves an unreadable file aside under a name no other file has.
Result<fs::path> move_aside(const fs::path& file, const WallClock& clock) {
  fs::path base = file;
  base += bad_file_suffix(clock ? clock() : std::chrono::system_clock::now());
  fs::path target = base;
  std::error_code ec;
  // The suffix is only exact to the second, so a second file moved within the same second gets
  // "-1" added, the next "-2".
  for (int i = 1; fs::exists(target, ec) && i < 1000; ++i) {
    target = base.string() + std::string("-") + std::to_string(i);
  }
  TRY(sys_call("config: cannot move the unreadable " + file.string() + " aside",
               [&] { return ::rename(file.c_str(), target.c_str()); }));
  return target;
}

}  // namespace

namespace {

// The YAML reader recurses once per nesting level; a file nested deeper than
// any settings file could be would exhaust the stack. Such a file is refused
// like any other unreadable one.
Result<void> check_shape(std::string_view yaml) {
  if (yaml.size() > kMaxConfigBytes) {
    return fail("config: the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes", ErrorKind::kMalformed);
  }
  int depth = 0;
  std::size_t indent = 0;
  bool line_start = true;
  for (char c : yaml) {
    if (line_start && (c == ' ' || c == '\t')) {
      // Indentation is counted per line, one for each space or tab: 64 pass, the 65th is refused.
      if (++indent > kMaxConfigNesting) return fail("config: nested too deeply", ErrorKind::kMalformed);
      continue;
    }
    line_start = false;
    if (c == '\n') {
      line_start = true;
      indent = 0;
    } else if (c == '[' || c == '{') {
      // Flow brackets are counted across lines, unlike the indentation. The depth > 0 test below
      // keeps stray closing brackets from driving the count negative, which would let later ones
      // nest deeper than the limit.
      if (++depth > static_cast<int>(kMaxConfigNesting)) return fail("config: nested too deeply", ErrorKind::kMalformed);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return {};
}

}  // namespace

Result<ConfigLayer> parse_config(std::string_view yaml) {
  TRY(check_shape(yaml));
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return fail(std::string("config: not valid YAML: ") + e.what(), ErrorKind::kMalformed);
  }
  ConfigLayer layer;
  // An empty file is valid and gives an empty layer, not an error.
  if (!root || root.IsNull()) return layer;
  if (!root.IsMap()) return fail("config: the top level is not a mapping", ErrorKind::kMalformed);
  for (const auto& kv : root) {
    // A key that is itself a list, a mapping or null is left out of the layer.
    if (!kv.first.IsScalar()) continue;
    put(layer, kv.first.Scalar(), value_of(kv.second));
  }
  return layer;
}

std::string emit_config(const ConfigLayer& layer) {
  YAML::Emitter e;
  e << YAML::BeginMap;
  for (const auto& [k, v] : layer) {
    e << YAML::Key << k << YAML::Value;
    switch (v.kind) {
      // The quotes make the value come back as kText on the next read, so a text such as 2 or true
      // does not turn into a plain scalar.
      case ConfigValue::Kind::kText: e << YAML::DoubleQuoted << v.text; break;
      case ConfigValue::Kind::kInteger:
      case ConfigValue::Kind::kPlain: e << v.text; break;
      case ConfigValue::Kind::kComplex:
        try {
          // Parsing first makes the emitter write the structure instead of one long string. The
          // key has already been written by now, so text that fails to parse still needs a value,
          // and null fills the place.
          e << YAML::Load(v.text);
        } catch (const YAML::Exception&) {
          e << YAML::Null;
        }
        break;
    }
  }
  e << YAML::EndMap;
  std::string out = e.c_str();
  out += '\n';
  return out;
}

ConfigStore::ConfigStore(fs::path file) : file_(std::move(file)) {}

std::optional<ConfigValue> ConfigStore::value(std::string_view key) const {
  std::lock_guard lock(mu_);
  // The run layer is asked first, so a value set by the program hides the file's value for the
  // same key.
  if (const ConfigValue* v = find_in(run_layer_, key)) return *v;
  if (const ConfigValue* v = find_in(file_layer_, key)) return *v;
  return std::nullopt;
}

// Missing keys, lists, mappings and empty values all give ""; has() tells a missing key from an
// empty one.
std::string ConfigStore::get(std::string_view key) const {
  auto v = value(key);
  if (!v || v->kind == ConfigValue::Kind::kComplex) return "";
  return v->text;
}

bool ConfigStore::has(std::string_view key) const { return value(key).has_value(); }

void ConfigStore::set(std::string_view key, std::string value) {
  std::lock_guard lock(mu_);
  put(run_layer_, key, {ConfigValue::Kind::kText, std::move(value)});
}

void ConfigStore::set_integer(std::string_view key, std::int64_t value) {
  std::lock_guard lock(mu_);
  put(run_layer_, key, {ConfigValue::Kind::kInteger, std::to_string(value)});
}

void ConfigStore::replace_file_layer(ConfigLayer layer) {
  {
    std::lock_guard lock(mu_);
    file_layer_ = std::move(layer);
  }
  // Counted up after the new layer is in place, so whoever sees the new number also finds the new
  // layer.
  generation_.fetch_add(1);
}

// Reading and parsing come before the swap and outside the lock. If either fails, the old file
// layer stays and the generation does not move.
Result<void> ConfigStore::reload() {
  auto text = TRY(read_file(file_));
  auto layer = TRY(parse_config(text));
  replace_file_layer(std::move(layer));
  return {};
}

// Starts from the file's keys in their order; run values replace them in place, and keys found
// only in the run layer follow at the end.
ConfigLayer ConfigStore::merged() const {
  std::lock_guard lock(mu_);
  ConfigLayer out = file_layer_;
  for (const auto& [k, v] : run_layer_) put(out, k, v);
  return out;
}

Result<void> ConfigStore::write() const {
  auto r = write_file_atomic(file_, emit_config(merged()));
  if (!r) return fail_wrap("config: write " + file_.string(), std::move(r).error());
  return {};
}

// Returns true when the file can be kept as it is, false when the caller has to write it anew. An
// unreadable file leaves an empty layer and is moved aside first; if that move fails, the error
// goes back, so the caller does not write over the file.
Result<bool> migrate_config(ConfigStore& store, const WallClock& clock) {
  const fs::path& file = store.file();
  auto text = read_file(file);
  bool unreadable = !text;
  ConfigLayer layer;
  if (text) {
    auto parsed = parse_config(*text);
    if (parsed) {
      layer = std::move(*parsed);
    } else {
      unreadable = true;
    }
  }
  store.replace_file_layer(std::move(layer));
  std::error_code ec;
  // A missing file also fails to read, but there is nothing to move then.
  if (unreadable && fs::exists(file, ec)) {
    auto moved = move_aside(file, clock);
    if (!moved) return std::unexpected(std::move(moved).error());
    log::warn("config file was unreadable and has been moved aside", {{"file", moved->string()}});
  }
  auto version = store.value(kConfigVersionKey);
  if (!version || !is_integer_two(*version)) return false;
  if (!store.has(kDataPathKey)) return false;
  return true;
}

Result<void> ensure_config_file(ConfigStore& store, const WallClock& clock) {
  const fs::path& file = store.file();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);  // shows up below if it matters
  // symlink_status looks at the link itself, so a link whose target is gone counts as present. So
  // does a path that may not be looked at, which is then left to migrate_config().
  bool missing = !fs::exists(fs::symlink_status(file, ec)) && ec.value() != EACCES;
  if (!missing) {
    if (TRY(migrate_config(store, clock))) return {};
  }
  store.set(kDataPathKey, "");
  store.set_integer(kConfigVersionKey, kConfigVersion);
  // Writes both layers merged, so other keys of a readable file survive the two values set above.
  return store.write();
}

// The store is published last, so a failure at an earlier step leaves the process-wide store as it
// was.
Result<Config> setup_config(const fs::path& home, WallClock clock) {
  if (home.empty()) return fail("config: the home folder is unknown");
  auto store = std::make_shared<ConfigStore>(product_dir(home) / std::string(kConfigFileName));
  TRY(ensure_config_file(*store, clock));
  auto loaded = store->reload();
  if (!loaded) return fail_wrap("config: read " + store->file().string(), std::move(loaded).error());
  auto watcher = TRY(ConfigWatcher::start(store));
  set_config_store(store);
  return Config{std::move(store), std::move(watcher)};
}

std::shared_ptr<ConfigStore> config_store() { return process_store().load(); }
void set_config_store(std::shared_ptr<ConfigStore> store) { process_store().store(std::move(store)); }

// --- watcher ---

Result<std::unique_ptr<ConfigWatcher>> ConfigWatcher::start(std::shared_ptr<ConfigStore> store) {
  int ifd = TRY(sys_call("config: inotify", [] { return ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK); }));
  fs::path dir = store->file().parent_path();
  // Both steps sit in one lambda so that a failure of either is handled in one place, which closes
  // the inotify descriptor. The folder is watched, not the file, because replacing a file by
  // rename would leave a watch on the old one.
  auto wfd = [&]() -> Result<int> {
    TRY(sys_call("config: watch " + dir.string(),
                 [&] { return ::inotify_add_watch(ifd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE); }));
    return sys_call("config: eventfd", [] { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); });
  }();
  if (!wfd) {
    ::close(ifd);
    return fail(std::move(wfd).error());
  }
  return std::unique_ptr<ConfigWatcher>(new ConfigWatcher(std::move(store), ifd, *wfd));
}

ConfigWatcher::ConfigWatcher(std::shared_ptr<ConfigStore> store, int inotify_fd, int wake_fd)
    : store_(std::move(store)), inotify_fd_(inotify_fd), wake_fd_(wake_fd) {
  // Started in the body, once the store and both descriptors that run() uses are set.
  thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

// The thread waits in poll without a timeout and would not notice the stop request, so the eventfd
// is written to wake it. The descriptors are closed after the join because the thread uses them
// until then.
ConfigWatcher::~ConfigWatcher() {
  thread_.request_stop();
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(wake_fd_);
}

void ConfigWatcher::run(std::stop_token st) {
  const std::string name = store_->file().filename().string();
  alignas(inotify_event) char buf[8192];
  while (!st.stop_requested()) {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    auto woken = sys_call("config: poll", [&] { return ::poll(fds, 2, -1); });
    if (!woken || (fds[1].revents & POLLIN)) return;
    bool hit = false;
    // The descriptor is non-blocking, so the loop reads until nothing is left. Several events from
    // one save lead to a single reload.
    for (;;) {
      ssize_t len = ::read(inotify_fd_, buf, sizeof buf);
      if (len <= 0) break;
      for (char* p = buf; p < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // The name in an event is padded with zero bytes; comparing it as a C string ignores them.
        // Events for other files in the folder are passed over.
        if (ev->len > 0 && name == ev->name) hit = true;
        // Events vary in length, so the step is the fixed header plus this event's name field.
        p += sizeof(inotify_event) + ev->len;
      }
    }
    if (hit) (void)store_->reload();  // an invalid edit keeps what the store had
  }
}

}  // namespace tobrin::core
