// Texts of the console-log page, Simplified Chinese.
export default {
  CONSOLE_SELECT_APP: '选择应用',
  CONSOLE_ALL_PROCESSES: '全部进程',
  CONSOLE_KEYWORD: '关键字（区分大小写）',
  CONSOLE_LIMIT: '最近 {count} 行',
  CONSOLE_START: '开始',
  CONSOLE_STOP: '停止',
  CONSOLE_CLEAR: '清空',
  CONSOLE_SAVE: '保存日志',
  CONSOLE_LOG_WAITING: '正在等待设备日志…',
  CONSOLE_LOG_EMPTY: '暂无日志，点击“开始”读取设备日志',
  SAVE_LOG_INFO: '请先停止控制台再保存日志',
  SELECT_PID_WARNING: '请先停止控制台再选择其他应用',
  LOADING_LAUNCH_APP_SNIPPET1: '正在启动',
  LOADING_APP_WAITING: '，请稍候…',
  LOADING_EXPORT_LOG: '正在保存日志…',
  EXPORT_SUCCESS: '保存成功',
};
