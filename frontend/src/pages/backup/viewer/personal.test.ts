import { unixDateTime } from '../../../ui/dates';
import { describe, expect, it } from 'vitest';
import {
  AvatarCache,
  avatarKey,
  calendarLabel,
  contactDetailLines,
  contactHeadline,
  contactSubtitle,
  displayName,
  eventTimes,
  filterCalendar,
  isOverdue,
  reminderPriority,
  searchContacts,
  searchReminders,
  type CalendarEvent,
  type Contact,
  type Reminder,
} from './personal';

const ev = (ID: number, Title: string, IsUser: boolean, Notes = ''): CalendarEvent => ({ ID, Title, Start: 0, End: 0, Notes, IsUser });

describe('calendar pane', () => {
  const events = [ev(1, 'Dentist', true), ev(2, 'Holiday', false, 'Public DENTIST day'), ev(3, 'Lunch', false)];
  it('labels local and system events and filters by that label and the search', () => {
    expect(calendarLabel(events[0])).toBe('DATA_CALENDAR_LOCAL');
    expect(calendarLabel(events[1])).toBe('DATA_CALENDAR_SYSTEM');
    const ids = (f: Parameters<typeof filterCalendar>[1], s: string) => filterCalendar(events, f, s).map((e) => e.ID);
    expect(ids('all', '')).toEqual([1, 2, 3]);
    expect(ids('local', '')).toEqual([1]);
    expect(ids('system', '')).toEqual([2, 3]);
    expect(ids('all', '  dentist ')).toEqual([1, 2]); // titles and notes, any case
    expect(ids('system', 'dentist')).toEqual([2]);
  });
});

describe('calendar times', () => {
  it('shows an all-day event as its first and last date in every zone, a timed one in local time', () => {
    const day = (Start: number, End: number, AllDay = true): CalendarEvent => ({ ...ev(1, 't', true), Start, End, AllDay });
    // 2024-12-31 00:00 UTC, which is the evening of the 30th west of UTC.
    const dec31 = 1735603200;
    expect(eventTimes(day(dec31, dec31 + 86400))).toEqual({ start: '2024-12-31', end: '2024-12-31' });
    expect(eventTimes(day(dec31, dec31 + 3 * 86400 - 1))).toEqual({ start: '2024-12-31', end: '2025-01-02' });
    expect(eventTimes(day(dec31, dec31))).toEqual({ start: '2024-12-31', end: '2024-12-31' });
    expect(eventTimes(day(dec31, 0))).toEqual({ start: '2024-12-31', end: '' });
    expect(eventTimes(day(dec31, dec31 + 3600, false))).toEqual({
      start: unixDateTime(dec31, 'minutes'),
      end: unixDateTime(dec31 + 3600, 'minutes'),
    });
  });
});

describe('reminders pane', () => {
  it('shows a priority only when it is set, in the export bands', () => {
    const cases: [number, string | null][] = [
      [0, null],
      [1, 'DATA_REMINDER_PRIORITY_HIGH'],
      [-3, 'DATA_REMINDER_PRIORITY_HIGH'],
      [2, 'DATA_REMINDER_PRIORITY_MEDIUM'],
      [5, 'DATA_REMINDER_PRIORITY_MEDIUM'],
      [6, 'DATA_REMINDER_PRIORITY_LOW'],
      [9, 'DATA_REMINDER_PRIORITY_LOW'],
    ];
    for (const [p, want] of cases) expect(reminderPriority(p)).toBe(want);
  });

  it('marks only open reminders whose due time has passed', () => {
    const r = (Completed: boolean, Due: number): Reminder => ({ ID: 1, Title: 't', Completed, Priority: 0, Due });
    expect(isOverdue(r(false, 99), 100)).toBe(true);
    expect(isOverdue(r(false, 100), 100)).toBe(false);
    expect(isOverdue(r(true, 99), 100)).toBe(false);
    expect(isOverdue(r(false, 0), 100)).toBe(false);
  });

  it('searches titles, notes and list names', () => {
    const list: Reminder[] = [
      { ID: 1, Title: 'Milk', Completed: false, Priority: 0, Due: 0, List: 'Shopping' },
      { ID: 2, Title: 'Call', Notes: 'about milk', Completed: false, Priority: 0, Due: 0 },
      { ID: 3, Title: 'Run', Completed: false, Priority: 0, Due: 0, List: 'Sport' },
    ];
    expect(searchReminders(list, 'MILK').map((r) => r.ID)).toEqual([1, 2]);
    expect(searchReminders(list, 'shop').map((r) => r.ID)).toEqual([1]);
    expect(searchReminders(list, ' ').map((r) => r.ID)).toEqual([1, 2, 3]);
  });
});

