// Registers the simulated backup service with the simulator. Linked as a
// whole archive so the registration runs. Its script is set per device
// (SimDevice::extension<BackupSim>().configure). A device offering the
// backup service also has the sync lock file in its media tree, as real
// devices do.
#include "device/backup/backup_words.h"
#include "device/lockdown_protocol.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/backup/heartbeat_sim.h"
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
                         SimDevice* d = &device;
                         sim->set_password_hook([d](bool encrypted) {
                           d->set_value(std::string(device::lockdown::kDomainBackup), "WillEncrypt",
                                        plist::make_bool(encrypted));
                         });
                         return std::make_unique<FunctionHandler>([sim](ServiceSession& s) { serve_backup(s.stream, *sim); });
                       }});

TOBRIN_DEVSIM_SERVICE(heartbeat, std::string(w::kHeartbeatServiceName),
                      {.tls = true, .factory = [](SimDevice& device) {
                         HeartbeatSim* sim = &device.extension<HeartbeatSim>();
                         return std::make_unique<FunctionHandler>([sim](ServiceSession& s) { serve_heartbeat(s.stream, *sim, s.ctx); });
                       }});

}  // namespace tobrin::devsim::backup
