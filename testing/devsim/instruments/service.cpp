// The instruments service: one DTX peer per connection, its channels served
// from the device's InstrumentsSim.
#include <chrono>
#include <functional>
#include <thread>

#include "base/log.h"
#include "device/instruments/instruments_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/plist_fields.h"
#include "testing/devsim/device.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/devsim/service.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::devsim::instruments {

namespace {

namespace ddtx = device::dtx;
namespace words = device::instruments::words;
namespace ip = device::services::installation_proxy;
using dtx::Answer;
using dtx::HostCall;
using dtx::Peer;
using dtx::ServiceBehaviour;

// The text travels in NSLocalizedDescription; every error here carries code 1, so a host can tell
// them apart only by that text.
ddtx::NSError device_error(std::string text) {
  ddtx::NSError e{1, "DTXMessage", {}};
  e.UserInfo.add("NSLocalizedDescription", std::move(text));
  return e;
}

// Reads the first argument, which must hold an unsigned 64-bit integer. A missing argument or
// another type, a signed integer included, gives 0.
std::uint64_t pid_argument(const HostCall& c) {
  if (c.arguments.empty()) return 0;
  if (const auto* u = c.arguments[0].get_if<std::uint64_t>()) return *u;
  return 0;
}

// The process of an app the installation proxy knows, as a launch starts it.
SimProcess launched_process(SimDevice& dev, const std::string& bundle_id, std::uint64_t pid) {
  // This lock belongs to the installation proxy's state, not to st_.mu; the launch handler calls
  // in here with st_.mu released, so the two are not held together.
  auto& apps = dev.extension<services::DeviceServicesSim>().installation_proxy;
  std::lock_guard lock(apps.mu);
  // Wall-clock milliseconds since the Unix epoch, because device_info turns the start time into a
  // calendar date; a steady clock has no such epoch.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  for (const auto& app : apps.apps) {
    if (device::string_at(app, ip::attr::kBundleIdentifier) != bundle_id) continue;
    const std::string exe = device::string_at(app, ip::attr::kBundleExecutable);
    // Joins bundle path and executable: with path "/apps/Demo.app" and executable "Demo" the third
    // value is "/apps/Demo.app/Demo".
    return {pid, exe, device::string_at(app, ip::attr::kPath) + "/" + exe, true, now};
  }
  // An app the proxy does not list still launches, with its bundle identifier standing in for both
  // names, so a launch does not fail for an unknown app.
  return {pid, bundle_id, bundle_id, true, now};
}

// Holds one connection: its peer, its stream threads and the handlers offered per channel. What
// outlives a connection sits in st_, which other connections share, so it is touched under st_.mu.
// Handlers copy what they need under that lock and release it before they send, so a slow host
// does not block the others.
class Service {
 public:
  Service(SimDevice& dev, const Context& ctx) : dev_(dev), st_(dev.extension<InstrumentsSim>()), ctx_(ctx) {}

