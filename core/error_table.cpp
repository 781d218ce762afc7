// The error mapper's rows. Order matters: the first fragment found in an
// error's text decides its message, so specific texts come before the general
// ones they contain. Producers of the errors keep these fragments in their
// texts; a row may name a text that no part of this build produces.
#include <array>

#include "core/api_result.h"

namespace tobrin::core {
namespace {

constexpr std::array<ErrorMessageRule, 122> kRules{{
    // Settings and records of the shell.
    {"config is incomplete", "config_incomplete"},                        // 1
    {"monitor record file is too large", "monitor_file_too_large"},       // 2
    // Device selection.
    {"no device selected", "not_select_device"},                          // 3
    {"device selection was superseded", "device_select_fail"},            // 4
    {"device not found", "device_select_fail"},                           // 5
    {"device is no longer attached", "device_select_fail"},               // 6
    // Errors that carry their message id in their text.
    {"crashreport_usb_required", "crashreport_usb_required"},             // 7
    {"crashreport_remove_all_skipped", "crashreport_remove_all_skipped"}, // 8
    {"crashreport_save_all_skipped", "crashreport_save_all_skipped"},     // 9
    {"powerlog_usb_required", "powerlog_usb_required"},                   // 10
    {"powerlog_data_dir_missing", "powerlog_data_dir_missing"},           // 11
    {"powerlog_no_plsql_data", "powerlog_no_plsql_data"},                 // 12
    // Backup errors the device reports by code (the special case first).
    {"MBErrorDomain_208_backup_password_missing", "MBErrorDomain_208_backup_password_missing"},  // 13
    {"MBErrorDomain_208", "MBErrorDomain_208"},                           // 14
    {"MBErrorDomain_207", "MBErrorDomain_207"},                           // 15
    {"MBErrorDomain_211", "MBErrorDomain_211"},                           // 16
    {"MBErrorDomain_104", "MBErrorDomain_104"},                           // 17
    {"MBErrorDomain_100", "MBErrorDomain_100"},                           // 18
    // Any other code the device ends a backup conversation with.
    {"device link: device error MBErrorDomain_", "backup_device_refused"},
    // Backups and restores.
    {"backup password is required", "backup_password_required"},          // 19
    {"backup password is wrong", "backup_password_wrong"},                // 20
    {"backup encryption state is unknown", "backup_encryption_state_unknown"},  // 21
    {"backup service is busy", "backup_service_busy"},                    // 22
    {"backup service must restart", "backup_service_restart"},            // 23
    {"partial backup selection is empty", "partial_backup_empty"},        // 24
    {"backup extraction failed", "backup_extract_failed"},                // 25
    {"backup did not complete", "backup_process_failed"},                 // 26
    {"backup description file is missing", "descFile_missing"},           // 27
    // Exports and files.
    {"export type is not supported", "export_type_unsupported"},          // 28
    {"no data to export", "export_no_data"},                              // 29
    {"not enough data", "data_not_enough"},                               // 30
    {"file name is invalid", "file_name_invalid"},                        // 31
    {"file name already exists", "file_name_exists"},                     // 32
    {"invalid coordinates", "location_invalid"},                          // 33
    // Profiles and apps.
    {"unsupported profile type", "profile_unknown"},                      // 34
    {"profile removal failed", "profile_remove_fail"},                    // 35
    {"app is not launchable", "app_not_launchable"},                      // 36
    // Before "InvalidService", which the refusal behind it carries.
    {"streaming installer service is missing", "app_installer_missing"},  // apps
    // Developer disk images and Developer Mode.
    {"developer disk image is too old", "ddi_too_old"},                   // 37
    {"developer mode is disabled", "dev_mode"},                           // 38
    {"reveal of developer mode is prohibited", "amfi_reveal_prohibited"}, // 39
    // Lockdown's own error words.
    {"PasswordProtected", "unlocked"},                                    // 40
    {"DeviceLocked", "unlocked"},                                         // 41
    {"PairingDialogResponsePending", "pair_pending"},                     // 42
    {"UserDeniedPairing", "pair_pending"},                                // 43
    {"InvalidHostID", "pair_stale"},                                      // 44
    {"pair record not found", "pair_pending"},                            // 45
    {"SessionInactive", "Lockdown_connection_failed"},                    // 46
    {"lockdown: start session", "Lockdown_connection_failed"},            // 47
    {"InvalidService", "dev_service_fail"},                               // 48
    {"instruments service is unavailable", "dev_service_fail"},           // 49
    {"lockdown: start service", "ideviceService_fail"},                   // 50
    {"tunnel handshake failed", "connection_exception"},                  // 51
    {"console log connection lost", "console_log_disconnected"},          // 52
    // usbmux's own answers.
    {"usbmux: connect refused", "connection_exception"},                  // 53
    {"usbmux: bad device", "device_select_fail"},                         // 54
    // Network services.
    {"app store lookup failed", "network_anomaly"},                       // 55
    {"geocoding failed", "network_anomaly"},                              // 56
    {"invalid URL", "url_error"},                                         // 57
    // Self-update.
    {"update is already running", "update_already_running"},              // 58
    {"update is not newer", "update_not_newer"},                          // 59
    {"self-update is unavailable", "update_unavailable"},                 // 60
    // Time-outs of socket operations.
    {"i/o timeout", "timeout"},                                           // 61
    // The usbmux daemon cannot be reached: the Windows row names the daemon's
    // TCP address; beside it, the Linux rows for its Unix socket refusing the
    // connection (daemon not running) or missing (not installed), as the
    // device layer's "cannot reach the daemon (tried <address>)" names it and
    // as the socket's own dial error ("dial unix <path>: <reason>") says it.
    {"127.0.0.1:27015", "get_device_list_fail"},                          // 62
    {"unix:///var/run/usbmuxd", "get_device_list_fail"},                  // Linux
    {"dial unix /var/run/usbmuxd:", "get_device_list_fail"},              // Linux
    // Refusals of the monitor and the screenshot tools; before the general
    // "deadline exceeded" and "operation failed" their texts carry.
    {"earlier listeners are still running", "monitor_listeners_not_stopped"},
    {"a screenshot series is already running", "screenshot_series_running"},
    {"not a picture of the screenshot folder", "screenshot_outside_folder"},
    {"deadline exceeded", "timeout"},                                     // 63
    {"update location is not writable", "update_unsupported_here"},       // 64
    {"update download failed", "update_download_failed"},                 // 65
    {"update checksum mismatch", "update_checksum_mismatch"},             // 66
    {"update could not be applied", "update_apply_failed"},               // 67
    {"restore record is incomplete", "restore_record_incomplete"},        // 68
    {"partial backup cannot restore the device", "restore_partial_not_supported"},  // 69
    {"backup record type is unknown", "restore_record_type_unknown"},     // 70
    {"backup snapshot did not finish", "restore_snapshot_not_finished"},  // 71
    {"restore was interrupted", "restore_interrupted"},                   // 72
    // A record damaged itself: no password opens it, no extraction reads it.
    {"backup keybag is damaged", "backup_keybag_damaged"},
    {"backup manifest database cannot be read", "backup_manifest_unreadable"},
    {"device link lost", "backup_device_disconnected"},                   // 73
    {"afc: permission denied", "file_remove_PermDenied"},                 // 74
    // File copies between the device and this computer: the device gone, a
    // device name gone or in the way, either side full, a link loop.
    {"afc: read packet header: end of stream", "files_device_disconnected"},
    {"afc: send packet", "files_device_disconnected"},
    {"afc: object not found", "files_not_on_device"},
    {"afc: object exists", "files_name_taken_on_device"},
    {"afc: object is a directory", "files_name_taken_on_device"},
    {"afc: no space left", "files_device_full"},
    {"File too large", "files_pc_disk_full"},
    {"No space left on device", "files_pc_disk_full"},
    {"afc: links to folders loop or nest too deep", "files_link_loop"},
    {"unsupported file type", "file_type_error"},                         // 75
    // Dropped device connections.
    {"Connection reset by peer", "connection_exception"},                 // 76
    {"Broken pipe", "connection_exception"},                              // 77
    {"unexpected end of stream", "connection_exception"},                 // 78
    {"TLS handshake", "Lockdown_connection_failed"},                      // 79
    {"lockdown:", "Lockdown_connection_failed"},                          // 80
    {"usbmux: list devices", "get_device_list_fail"},                     // 81
    {"usbmux: cannot reach the daemon", "get_device_list_fail"},          // 82
    {"service connection", "ideviceService_fail"},                        // 83
    // The application's own server and other HTTPS peers.
    {"server request failed", "network_anomaly"},                         // 84
    {"Could not resolve host", "network_anomaly"},                        // 85
    {"Couldn't connect to server", "network_anomaly"},                    // 86
    {"SSL certificate problem", "network_anomaly"},                       // 87
    {"Timeout was reached", "timeout"},                                   // 88
    {"connection refused by the server", "connectex: No connection could be made because the target machine actively refused it."},  // 89
    // Whole-operation failures without a better message.
    {"operation cancelled", "operation_fail"},                            // 90
    {"operation failed", "operation_fail"},                               // 91
    {"syslog relay closed", "console_log_disconnected"},                  // 92
    // A page's power-log table request with a name that is not a plain identifier.
    {"powerlog raw query: invalid table name", "powerlog_invalid_table_name"},
    // The WeChat readers' check of an account ID.
    {"wechat account id is invalid", "wechat_account_invalid"},           // WeChat
    {"wechat account path is outside", "wechat_account_invalid"},         // WeChat
    // Backup data that the tree holds but its reader cannot read.
    {"backup data cannot be read", "unback_data_unreadable"},
    // What a call needs from the user before it can start, and what this build cannot install.
    {"no target folder was chosen", "pc_folder_required"},
    {"no map service key is configured", "geocode_key_missing"},
    {"update package is not a .zip package", "update_needs_zip"},
    // A call from a page that showed another device than the selected one.
    {"device selection changed", "device_selection_changed"},             // selection
    // A profile a page checks for before it reads the device.
    {"profile is not installed", "profile_not_installed"},
    // Databases of a record, a chat or the power log that cannot be read;
    // the database's own reasons first, then any failure of its wrapper.
    {"file is not a database", "database_not_a_database"},
    {"database disk image is malformed", "database_damaged"},
    {"sqlite: ", "database_read_fail"},
}};

}  // namespace

std::span<const ErrorMessageRule> error_message_table() { return kRules; }

}  // namespace tobrin::core
