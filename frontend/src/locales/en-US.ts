// Front-end texts, English. zh-CN.ts holds the same keys.
import devices from './devices.en-US';
import apps from './apps.en-US';
import backup from './backup.en-US';
import tools from './tools.en-US';
import monitor from './monitor.en-US';
import consoleLog from './console.en-US';
import analysis from './analysis.en-US';
import content from './content.en-US';
import viewer from './viewer.en-US';
import media from './media.en-US';
import migration from './migration.en-US';
import whatsapp from './whatsapp.en-US';
import wechat from './wechat.en-US';

export default {
  ...devices,
  ...apps,
  ...backup,
  ...tools,
  ...monitor,
  ...consoleLog,
  ...analysis,
  ...content,
  ...viewer,
  ...media,
  ...migration,
  ...whatsapp,
  ...wechat,
  APP_TITLE: 'Tobrin Dev Tools',
  CALL_FAILED: 'The operation was interrupted unexpectedly. Please try again.',
  ERROR_TITLE: 'Error',
  ERROR_CONFIRM: 'Confirm',
  ERROR_DETAIL: 'Details',
  OK: 'OK',
  CLOSE: 'Close',
  SAVE: 'Save',
  CANCEL: 'Cancel',

  NO_ACTIVE_DEVICE: 'No available devices detected. Please select a device!',
  QUIT_BACKUP_RUNNING: 'A backup is running. Quitting now stops it. Quit anyway?',
  WINDOW_MINIMISE: 'Minimise',
  WINDOW_MAXIMISE: 'Maximise',
  WINDOW_RESTORE: 'Restore',
  WINDOW_QUIT: 'Quit',

  CURRENT_VERSION: 'Current Version：',
  LANGUAGE: 'Language',
  LANGUAGE_EN: 'English',
  LANGUAGE_ZH: '简体中文',
  SETTINGS: 'Settings',
  HEADER_NOTICE_DEFAULT: 'Keep the device unlocked and trusted while you work with it.',

  UPDATE_CHECK_OFFLINE: 'Could not reach the update server. Please try again later.',
  UPDATE_UP_TO_DATE: 'You are using the latest version.',
  UPDATE_AVAILABLE_TITLE: 'Update available',
  UPDATE_AVAILABLE: 'Version {version} is available.',
  UPDATE_REQUIRED_TITLE: 'Update required',
  UPDATE_REQUIRED: 'This version is no longer supported. Please update to version {version} to continue.',
  UPDATE_NOW: 'Update',
  UPDATE_LATER: 'Later',
  UPDATE_SKIP: 'Skip this version',
  QUIT: 'Quit',
  UPDATE_DIALOG_TITLE: 'Updating',
  UPDATE_STEP_DOWNLOADING: 'Downloading',
  UPDATE_STEP_VERIFYING: 'Verifying',
  UPDATE_STEP_INSTALLING: 'Installing',
  UPDATE_STEP_RESTARTING: 'Restarting',
  UPDATE_BACKUP_RUNNING_TIP: 'A backup is running. Updating now cancels it.',
  UPDATE_ANYWAY: 'Update anyway',
  UPDATE_FAILED_TITLE: 'Update failed',
  UPDATE_FAILED: 'The update could not be completed.',
  TEXT_GO_OFFICIAL: 'Go to the website',
  TEXT_LATER_CHECK: 'Later',

  SYSTEM_CONFIG: 'System Settings',
  SYSTEM_PATH: 'Data path',
  SYSTEM_PATH_CHANGE: 'Change',
  SYSTEM_PATH_OPEN_TIP: 'Open in the file manager',
  SYSTEM_LANGUAGE: 'Interface language',
  SAVE_SUCCESS: 'Settings saved',
  SYSTEM_MAP_KEYS: 'Map service keys',
  SYSTEM_MAP_KEYS_TIP: 'Needed to locate the device by address; without a key no lookup is made.',
  SYSTEM_MAP_PRIMARY_KEY: 'Primary service (geocodePrimaryKey)',
  SYSTEM_MAP_FALLBACK_KEY: 'Fallback service (geocodeFallbackKey)',

  DEVICE_CONNECT_ISSUE: 'Device connection issue!',
  COPY_SUCCESS: 'Copied',

  MENU_DEVICE_INFO: 'Device Information',
  MENU_APPS: 'Apps',
  MENU_USER_APPS: 'User Apps',
  MENU_SYSTEM_APPS: 'System Apps',
  MENU_FILES: 'Files',
  MENU_USER_FILES: 'User Files',
  MENU_SYSTEM_FILES: 'System Files',
  MENU_CRASH_LOG: 'Crash Logs',
  MENU_SCREENSHOT: 'Screenshot',
  MENU_PROCESS: 'Processes',
  MENU_CONSOLE_LOG: 'Console Log',
  MENU_MONITORS: 'Performance',
  MENU_ALL_MONITOR: 'Monitor',
  MENU_PROCESS_MONITOR: 'Process Monitor',
  MENU_READ_MONITOR: 'Monitor Records',
  MENU_PROFILES: 'Profiles',
  MENU_BACKUP: 'Backup & Restore',
  MENU_DATA_ANALYSIS: 'Data Analysis',
  MENU_BATTERY: 'Battery',
  MENU_APP_ENERGY: 'App Energy',
  MENU_CPU_PROCESS: 'CPU & Processes',
  MENU_DISPLAY_AV: 'Display & Media',
  MENU_WIRELESS: 'Wireless',
  MENU_SYSTEM_NOTIFY: 'Notifications',
  MENU_LOCATION_SENSOR: 'Location & Sensors',
  MENU_CLOUD_SYNC: 'Cloud Sync',
  MENU_APP_DETAIL: 'App Details',
};
