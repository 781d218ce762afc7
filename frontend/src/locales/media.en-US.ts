// The photos and voice-memo panes of the content viewer, English.
export default {
  DATA_PHOTOS_COUNT: '{photos} photos, {videos} videos',
  DATA_PHOTOS_SELECT_ALL: 'Select all',
  DATA_PHOTOS_SELECT_NONE: 'Select none',
  DATA_PHOTOS_SELECTED: '{count} selected',
  DATA_PHOTOS_EXPORT_BATCH_TIP: 'More than 1 GB is selected. Exporting in smaller batches is faster and safer.',
  DATA_VOICE_MEMO_LOAD_FAILED: 'This recording could not be loaded.',
  DATA_VOICE_MEMO_FILE: 'File',
  DATA_VOICE_MEMO_FOLDER: 'Folder',
};