describe('contacts pane', () => {
  const li: Contact = {
    ID: 17,
    LastName: 'Li',
    FirstName: 'Lei',
    HasAvatar: true,
    Nickname: 'LL',
    Department: 'R&D',
    Phones: [{ Label: 'Mobile', Value: '+86 1' }, { Label: '', Value: '2' }],
    Emails: [{ Label: '', Value: 'li@x.test' }],
    Organization: 'Org',
  };
  const anna: Contact = { ID: 3, FirstName: 'Anna', HasAvatar: false, AvatarID: 5, Phone: '555' };
  const nobody: Contact = { ID: 4, HasAvatar: false };

  it('names family name first, else nothing, with the line below', () => {
    expect(displayName(li)).toBe('Li Lei');
    expect(displayName(anna)).toBe('Anna');
    expect(displayName(nobody)).toBe('');
    expect(contactSubtitle(li)).toBe('Org');
    expect(contactSubtitle(anna)).toBe('555');
    expect(contactSubtitle(nobody)).toBe('—');
    expect(avatarKey(li)).toBe(17);
    expect(avatarKey(anna)).toBe(5);
  });

  it('searches names, company, phone, phones and e-mails', () => {
    const all = [li, anna, nobody];
    const ids = (s: string) => searchContacts(all, s).map((c) => c.ID);
    expect(ids('li lei')).toEqual([17]);
    expect(ids('ORG')).toEqual([17]);
    expect(ids('555')).toEqual([3]);
    expect(ids('+86')).toEqual([17]);
    expect(ids('x.test')).toEqual([17]);
    expect(ids('')).toEqual([17, 3, 4]);
  });

  it('lists the detail lines with generic captions for unlabelled entries', () => {
    expect(contactHeadline(li)).toBe('LL · R&D');
    expect(contactDetailLines(li)).toEqual([
      { label: 'Mobile', generic: false, value: '+86 1' },
      { label: 'DATA_CONTACT_PHONE', generic: true, value: '2' },
      { label: 'DATA_CONTACT_EMAIL', generic: true, value: 'li@x.test' },
      { label: 'DATA_CONTACT_COMPANY', generic: true, value: 'Org' },
    ]);
  });

  it('asks once per key, joins a running load and keeps empty and failed answers', async () => {
    const calls: number[] = [];
    let release: (v: { Status: number; Data: unknown }) => void = () => undefined;
    const cache = new AvatarCache((key) => {
      calls.push(key);
      if (key === 1) return new Promise((r) => (release = r));
      if (key === 2) return Promise.reject(new Error('bridge down'));
      return Promise.resolve({ Status: 0, Data: '' });
    });
    const a = cache.get(1);
    const b = cache.get(1);
    release({ Status: 0, Data: 'data:image/png;base64,AA==' });
    expect(await a).toBe('data:image/png;base64,AA==');
    expect(await b).toBe('data:image/png;base64,AA==');
    expect(await cache.get(2)).toBe('');
    expect(await cache.get(2)).toBe('');
    expect(await cache.get(3)).toBe('');
    expect(await cache.get(3)).toBe('');
    expect(calls).toEqual([1, 2, 3]);
  });
});
