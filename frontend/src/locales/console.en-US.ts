// Texts of the console-log page, English.
export default {
  CONSOLE_SELECT_APP: 'Select app',
  CONSOLE_ALL_PROCESSES: 'All processes',
  CONSOLE_KEYWORD: 'Keyword (exact case)',
  CONSOLE_LIMIT: 'Last {count} lines',
  CONSOLE_START: 'Start',
  CONSOLE_STOP: 'Stop',
  CONSOLE_CLEAR: 'Clear',
  CONSOLE_SAVE: 'Save log',
  CONSOLE_LOG_WAITING: 'Waiting for the device log…',
  CONSOLE_LOG_EMPTY: 'No log yet. Press Start to read the device log.',
  SAVE_LOG_INFO: 'Stop the console before saving its log',
  SELECT_PID_WARNING: 'Stop the console before choosing another app',
  LOADING_LAUNCH_APP_SNIPPET1: 'Launching',
  LOADING_APP_WAITING: ', please wait…',
  LOADING_EXPORT_LOG: 'Saving the log…',
  EXPORT_SUCCESS: 'Saved',
};
