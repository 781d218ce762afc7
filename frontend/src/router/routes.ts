// The pages and their menu entries.
import type { RouteRecordRaw } from 'vue-router';

export interface MenuEntry {
  title: string; // catalogue key
  path?: string;
  icon?: string;
  children?: MenuEntry[];
}

const appList = () => import('../pages/apps/AppList.vue');
const profileAdmin = () => import('../pages/profiles/ProfileAdmin.vue');

export const pages: RouteRecordRaw[] = [
  { path: '/device/backup-restore/viewer', component: () => import('../pages/backup/viewer/ContentViewerPage.vue'), meta: { title: 'VIEWER_TITLE', withoutDevice: true } },
  { path: '/device/devices', component: () => import('../pages/devices/DevicesPage.vue'), meta: { title: 'MENU_DEVICE_INFO', withoutDevice: true } },
  {
    path: '/device/app-admin/user-app',
    component: appList,
    props: { kind: 'user' },
    meta: { title: 'MENU_USER_APPS' },
  },
  {
    path: '/device/app-admin/system-app',
    component: appList,
    props: { kind: 'system' },
    meta: { title: 'MENU_SYSTEM_APPS' },
  },
  { path: '/device/file-admins/user-file', component: () => import('../pages/tools/UserFiles.vue'), meta: { title: 'MENU_USER_FILES' } },
  { path: '/device/file-admins/system-file', component: () => import('../pages/tools/SystemFiles.vue'), meta: { title: 'MENU_SYSTEM_FILES' } },
  { path: '/device/crash-log', component: () => import('../pages/tools/CrashLog.vue'), meta: { title: 'MENU_CRASH_LOG' } },
  { path: '/device/screenshot', component: () => import('../pages/tools/Screenshots.vue'), meta: { title: 'MENU_SCREENSHOT' } },
  { path: '/device/process', component: () => import('../pages/process/ProcessPage.vue'), meta: { title: 'MENU_PROCESS' } },
  { path: '/device/console-log', component: () => import('../pages/console/ConsoleLogPage.vue'), meta: { title: 'MENU_CONSOLE_LOG' } },
  { path: '/device/system-monitors/all-monitor', component: () => import('../pages/monitor/MonitorPage.vue'), meta: { title: 'MENU_ALL_MONITOR' } },
  {
    path: '/device/system-monitors/process-monitor',
    component: () => import('../pages/monitor/ProcessMonitorPage.vue'),
    meta: { title: 'MENU_PROCESS_MONITOR' },
  },
  {
    path: '/device/system-monitors/read-monitor',
    component: () => import('../pages/monitor/ReadMonitorPage.vue'),
    meta: { title: 'MENU_READ_MONITOR' },
  },
  { path: '/device/profile-admin', component: profileAdmin, meta: { title: 'MENU_PROFILES' } },
  { path: '/device/backup-restore', component: () => import('../pages/backup/BackupPage.vue'), meta: { title: 'MENU_BACKUP' } },
  { path: '/device/data-analysis', redirect: '/device/data-analysis/battery' },
  { path: '/device/data-analysis/battery', component: () => import('../pages/analysis/BatteryPage.vue'), meta: { title: 'DA_BATTERY' } },
  { path: '/device/data-analysis/app-energy', component: () => import('../pages/analysis/AppEnergyPage.vue'), meta: { title: 'DA_APP_ENERGY' } },
  { path: '/device/data-analysis/cpu-process', component: () => import('../pages/analysis/CpuProcessPage.vue'), meta: { title: 'DA_CPU_PROCESS' } },
  { path: '/device/data-analysis/display-av', component: () => import('../pages/analysis/DisplayPage.vue'), meta: { title: 'DA_DISPLAY_AV' } },
  { path: '/device/data-analysis/wireless', component: () => import('../pages/analysis/WirelessPage.vue'), meta: { title: 'DA_WIRELESS' } },
  { path: '/device/data-analysis/system-notify', component: () => import('../pages/analysis/SleepWakePage.vue'), meta: { title: 'DA_SYSTEM_NOTIFY' } },
  { path: '/device/data-analysis/location-sensor', component: () => import('../pages/analysis/LocationPage.vue'), meta: { title: 'DA_LOCATION' } },
  { path: '/device/data-analysis/cloud-sync', component: () => import('../pages/analysis/PushPage.vue'), meta: { title: 'DA_CLOUD_SYNC' } },
  { path: '/device/data-analysis/app-detail', component: () => import('../pages/analysis/AppDetailPage.vue'), meta: { title: 'DA_APP_DETAIL' } },
];

export const menu: MenuEntry[] = [
  { title: 'MENU_DEVICE_INFO', path: '/device/devices', icon: 'Iphone' },
  {
    title: 'MENU_APPS',
    icon: 'Grid',
    children: [
      { title: 'MENU_USER_APPS', path: '/device/app-admin/user-app' },
      { title: 'MENU_SYSTEM_APPS', path: '/device/app-admin/system-app' },
    ],
  },
  {
    title: 'MENU_FILES',
    icon: 'Folder',
    children: [
      { title: 'MENU_USER_FILES', path: '/device/file-admins/user-file' },
      { title: 'MENU_SYSTEM_FILES', path: '/device/file-admins/system-file' },
    ],
  },
  { title: 'MENU_CRASH_LOG', path: '/device/crash-log', icon: 'Warning' },
  { title: 'MENU_SCREENSHOT', path: '/device/screenshot', icon: 'Camera' },
  { title: 'MENU_PROCESS', path: '/device/process', icon: 'Cpu' },
  { title: 'MENU_CONSOLE_LOG', path: '/device/console-log', icon: 'Document' },
  {
    title: 'MENU_MONITORS',
    icon: 'DataLine',
    children: [
      { title: 'MENU_ALL_MONITOR', path: '/device/system-monitors/all-monitor' },
      { title: 'MENU_PROCESS_MONITOR', path: '/device/system-monitors/process-monitor' },
      { title: 'MENU_READ_MONITOR', path: '/device/system-monitors/read-monitor' },
    ],
  },
  { title: 'MENU_PROFILES', path: '/device/profile-admin', icon: 'Files' },
  { title: 'MENU_BACKUP', path: '/device/backup-restore', icon: 'Box' },
  {
    title: 'MENU_DATA_ANALYSIS',
    icon: 'PieChart',
    children: [
      { title: 'MENU_BATTERY', path: '/device/data-analysis/battery' },
      { title: 'MENU_APP_ENERGY', path: '/device/data-analysis/app-energy' },
      { title: 'MENU_CPU_PROCESS', path: '/device/data-analysis/cpu-process' },
      { title: 'MENU_DISPLAY_AV', path: '/device/data-analysis/display-av' },
      { title: 'MENU_WIRELESS', path: '/device/data-analysis/wireless' },
      { title: 'MENU_SYSTEM_NOTIFY', path: '/device/data-analysis/system-notify' },
      { title: 'MENU_LOCATION_SENSOR', path: '/device/data-analysis/location-sensor' },
      { title: 'MENU_CLOUD_SYNC', path: '/device/data-analysis/cloud-sync' },
      { title: 'MENU_APP_DETAIL', path: '/device/data-analysis/app-detail' },
    ],
  },
];
