// The photos and voice-memo panes of the content viewer, Simplified Chinese.
export default {
  DATA_PHOTOS_COUNT: '{photos} 张照片，{videos} 个视频',
  DATA_PHOTOS_SELECT_ALL: '全选',
  DATA_PHOTOS_SELECT_NONE: '取消全选',
  DATA_PHOTOS_SELECTED: '已选 {count} 项',
  DATA_PHOTOS_EXPORT_BATCH_TIP: '所选内容超过 1 GB，建议分批导出，更快也更稳妥。',
  DATA_VOICE_MEMO_LOAD_FAILED: '无法加载此录音。',
  DATA_VOICE_MEMO_FILE: '文件',
  DATA_VOICE_MEMO_FOLDER: '文件夹',
};