  // Runs the connection from start to end: apply the scenario, offer the channels, arm the fault,
  // serve until the peer stops, then end and join the stream threads. The offers come before
  // peer_.serve so that the handlers are in place when the first call arrives.
  void serve(Stream& stream) {
    YAML::Node settings;
    for (std::string_view name : words::kServiceNames) {
      // A service the scenario names without settings gives a null node.
      settings = dev_.service_config(std::string(name));
      // The first name with real settings ends the search, so the order of kServiceNames decides
      // when several names have some.
      if (settings && !settings.IsNull()) break;
    }
    // Settings that do not apply are logged and the connection is served all the same.
    if (auto applied = st_.apply_scenario(settings); !applied) {
      log::warn("devsim instruments: scenario settings ignored", {{"error", applied.error().text()}});
    }
    offer(words::kDeviceInfoChannel, device_info());
    offer(words::kProcessControlChannel, process_control());
    offer(words::kSysmonChannel, sysmon());
    offer(words::kGraphicsChannel, streaming(words::kGraphicsStartSelector, words::kGraphicsStartForPidSelector,
                                             [](std::uint64_t i) { return graphics_sample(i); }));
    offer(words::kCoreProfileChannel, core_profile());
    offer(words::kNetworkChannel, networking());
    offer(words::kEnergyChannel, energy());
    offer(words::kScreenshotChannel, screenshot());
    offer(words::kLocationChannel, location());
    {
      // The connection is counted, and the fault read, in one locked step before serving starts.
      std::lock_guard lock(st_.mu);
      ++st_.connections;
      if (st_.fault) peer_.fault_on_call(*st_.fault, st_.fault_after_calls);
    }
    // An unplugged device ends its connections; so does the simulator's stop.
    CancelScope scope(ctx_);
    // Declared after scope, so it is destroyed first; its destructor waits for a running callback,
    // which therefore cannot touch a dead scope. If the token has already fired, the callback runs
    // right here and serving starts with a cancelled context.
    std::stop_callback on_hang_up(st_.hang_up_token(), [&scope] { scope.cancel(); });
    peer_.serve(stream, scope.context());
    // This wakes streams that wait for their next sample. Without it the joins below would hang on
    // a stream that has no message count and whose sends still succeed.
    stop_streams_.request_stop();
    // The threads use peer_, st_ and stop_streams_ through this, so they must be finished before
    // serve returns and the Service goes away.
    for (auto& t : streams_) t.join();
  }

 private:
  using Handler = std::function<Answer(const HostCall&)>;

  // The device figure grows by one per sample, 35, 36, 37 and so on, which lets a reader tell
  // samples and their order apart; the other figures are constant.
  static ddtx::Dynamic graphics_sample(std::uint64_t i) {
    ddtx::Dict d;
    d.add(std::string(words::kDeviceUtilizationKey), std::uint64_t{35 + i});
    d.add(std::string(words::kTilerUtilizationKey), std::uint64_t{20});
    d.add(std::string(words::kRendererUtilizationKey), std::uint64_t{30});
    d.add(std::string(words::kFramesPerSecondKey), 59.9);
    return ddtx::Dynamic(std::move(d));
  }

  // Wraps every handler of a channel so that the call is recorded in st_.calls before it is
  // answered. Whether the channel is refused or cancelled is read once, here, so later changes to
  // those sets do not reach a connection already set up.
  void offer(std::string_view name, std::map<std::string, Handler> handlers) {
    ServiceBehaviour b;
    std::lock_guard lock(st_.mu);
    if (st_.refused_channels.contains(std::string(name))) b.grant = ServiceBehaviour::Grant::kRefuse;
    const bool cancelled = st_.cancelled_channels.contains(std::string(name));
    for (auto& [selector, handler] : handlers) {
      b.methods[selector] = [this, h = std::move(handler), cancelled](Peer& peer, const HostCall& c) {
        {
          // Held for the recording alone: the handler called below takes st_.mu itself, and
          // locking it again on the same thread would deadlock.
          std::lock_guard lock(st_.mu);
          st_.calls.push_back(c);
        }
        if (cancelled) {
          (void)peer.cancel_channel(c.channel_code);  // the host sees the fault notice instead of a reply
          return Answer::none();
        }
        return h(c);
      };
    }
    // Takes the selectors that have no handler. They are recorded too, so st_.calls also shows
    // what the host asked for in vain, and the error names the selector.
    b.other = [this](Peer&, const HostCall& c) {
      std::lock_guard lock(st_.mu);
      st_.calls.push_back(c);
      return Answer::error(ddtx::Dynamic(device_error("unknown selector " + c.selector)));
    };
    peer_.offer(std::string(name), std::move(b));
  }

