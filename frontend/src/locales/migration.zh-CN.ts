// 部分备份的迁移列表，简体中文。
export default {
  MIGRATION_TITLE: '用其他方式把数据迁移到手机',
  MIGRATION_EMPTY: '此备份不含可导出迁移的数据类型。',
  MIGRATION_EXPORT_CONTACTS: '导出通讯录 (.vcf)',
  MIGRATION_EXPORT_CALENDAR: '导出日历 (.ics)',
  MIGRATION_EXPORT_REMINDERS: '导出提醒事项 (.ics)',
  MIGRATION_EXPORT_PHOTOS: '导出照片 / 视频',
  MIGRATION_EXPORT_VOICEMEMOS: '导出语音备忘录 (.m4a)',
  MIGRATION_HINT_CONTACTS: '在通讯录应用或邮件账户中导入该 vCard 文件。',
  MIGRATION_HINT_CALENDAR: '在手机上打开该 iCalendar 文件，或将其添加到日历账户。',
  MIGRATION_HINT_REMINDERS: '在手机上打开该 iCalendar 文件，或将其添加到提醒事项账户。',
  MIGRATION_HINT_PHOTOS_WIN: '照片和视频会复制到一个文件夹中，请用照片应用将其复制到手机。',
  MIGRATION_HINT_VOICEMEMOS: '录音会作为音频文件复制到一个文件夹中。',
  MIGRATION_RUN: '导出',
};
