// Registers the simulated backup service with the simulator. Linked as a
// whole archive so the registration runs. Its script is set per device
// (SimDevice::extension<BackupSim>().configure). A device offering the
// backup service also has the sync lock file in its media tree, as real
// devices do.
#include "device/backup/backup_words.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/device.h"
#include "testing/devsim/service.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::devsim::backup {

namespace w = device::backup::words;

TOBRIN_DEVSIM_SERVICE(mobilebackup2, std::string(w::kServiceName),
                      {.tls = false, .factory = [](SimDevice& device) {
                         auto& afc = device.extension<services::DeviceServicesSim>().afc;
                         if (!afc.exists(w::kSyncLockFile)) afc.add_file(w::kSyncLockFile, {});
                         BackupSim* sim = &device.extension<BackupSim>();
                         return std::make_unique<FunctionHandler>([sim](ServiceSession& s) { serve_backup(s.stream, *sim); });
                       }});

}  // namespace tobrin::devsim::backup