  // Sends what `next` makes every 1/rate s until the connection ends or `stop` fires.
  void stream_on(std::int64_t code, std::function<ddtx::Dynamic(std::uint64_t)> next,
                 std::shared_ptr<std::stop_source> stop, std::optional<std::size_t> count = std::nullopt) {
    int rate;
    {
      std::lock_guard lock(st_.mu);
      // The rate is fixed when the stream starts. Zero or a negative value falls back to 10 per
      // second, which also keeps the division below from dividing by zero.
      rate = st_.sample_rate_hz > 0 ? st_.sample_rate_hz : 10;
    }
    streams_.emplace_back([this, code, next = std::move(next), stop, count, rate] {
      // Whole microseconds: a rate of 10 gives 100000, a rate of 3 gives 333333.
      const auto period = std::chrono::microseconds(1000000 / rate);
      auto at = std::chrono::steady_clock::now();
      std::mutex mu;
      std::condition_variable_any cv;
      for (std::uint64_t i = 0; !count || i < *count; ++i) {
        if (stop->stop_requested() || stop_streams_.stop_requested()) return;
        // next has returned, and dropped any lock it took, before the send begins. A failed send
        // means that the stream is over, so the thread ends without retrying.
        if (!peer_.send_data(code, next(i))) return;
        // The deadline moves on from the previous deadline, not from the current time, so time
        // spent sending does not add up. After a slow send the next wait may return at once and
        // the stream catches up.
        at += period;
        std::unique_lock lock(mu);
        std::stop_token token = stop_streams_.get_token();
        // The token of stop_streams_ wakes this wait at once when the connection ends. A channel's
        // own stop does not notify cv; it is seen when the deadline passes, up to 100 ms later at
        // 10 samples a second. The lock only serves the wait, since mu guards no data.
        cv.wait_until(lock, token, at, [&] { return stop->stop_requested(); });
      }
    });
  }

  std::map<std::string, Handler> device_info() {
    return {
        {std::string(words::kRunningProcessesSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           ddtx::List list;
           for (const SimProcess& p : st_.processes) {
             ddtx::Dict d;
             d.add(std::string(words::kIsApplicationKey), p.is_application);
             d.add(std::string(words::kNameKey), p.name);
             d.add(std::string(words::kPidKey), p.pid);
             d.add(std::string(words::kRealAppNameKey), p.real_app_name);
             // A start time of 0 means that none is known, and the key is then left out instead of
             // reporting 1970.
             if (p.start_unix_ms != 0) {
               d.add(std::string(words::kStartDateKey),
                     ddtx::NSDate::in_local_zone(std::chrono::sys_time<std::chrono::nanoseconds>(
                         std::chrono::milliseconds(p.start_unix_ms))));
             }
             list.emplace_back(std::move(d));
           }
           return Answer::of(ddtx::Dynamic(std::move(list)));
         }},
        {std::string(words::kHardwareInformationSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           return Answer::of(ddtx::Dynamic(st_.hardware));
         }},
        {std::string(words::kNetworkInformationSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           return Answer::of(ddtx::Dynamic(st_.network));
         }},
        {std::string(words::kSystemAttributesSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           return Answer::of(ddtx::Dynamic(st_.system_attributes));
         }},
        {std::string(words::kProcessAttributesSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           return Answer::of(ddtx::Dynamic(st_.process_attributes));
         }},
        {std::string(words::kDirectoryListingSelector),
         [this](const HostCall& c) {
           std::lock_guard lock(st_.mu);
           const std::string* path = c.arguments.empty() ? nullptr : c.arguments[0].get_if<std::string>();
           // An unknown path, a missing argument and one that is not text all end up at end(), and
           // the host gets an empty list, not an error.
           auto it = path ? st_.directories.find(*path) : st_.directories.end();
           ddtx::List names;
           if (it != st_.directories.end()) {
             for (const auto& n : it->second) names.emplace_back(n);
           }
           return Answer::of(ddtx::Dynamic(std::move(names)));
         }},
    };
  }

