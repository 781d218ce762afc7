// What the calendar, reminders and contacts panes of the content viewer show
// of the records the readers return: labels, filters, searches and the
// contact pictures, each picture asked for once per key.
import { unixDateTime } from '../../../ui/dates';

export interface CalendarEvent {
  ID: number;
  Title: string;
  Start: number;
  End: number;
  Notes: string;
  IsUser: boolean;
  AllDay?: boolean; // Start and End are the UTC midnights of its dates
}

export type CalendarFilter = 'all' | 'local' | 'system';

export const calendarLabel = (e: CalendarEvent): string => (e.IsUser ? 'DATA_CALENDAR_LOCAL' : 'DATA_CALENDAR_SYSTEM');

const needle = (search: string): string => search.trim().toLowerCase();
const has = (text: string | undefined, n: string): boolean => (text ?? '').toLowerCase().includes(n);

export function filterCalendar(events: readonly CalendarEvent[], filter: CalendarFilter, search: string): CalendarEvent[] {
  const n = needle(search);
  return events.filter(
    (e) =>
      (filter === 'all' || (filter === 'local') === e.IsUser) && (n === '' || has(e.Title, n) || has(e.Notes, n)),
  );
}

export interface Reminder {
  ID: number;
  Title: string;
  Notes?: string;
  List?: string;
  Completed: boolean;
  Priority: number;
  Flagged?: boolean;
  Due: number;
  Created?: number;
  CompletedAt?: number;
}

export const reminderStatus = (r: Reminder): string => (r.Completed ? 'DATA_REMINDER_DONE' : 'DATA_REMINDER_OPEN');

// The same bands as the exports: 1 and below high, 2 to 5 medium, 6 and up low; none for 0.
export function reminderPriority(priority: number): string | null {
  if (priority === 0) return null;
  if (priority <= 1) return 'DATA_REMINDER_PRIORITY_HIGH';
  if (priority <= 5) return 'DATA_REMINDER_PRIORITY_MEDIUM';
  return 'DATA_REMINDER_PRIORITY_LOW';
}

// An open reminder whose due time (Unix seconds) has passed.
export const isOverdue = (r: Reminder, nowSeconds: number): boolean => !r.Completed && r.Due > 0 && r.Due < nowSeconds;

export function searchReminders(reminders: readonly Reminder[], search: string): Reminder[] {
  const n = needle(search);
  if (n === '') return [...reminders];
  return reminders.filter((r) => has(r.Title, n) || has(r.Notes, n) || has(r.List, n));
}

export interface ContactField {
  Label: string;
  Value: string;
}

export interface Contact {
  ID: number;
  FirstName?: string;
  LastName?: string;
  Organization?: string;
  Phone?: string;
  Nickname?: string;
  JobTitle?: string;
  Department?: string;
  Note?: string;
  Phones?: ContactField[];
  Emails?: ContactField[];
  URLs?: ContactField[];
  Addresses?: ContactField[];
  HasAvatar: boolean;
  AvatarID?: number;
}

// "" when the card has no name: the pane shows DATA_SMS_UNKNOWN then.
export const displayName = (c: Contact): string => [c.LastName, c.FirstName].filter((s) => s).join(' ');
export const contactSubtitle = (c: Contact): string => c.Organization || c.Phone || '—';
export const avatarKey = (c: Contact): number => (c.AvatarID ? c.AvatarID : c.ID);

export function initials(name: string): string {
  const chars = [...name.trim()];
  if (chars.length === 0) return '?';
  return chars[0].toUpperCase();
}

export function searchContacts(contacts: readonly Contact[], search: string): Contact[] {
  const n = needle(search);
  if (n === '') return [...contacts];
  return contacts.filter(
    (c) =>
      has(displayName(c), n) ||
      has(c.Organization, n) ||
      has(c.Phone, n) ||
      (c.Phones ?? []).some((f) => has(f.Value, n)) ||
      (c.Emails ?? []).some((f) => has(f.Value, n)),
  );
}

export interface DetailLine {
  label: string; // the field's own label, or a catalogue key when `generic`
  generic: boolean;
  value: string;
}

// The detail card's lines: phones, e-mails, URLs, addresses, then company and note.
export function contactDetailLines(c: Contact): DetailLine[] {
  const lines: DetailLine[] = [];
  const kinds: [ContactField[] | undefined, string][] = [
    [c.Phones, 'DATA_CONTACT_PHONE'],
    [c.Emails, 'DATA_CONTACT_EMAIL'],
    [c.URLs, 'DATA_CONTACT_URL'],
    [c.Addresses, 'DATA_CONTACT_ADDRESS'],
  ];
  for (const [fields, caption] of kinds)
    for (const f of fields ?? [])
      lines.push(f.Label ? { label: f.Label, generic: false, value: f.Value } : { label: caption, generic: true, value: f.Value });
  if (c.Organization) lines.push({ label: 'DATA_CONTACT_COMPANY', generic: true, value: c.Organization });
  if (c.Note) lines.push({ label: 'DATA_CONTACT_NOTE', generic: true, value: c.Note });
  return lines;
}

export const contactHeadline = (c: Contact): string => [c.Nickname, c.JobTitle, c.Department].filter((s) => s).join(' · ');

type AvatarLoader<K> = (key: K) => Promise<{ Status: number; Data: unknown }>;

// The pictures of one viewer: one call per key for as long as the viewer
// lives; an empty or failed answer is kept too; a second request for a key
// still loading waits for the first.
export class AvatarCache<K = number> {
  private readonly answers = new Map<K, Promise<string>>();

  constructor(private readonly load: AvatarLoader<K>) {}

  get(key: K): Promise<string> {
    let answer = this.answers.get(key);
    if (!answer) {
      answer = this.load(key).then(
        (res) => (res.Status === 0 && typeof res.Data === 'string' ? res.Data : ''),
        () => '',
      );
      this.answers.set(key, answer);
    }
    return answer;
  }
}

// "YYYY-MM-DD" of the UTC day; '' for 0 and below.
const utcDay = (seconds: number): string => (seconds > 0 ? new Date(seconds * 1000).toISOString().slice(0, 10) : '');

// What an event's start and end columns show: an all-day event its first
// and last date (the same wherever it is read; its stored end is the
// midnight after the last day, or a moment before it), any other event
// local times.
export function eventTimes(e: CalendarEvent): { start: string; end: string } {
  if (!e.AllDay) return { start: unixDateTime(e.Start, 'minutes'), end: unixDateTime(e.End, 'minutes') };
  return { start: utcDay(e.Start), end: e.End > 0 ? utcDay(e.End <= e.Start ? e.Start : e.End - 1) : '' };
}
