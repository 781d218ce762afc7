// The platform layer seen through core's interfaces: the running window
// as the UI context, and the machine's disks for the default data folder.
#pragma once

#include <memory>

#include "core/data_folders.h"
#include "core/ui_context.h"
#include "platform/disks.h"
#include "platform/shell.h"

namespace tobrin::app {

// Keeps `ui` alive; every call is forwarded to it.
std::shared_ptr<core::UiContext> make_ui_context(std::shared_ptr<platform::Ui> ui);

// Home folder from `env`, mounts and free space from `disks`.
std::shared_ptr<core::DiskLayer> make_disk_layer(platform::EnvLookup env,
                                                 std::shared_ptr<platform::DiskLayer> disks);

}  // namespace tobrin::app
