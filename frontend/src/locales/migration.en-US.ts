// The migration list of a partial backup, English.
export default {
  MIGRATION_TITLE: 'Move the data to a phone another way',
  MIGRATION_EMPTY: 'This backup holds none of the data kinds that can be exported for migration.',
  MIGRATION_EXPORT_CONTACTS: 'Export contacts (.vcf)',
  MIGRATION_EXPORT_CALENDAR: 'Export calendar (.ics)',
  MIGRATION_EXPORT_REMINDERS: 'Export reminders (.ics)',
  MIGRATION_EXPORT_PHOTOS: 'Export photos / videos',
  MIGRATION_EXPORT_VOICEMEMOS: 'Export voice memos (.m4a)',
  MIGRATION_HINT_CONTACTS: 'Import the vCard file in the contacts app or your mail account.',
  MIGRATION_HINT_CALENDAR: 'Open the iCalendar file on the phone or add it to your calendar account.',
  MIGRATION_HINT_REMINDERS: 'Open the iCalendar file on the phone or add it to your reminders account.',
  MIGRATION_HINT_PHOTOS_WIN: 'The photos and videos are copied into a folder; copy them to the phone with your photo app.',
  MIGRATION_HINT_VOICEMEMOS: 'The recordings are copied into a folder as audio files.',
  MIGRATION_RUN: 'Export',
};