  std::map<std::string, Handler> process_control() {
    return {
        {std::string(words::kLaunchSelector),
         [this](const HostCall& c) {
           // The bundle identifier is the second argument, so a call with fewer than two
           // arguments, or with another type there, is refused before a pid is used up.
           const std::string* bundle = c.arguments.size() > 1 ? c.arguments[1].get_if<std::string>() : nullptr;
           if (bundle == nullptr) return Answer::error(ddtx::Dynamic(device_error("no bundle identifier")));
           std::uint64_t pid;
           {
             std::lock_guard lock(st_.mu);
             // A scripted reply replaces the whole launch: no pid is taken and no process is
             // added. An absent value is sent as an empty reply.
             if (st_.launch_reply) {
               return st_.launch_reply->absent() ? Answer::empty() : Answer::of(*st_.launch_reply);
             }
             // The pid is reserved under the lock, so two connections launching at the same time
             // get different ones even though the lock is dropped before the process is added.
             pid = st_.next_pid++;
           }
           SimProcess p = launched_process(dev_, *bundle, pid);
           std::lock_guard lock(st_.mu);
           // With launched_exit_at_once the host still gets a pid, but the process is not listed
           // and a later kill of it answers "No such process".
           if (!st_.launched_exit_at_once) st_.processes.push_back(std::move(p));
           return Answer::of(ddtx::Dynamic(pid));
         }},
        {std::string(words::kKillSelector),
         [this](const HostCall& c) {
           const std::uint64_t pid = pid_argument(c);
           std::lock_guard lock(st_.mu);
           // Erasing and checking are one step under the lock, so of two kills for the same pid
           // only the first succeeds.
           if (std::erase_if(st_.processes, [pid](const SimProcess& p) { return p.pid == pid; }) == 0) {
             return Answer::error(ddtx::Dynamic(device_error("No such process")));
           }
           return Answer::empty();
         }},
        {std::string(words::kObserveSelector),
         [this](const HostCall& c) {
           const std::uint64_t pid = pid_argument(c);
           // Output in both forms: the archived text and pid, then plain text and a 32-bit pid.
           const std::string selector(words::kOutputSelector);
           (void)peer_.send_data(c.channel_code, ddtx::Dynamic(selector), {},
                                 {dtx::aux_archived(ddtx::Dynamic("started\n")),
                                  dtx::aux_archived(ddtx::Dynamic(static_cast<std::int64_t>(pid)))});
           (void)peer_.send_data(c.channel_code, ddtx::Dynamic(selector), {},
                                 {dtx::aux_text("ready\n"), dtx::aux_u32(static_cast<std::uint32_t>(pid))});
           return Answer::empty();
         }},
    };
  }

  std::map<std::string, Handler> sysmon() {
    // The start and stop handlers share this source through the pointer, as do the stream threads,
    // so it lives as long as the last of them. It ends this channel's streams alone; stop_streams_
    // ends those of the whole connection.
    auto stop = std::make_shared<std::stop_source>();
    return {
        {std::string(words::kSetConfigSelector),
         [this](const HostCall& c) {
           std::lock_guard lock(st_.mu);
           // A call without arguments stores an empty value, so there is still one entry per call.
           st_.sysmon_configs.push_back(c.arguments.empty() ? ddtx::Dynamic() : c.arguments[0]);
           return Answer::empty();
         }},
        {std::string(words::kStartSelector),
         [this, stop](const HostCall& c) {
           std::vector<SimProcess> processes;
           {
             std::lock_guard lock(st_.mu);
             // The processes are picked once per start and captured by value, so all samples of
             // the stream are built from the same list even if apps are launched or killed
             // meanwhile.
             processes = sample_processes(st_);
           }
           stream_on(c.channel_code, [this, processes](std::uint64_t i) {
             // This runs on the stream thread, so the lock held while the handler copied the list
             // no longer covers it.
             std::lock_guard lock(st_.mu);
             ++st_.samples_sent;
             return sysmon_sample(st_, i, processes);
           }, stop);
           return Answer::none();
         }},
        {std::string(words::kStopSelector),
         [stop](const HostCall&) {
           stop->request_stop();
           return Answer::none();
         }},
    };
  }

  std::map<std::string, Handler> streaming(std::string_view start, std::string_view start_for_pid,
                                           std::function<ddtx::Dynamic(std::uint64_t)> next) {
    auto stop = std::make_shared<std::stop_source>();
    // Both start selectors share this handler; it reads no arguments, so the pid variant streams
    // the same samples.
    auto begin = [this, stop, next](const HostCall& c) {
      std::size_t count;
      {
        std::lock_guard lock(st_.mu);
        count = st_.graphics_messages;
      }
      // A graphics_messages of 0 means no limit and must become nullopt, since a count of 0 would
      // end the stream before its first message.
      stream_on(c.channel_code, next, stop, count == 0 ? std::nullopt : std::optional<std::size_t>(count));
      return Answer::none();
    };
    return {{std::string(start), begin},
            {std::string(start_for_pid), begin},
            {std::string(words::kGraphicsStopSelector), [stop](const HostCall&) {
               stop->request_stop();
               return Answer::none();
             }}};
  }

