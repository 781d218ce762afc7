// The migration list of a partial record: the one-click exports of the data
// kinds the record holds, each with its app's icon, label and hint; one
// export at a time; the message for its answer.
import { exportNotice, type ExportAnswer, type ExportNotice } from './viewer/exportRows';

export interface MigrationEntry {
  key: string;
  icon: string; // the app's bundle identifier
  label: string;
  hint: string;
}

export const MIGRATION_ENTRIES: readonly MigrationEntry[] = [
  { key: 'contacts', icon: 'com.apple.MobileAddressBook', label: 'MIGRATION_EXPORT_CONTACTS', hint: 'MIGRATION_HINT_CONTACTS' },
  { key: 'calendar', icon: 'com.apple.mobilecal', label: 'MIGRATION_EXPORT_CALENDAR', hint: 'MIGRATION_HINT_CALENDAR' },
  { key: 'reminders', icon: 'com.apple.reminders', label: 'MIGRATION_EXPORT_REMINDERS', hint: 'MIGRATION_HINT_REMINDERS' },
  { key: 'photos', icon: 'com.apple.mobileslideshow', label: 'MIGRATION_EXPORT_PHOTOS', hint: 'MIGRATION_HINT_PHOTOS_WIN' },
  { key: 'voicememos', icon: 'com.apple.VoiceMemos', label: 'MIGRATION_EXPORT_VOICEMEMOS', hint: 'MIGRATION_HINT_VOICEMEMOS' },
];

// The entries whose key the record's categories list, in the list's order.
export function migrationEntries(categories: readonly string[] | null | undefined): MigrationEntry[] {
  const have = new Set(categories ?? []);
  return MIGRATION_ENTRIES.filter((e) => have.has(e.key));
}

// One migration at a time: a start while one runs is refused.
export class MigrationRunner {
  private current = '';

  constructor(private readonly migrate: (unbackPath: string, key: string) => Promise<ExportAnswer>) {}

  get running(): string {
    return this.current;
  }

  // The notice to show, or null when nothing was called.
  async run(unbackPath: string, key: string): Promise<ExportNotice | null> {
    if (this.current) return null;
    this.current = key;
    try {
      return exportNotice(key, await this.migrate(unbackPath, key));
    } finally {
      this.current = '';
    }
  }
}
