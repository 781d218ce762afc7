// Front-end texts, Simplified Chinese. Same keys as en-US.ts.
import devices from './devices.zh-CN';
import apps from './apps.zh-CN';
import backup from './backup.zh-CN';
import tools from './tools.zh-CN';
import monitor from './monitor.zh-CN';
import consoleLog from './console.zh-CN';
import analysis from './analysis.zh-CN';
import content from './content.zh-CN';
import viewer from './viewer.zh-CN';
import media from './media.zh-CN';
import migration from './migration.zh-CN';
import whatsapp from './whatsapp.zh-CN';
import wechat from './wechat.zh-CN';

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
  APP_TITLE: 'Tobrin 开发者工具',
  CALL_FAILED: '操作异常中断，请重试',
  ERROR_TITLE: '错 误',
  ERROR_CONFIRM: '确 认',
  ERROR_DETAIL: '详细信息',
  OK: '确定',
  CLOSE: '关闭',
  SAVE: '保存',
  CANCEL: '取消',

  NO_ACTIVE_DEVICE: '未检测到可用设备，请先选择设备！',
  QUIT_BACKUP_RUNNING: '备份正在进行，现在退出将中断备份。仍要退出吗？',
  WINDOW_MINIMISE: '最小化',
  WINDOW_MAXIMISE: '最大化',
  WINDOW_RESTORE: '还原',
  WINDOW_QUIT: '退出',

  CURRENT_VERSION: '当前版本：',
  LANGUAGE: '语言',
  LANGUAGE_EN: 'English',
  LANGUAGE_ZH: '简体中文',
  SETTINGS: '设置',
  HEADER_NOTICE_DEFAULT: '使用过程中请保持设备解锁并信任此电脑。',

  UPDATE_CHECK_OFFLINE: '无法连接更新服务器，请稍后重试。',
  UPDATE_UP_TO_DATE: '当前已是最新版本。',
  UPDATE_AVAILABLE_TITLE: '发现新版本',
  UPDATE_AVAILABLE: '新版本 {version} 已发布。',
  UPDATE_REQUIRED_TITLE: '需要更新',
  UPDATE_REQUIRED: '当前版本已停止支持，请更新到 {version} 后继续使用。',
  UPDATE_NOW: '更新',
  UPDATE_LATER: '稍后',
  UPDATE_SKIP: '跳过此版本',
  QUIT: '退出',
  UPDATE_DIALOG_TITLE: '正在更新',
  UPDATE_STEP_DOWNLOADING: '下载',
  UPDATE_STEP_VERIFYING: '校验',
  UPDATE_STEP_INSTALLING: '安装',
  UPDATE_STEP_RESTARTING: '重启',
  UPDATE_BACKUP_RUNNING_TIP: '正在进行备份，现在更新将取消备份。',
  UPDATE_ANYWAY: '仍然更新',
  UPDATE_FAILED_TITLE: '更新失败',
  UPDATE_FAILED: '更新未能完成。',
  TEXT_GO_OFFICIAL: '前往官网',
  TEXT_LATER_CHECK: '稍后再说',

  SYSTEM_CONFIG: '系统设置',
  SYSTEM_PATH: '数据路径',
  SYSTEM_PATH_CHANGE: '更改',
  SYSTEM_PATH_OPEN_TIP: '在文件管理器中打开',
  SYSTEM_LANGUAGE: '界面语言',
  SAVE_SUCCESS: '设置已保存',
  SYSTEM_MAP_KEYS: '地图服务密钥',
  SYSTEM_MAP_KEYS_TIP: '按地址定位时需要；未填写密钥时不会发起查询。',
  SYSTEM_MAP_PRIMARY_KEY: '主服务（geocodePrimaryKey）',
  SYSTEM_MAP_FALLBACK_KEY: '备用服务（geocodeFallbackKey）',

  DEVICE_CONNECT_ISSUE: '设备连接异常！',
  COPY_SUCCESS: '复制成功',

  MENU_DEVICE_INFO: '设备信息',
  MENU_APPS: '应用',
  MENU_USER_APPS: '用户应用',
  MENU_SYSTEM_APPS: '系统应用',
  MENU_FILES: '文件',
  MENU_USER_FILES: '用户文件',
  MENU_SYSTEM_FILES: '系统文件',
  MENU_CRASH_LOG: '崩溃日志',
  MENU_SCREENSHOT: '截图',
  MENU_PROCESS: '进程',
  MENU_CONSOLE_LOG: '控制台日志',
  MENU_MONITORS: '性能',
  MENU_ALL_MONITOR: '性能监控',
  MENU_PROCESS_MONITOR: '进程监控',
  MENU_READ_MONITOR: '监控记录',
  MENU_PROFILES: '描述文件',
  MENU_BACKUP: '备份与恢复',
  MENU_DATA_ANALYSIS: '数据分析',
  MENU_BATTERY: '电池',
  MENU_APP_ENERGY: '应用能耗',
  MENU_CPU_PROCESS: 'CPU 与进程',
  MENU_DISPLAY_AV: '显示与音视频',
  MENU_WIRELESS: '无线',
  MENU_SYSTEM_NOTIFY: '通知',
  MENU_LOCATION_SENSOR: '定位与传感器',
  MENU_CLOUD_SYNC: '云同步',
  MENU_APP_DETAIL: '应用详情',
};