  std::map<std::string, Handler> core_profile() {
    auto stop = std::make_shared<std::stop_source>();
    return {
        {std::string(words::kSetConfigSelector), [](const HostCall&) { return Answer::none(); }},
        {std::string(words::kCoreProfilePrepareSelector), [](const HostCall&) { return Answer::none(); }},
        {std::string(words::kStartSelector),
         [this, stop](const HostCall& c) {
           std::vector<Bytes> trace;
           {
             std::lock_guard lock(st_.mu);
             trace = st_.trace_messages;
           }
           // With no trace in the state, two messages of 64 bytes go out, the first filled with 0
           // and the second with 1.
           if (trace.empty()) {
             stream_on(c.channel_code, [](std::uint64_t i) { return ddtx::Dynamic(Bytes(64, static_cast<std::uint8_t>(i))); },
                       stop, 2);
           } else {
             // The count is the size of the captured copy, which keeps trace[i] in range: three
             // messages are sent as indexes 0 to 2, then the thread ends.
             stream_on(c.channel_code, [trace](std::uint64_t i) { return ddtx::Dynamic(trace[i]); }, stop, trace.size());
           }
           return Answer::none();
         }},
        {std::string(words::kStopSelector),
         [stop](const HostCall&) {
           stop->request_stop();
           return Answer::empty();
         }},
    };
  }

  std::map<std::string, Handler> networking() {
    return {
        {std::string(words::kNetworkStartSelector),
         [this](const HostCall& c) {
           std::vector<NetworkScriptEntry> script;
           {
             std::lock_guard lock(st_.mu);
             script = st_.network_script;
           }
           // Sent in order from the handler itself, without a thread or pacing, so the peer gets
           // back to its other work only after the last entry. The copy above keeps st_.mu free
           // meanwhile.
           for (const auto& e : script) {
             if (!peer_.send_data(c.channel_code, e.message)) break;
           }
           return Answer::none();
         }},
        {std::string(words::kNetworkStopSelector), [](const HostCall&) { return Answer::empty(); }},
    };
  }

  std::map<std::string, Handler> energy() {
    auto none = [](const HostCall&) { return Answer::none(); };
    return {
        {std::string(words::kEnergyStartSelector), none},
        {std::string(words::kEnergyStopSelector), none},
        {std::string(words::kEnergySampleSelector),
         [this](const HostCall& c) {
           std::set<std::uint64_t> answered;
           {
             std::lock_guard lock(st_.mu);
             ++st_.energy_samples;
             // The counter is raised before this test and is shared by all connections. With
             // energy_fail_after at 3, samples 1 to 3 are answered and the fourth and later ones
             // fail; 0 turns the failure off.
             if (st_.energy_fail_after != 0 && st_.energy_samples > st_.energy_fail_after) {
               return Answer::error(ddtx::Dynamic(device_error("energy sampling stopped")));
             }
             answered = st_.energy_pids;
           }
           ddtx::Dict reply;
           const ddtx::List* pids = c.arguments.size() > 1 ? c.arguments[1].get_if<ddtx::List>() : nullptr;
           for (const ddtx::Dynamic& p : pids ? *pids : ddtx::List{}) {
             const auto* pid = p.get_if<std::uint64_t>();
             // An empty energy_pids answers every requested pid; otherwise pids outside the set
             // are left out of the reply without an error, as are entries that are not unsigned
             // integers.
             if (pid == nullptr || (!answered.empty() && !answered.contains(*pid))) continue;
             ddtx::Dict figures;
             figures.add("energy.cost", 12.5);
             figures.add("energy.cpu.cost", 9.0);
             figures.add("energy.networking.cost", 3.5);
             reply.add(std::to_string(*pid), std::move(figures));
           }
           return Answer::of(ddtx::Dynamic(std::move(reply)));
         }},
    };
  }

