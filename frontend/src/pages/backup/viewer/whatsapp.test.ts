// The WhatsApp view's texts and paging: the chat filter and search, the
// preview rules by last-message type, call and group-event lines, and
// earlier pages put before the messages shown.
import { describe, expect, it } from 'vitest';
import { i18n, t } from '../../../locales';
import { callLine, callsPayload, chatPreview, filterChats, systemLine, withEarlier } from './whatsapp';
import type { WhatsAppCall, WhatsAppChat, WhatsAppMessage } from '../../../bridge/replies';

i18n.global.locale.value = 'en-US';

const chat = (o: Partial<WhatsAppChat>): WhatsAppChat => ({
  JID: '1@s.whatsapp.net', Name: 'Anna', IsGroup: false, LastTime: 0, MessageCount: 0, LastMessage: '', LastMessageType: 0, AvatarDataURL: '', ...o,
});
const msg = (o: Partial<WhatsAppMessage>): WhatsAppMessage =>
  ({ ID: 1, FromMe: false, SenderJID: '', SenderName: '', Text: '', Time: 0, Type: 0, Kind: 'text', MediaPath: '', ThumbPath: '', MotionPath: '',
     SystemEvent: '', EventSubject: '', EventActor: '', CallIncoming: false, CallMissed: false, CallVideo: false, CallDuration: 0, ...o });

describe('WhatsApp chat list', () => {
  const chats = [chat({ Name: 'Anna' }), chat({ JID: '99@g.us', Name: 'Hiking', IsGroup: true }), chat({ JID: '4915@s.whatsapp.net', Name: 'Bob' })];
  it.each([
    ['all', '', ['Anna', 'Hiking', 'Bob']],
    ['groups', '', ['Hiking']],
    ['people', '', ['Anna', 'Bob']],
    ['all', 'HIK', ['Hiking']],
    ['people', '4915', ['Bob']],
    ['groups', 'anna', []],
  ] as const)('filter %s, search "%s"', (filter, q, names) => {
    expect(filterChats(chats, filter, q).map((c) => c.Name)).toEqual(names);
  });

  it.each([
    [6, 'Trip', 'Welcome to the group “Trip”'],
    [6, '', ''],
    [0, 'see you', 'see you'],
    [1, '', 'Photo'],
    [2, '', 'Video'],
    [3, '', 'Audio'],
    [11, '', 'Video'],
    [15, '', 'Sticker'],
    [59, '', 'Call'],
    [8, '', 'Attachment'],
    [0, '', ''],
    [10, '', ''],
    [76, '', ''],
  ])('previews type %i with text "%s"', (type, text, want) => {
    expect(chatPreview(chat({ LastMessageType: type, LastMessage: text }), t)).toBe(want);
  });
});

describe('WhatsApp message lines', () => {
  it.each([
    [{ Incoming: true, Video: false, Missed: true, Duration: 0 }, 'Incoming voice call · missed'],
    [{ Incoming: false, Video: true, Missed: false, Duration: 65 }, 'Outgoing video call · 1:05'],
    [{ Incoming: false, Video: false, Missed: false, Duration: 3725 }, 'Outgoing voice call · 1:02:05'],
    [{ Incoming: true, Video: false, Missed: false, Duration: 0 }, 'Incoming voice call'],
  ])('call %o', (c, want) => expect(callLine(c, t)).toBe(want));

  it('names group events, else shows the text', () => {
    expect(systemLine(msg({ Kind: 'system', SystemEvent: 'group_welcome', EventSubject: 'Trip' }), t)).toBe('Welcome to the group “Trip”');
    expect(systemLine(msg({ Kind: 'system', SystemEvent: 'member_joined', EventActor: 'Bob' }), t)).toBe('Bob joined the group');
    expect(systemLine(msg({ Kind: 'system', Text: 'changed the icon' }), t)).toBe('changed the icon');
  });

  it('puts an earlier page before the messages shown, once each', () => {
    const shown = [msg({ ID: 5 }), msg({ ID: 6 })];
    const page = { Messages: [msg({ ID: 3 }), msg({ ID: 4 }), msg({ ID: 5 })], NextOffset: 10, HasMore: false };
    expect(withEarlier(shown, page).map((m) => m.ID)).toEqual([3, 4, 5, 6]);
    expect(withEarlier(shown, { Messages: null, NextOffset: 0, HasMore: false }).map((m) => m.ID)).toEqual([5, 6]);
  });

  it('exports call entries without their pictures', () => {
    const c = { AggregateID: 1, JID: 'j', Name: 'n', IsGroup: false, Time: 1, Duration: 2, Missed: false, Incoming: true, Video: false, Count: 1,
                AvatarDataURL: 'data:image/png;base64,AAAA', Details: [{ ID: 1 }] } as WhatsAppCall;
    expect(JSON.parse(callsPayload([c]))).toEqual([{ ...c, AvatarDataURL: '' }]);
  });
});
