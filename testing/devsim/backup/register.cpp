// Registers the simulated backup service with the simulator. Linked as a
// whole archive so the registration runs. Its script is set per device
// (SimDevice::extension<BackupSim>().configure).
#include "device/backup/backup_words.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/device.h"
#include "testing/devsim/service.h"

namespace tobrin::devsim::backup {

TOBRIN_DEVSIM_SERVICE(mobilebackup2, std::string(device::backup::words::kServiceName),
                      {.tls = false, .factory = [](SimDevice& device) {
                         BackupSim* sim = &device.extension<BackupSim>();
                         return std::make_unique<FunctionHandler>([sim](ServiceSession& s) { serve_backup(s.stream, *sim); });
                       }});

}  // namespace tobrin::devsim::backup
