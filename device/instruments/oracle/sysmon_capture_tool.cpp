// The simulator's system-monitor stream for the Python oracle: N sample
// messages framed as the simulated device sends them (each written to
// <folder>/sample-<i>.bin), read back through the message decoder and our
// sample decoders, one JSON line per message:
//   {"cpu": <CPUUsageSample or null>, "system": <SystemSample or null>}
//   sysmon_capture_tool FOLDER N PROCESSES
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/file_util.h"
#include "device/dtx/message.h"
#include "device/instruments/sysmon_sample.h"
#include "testing/devsim/dtx/frame.h"
#include "testing/devsim/instruments/instruments_sim.h"

using namespace tobrin;
using namespace tobrin::device::instruments;
namespace dtx = tobrin::device::dtx;

namespace {

std::vector<std::string> texts(const dtx::List& l) {
  std::vector<std::string> out;
  for (const auto& v : l)
    if (const auto* s = v.get_if<std::string>()) out.push_back(*s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sysmon_capture_tool FOLDER N PROCESSES\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t n = std::strtoul(argv[2], nullptr, 10);
  devsim::instruments::InstrumentsSim st;
  st.sample_processes = std::strtoul(argv[3], nullptr, 10);
  const auto processes = devsim::instruments::sample_processes(st);
  const std::vector<std::string> sys = texts(st.system_attributes), proc = texts(st.process_attributes);
  for (std::size_t i = 0; i < n; ++i) {
    devsim::dtx::Frame f;
    f.identifier = static_cast<std::uint32_t>(i + 2);
    f.channel_code = 1;
    f.type = 1;
    f.payload = MUST(devsim::dtx::device_archive(devsim::instruments::sysmon_sample(st, i, processes)));
    const Bytes wire = devsim::dtx::frame(f);
    MUST(write_file_atomic(folder + "/sample-" + std::to_string(i) + ".bin", wire));
    const dtx::Message m = MUST(dtx::decode_message(wire)).message;
    nlohmann::json line;
    auto cpu = decode_cpu_usage(m);
    line["cpu"] = cpu ? cpu->to_json() : nlohmann::json(nullptr);
    SystemSamplePtr s;
    if (!m.Payload.empty()) {
      if (const dtx::List* rows = m.Payload[0].get_if<dtx::List>()) s = decode_system_sample(*rows, sys, proc);
    }
    line["system"] = s ? s->to_json() : nlohmann::json(nullptr);
    std::printf("%s\n", line.dump().c_str());
  }
  return 0;
}