  std::map<std::string, Handler> screenshot() {
    return {{std::string(words::kScreenshotSelector), [this](const HostCall&) {
               std::lock_guard lock(st_.mu);
               dtx::Shape shape;
               // The screenshot's own size is compared, not that of the archive, and a size equal
               // to large_reply still goes out in the default shape. Above it, compression takes
               // precedence over fragments.
               if (st_.screenshot().size() > st_.large_reply) {
                 if (st_.compress_large) {
                   shape.compression = dtx::Compression::kLz4;
                 } else {
                   shape.fragment_size = st_.large_reply;
                 }
               }
               auto archive = st_.screenshot_archive();
               if (!archive) return Answer::error(ddtx::Dynamic(device_error(archive.error().text())));
               return Answer::of_archive(std::move(*archive), shape);
             }}};
  }

  std::map<std::string, Handler> location() {
    return {
        {std::string(words::kLocationStartSelector),
         [this](const HostCall& c) {
           const double* lat = c.arguments.size() == 2 ? c.arguments[0].get_if<double>() : nullptr;
           const double* lon = c.arguments.size() == 2 ? c.arguments[1].get_if<double>() : nullptr;
           // Exactly two doubles are required; integers are refused as well. The check comes
           // before the lock and the write, so a bad call leaves the earlier location in place.
           if (lat == nullptr || lon == nullptr) return Answer::error(ddtx::Dynamic(device_error("bad coordinates")));
           std::lock_guard lock(st_.mu);
           st_.location = {*lat, *lon};
           return Answer::empty();
         }},
        {std::string(words::kLocationStopSelector),
         [this](const HostCall&) {
           std::lock_guard lock(st_.mu);
           st_.location.reset();
           return Answer::empty();
         }},
    };
  }

  SimDevice& dev_;
  InstrumentsSim& st_;
  const Context& ctx_;
  Peer peer_;
  // Ends all streams of the connection, whatever their channel.
  std::stop_source stop_streams_;
  // Declared after peer_ and stop_streams_, which the threads use, so it is also destroyed before
  // them.
  std::vector<std::jthread> streams_;  // started from the peer's task only
};

// A missing map, a missing key and a value that is not a string all give an empty version, which
// spec hands to offers_service like any other.
std::string product_version(const SimDeviceConfig& config) {
  auto it = config.values.find("");
  if (it == config.values.end()) return "";
  const plist::Value* v = it->second.find("ProductVersion");
  const plist::String* s = v ? v->get_if<plist::String>() : nullptr;
  return s ? s->value : "";
}

// Derives the transport flags from the name. Only the hub goes without TLS and is marked
// tunnel_only, which makes lockdown refuse to start it. The lambda keeps name as a view, so the
// caller must pass text that outlives the spec, as the constants below do.
ServiceSpec spec(std::string_view name) {
  ServiceSpec s;
  s.tls = name != words::kServiceHubService;
  s.tls_handshake_only = name == words::kRemoteServerService;
  s.tunnel_only = name == words::kServiceHubService;
  s.offered = [name](const SimDeviceConfig& c) { return offers_service(product_version(c), name); };
  s.factory = [](SimDevice&) -> std::unique_ptr<ServiceHandler> {
    return std::make_unique<FunctionHandler>([](ServiceSession& session) {
      // A new Service per session, so peers, stop sources and threads are not shared between
      // connections.
      Service(session.device, session.ctx).serve(session.stream);
    });
  };
  return s;
}

}  // namespace

// The registered name and the one given to spec must be the same constant, because spec chooses
// its flags by comparing names.
TOBRIN_DEVSIM_SERVICE(instruments_proxy, std::string(words::kSecureProxyService), {spec(words::kSecureProxyService)});
TOBRIN_DEVSIM_SERVICE(instruments_remote, std::string(words::kRemoteServerService), {spec(words::kRemoteServerService)});
TOBRIN_DEVSIM_SERVICE(instruments_hub, std::string(words::kServiceHubService), {spec(words::kServiceHubService)});

}  // namespace tobrin::devsim::instruments
