import { describe, expect, it } from 'vitest';
import {
  MESSAGE_PAGE,
  conversationPreview,
  groupConversations,
  paperclipLabel,
  pluginLine,
  searchConversations,
  senderLine,
  showsText,
  visibleAttachments,
  visibleMessages,
  wantsContent,
  type SmsAttachment,
  type SmsMessage,
} from './messages';

const msg = (ID: number, Peer: string, Date: number, more: Partial<SmsMessage> = {}): SmsMessage => ({
  ID, Text: `m${ID}`, Peer, Sender: '', Receiver: '', IsFromMe: false, Service: 'iMessage', Date, PluginApp: '', RichTitle: '', ...more,
});
const att = (ID: number, Kind: string, more: Partial<SmsAttachment> = {}): SmsAttachment => ({
  ID, Filename: `f${ID}`, MimeType: '', IsImage: Kind === 'image', Kind, CardAsset: false, ...more,
});
const t = (k: string) => `<${k}>`;

describe('conversations', () => {
  it('group by exact Peer, sort messages up and conversations down by their last date', () => {
    const list = groupConversations([msg(1, 'a', 30), msg(2, 'B', 10), msg(3, 'a', 5), msg(4, 'b', 40), msg(5, '', 20), msg(6, 'a', 30)]);
    expect(list.map((c) => c.peer)).toEqual(['b', 'a', '', 'B']);
    expect(list[1].messages.map((m) => m.ID)).toEqual([3, 1, 6]); // equal dates keep their order
    expect(list[1].last).toBe(30);
  });
  it('name the member of a group on each received message, not the other party of a one-to-one thread', () => {
    const [group] = groupConversations([
      msg(1, 'Family', 1, { Sender: '+1 555 0101' }),
      msg(2, 'Family', 2, { Sender: 'me@example.com', IsFromMe: true }),
      msg(3, 'Family', 3, { Sender: 'Family' }),
      msg(4, 'Family', 4),
    ]);
    expect(group.messages.map((m) => senderLine(group, m))).toEqual(['+1 555 0101', '', '', '']);
    const [single] = groupConversations([msg(5, '+1 555 0101', 1, { Sender: '+1 555 0101' })]);
    expect(senderLine(single, single.messages[0])).toBe('');
  });
  it('search the lower-cased keyword in Peer and Text', () => {
    const list = groupConversations([msg(1, '+1 555', 1, { Text: 'Dinner AT eight' }), msg(2, 'Bob', 2, { Text: 'x' })]);
    expect(searchConversations(list, ' at ').map((c) => c.peer)).toEqual(['+1 555']);
    expect(searchConversations(list, 'BOB').map((c) => c.peer)).toEqual(['Bob']);
    expect(searchConversations(list, '')).toHaveLength(2);
  });
  it('show the newest page, then a page more', () => {
    const rows = Array.from({ length: 2500 }, (_, i) => msg(i + 1, 'p', i + 1));
    const [c] = groupConversations(rows);
    const first = visibleMessages(c, MESSAGE_PAGE);
    expect(first).toHaveLength(1000);
    expect(first[0].ID).toBe(1501);
    expect(first[999].ID).toBe(2500);
    expect(visibleMessages(c, 2 * MESSAGE_PAGE)[0].ID).toBe(501);
    expect(visibleMessages(c, 3 * MESSAGE_PAGE)).toHaveLength(2500);
  });
});

describe('bubbles', () => {
  it('hide card assets, show text only without a card, fetch only pictures and sounds', () => {
    const m = msg(1, 'p', 1, {
      Attachments: [att(1, 'image', { CardAsset: true }), att(2, 'video'), att(3, 'audio')],
      RichLink: { Title: 'T', Subtitle: '', Service: '', URL: 'u', IconID: 1 },
    });
    expect(visibleAttachments(m).map((a) => a.ID)).toEqual([2, 3]);
    expect(showsText(m)).toBe(false);
    expect(showsText(msg(2, 'p', 1))).toBe(true);
    expect([att(1, 'image'), att(2, 'video'), att(3, 'audio'), att(4, 'sticker')].map(wantsContent)).toEqual([true, false, true, false]);
  });
  it('label the app only when nothing else shows', () => {
    const base = { Text: '', PluginApp: 'Music' };
    expect(pluginLine(msg(1, 'p', 1, base))).toBe('[Music]');
    expect(pluginLine(msg(1, 'p', 1, { ...base, RichTitle: 'r' }))).toBe('');
    expect(pluginLine(msg(1, 'p', 1, { ...base, Attachments: [att(1, 'image', { CardAsset: true })] }))).toBe('[Music]');
    expect(pluginLine(msg(1, 'p', 1, { ...base, Attachments: [att(1, 'image')] }))).toBe('');
    expect(pluginLine(msg(1, 'p', 1, { Text: '', PluginApp: '' }))).toBe('');
  });
  it('preview the card title, rich title, text, an attachment, then the app', () => {
    const card = { Title: 'Card', Subtitle: '', Service: '', URL: '', IconID: 0 };
    const preview = (m: Partial<SmsMessage>) => conversationPreview(groupConversations([msg(1, 'p', 1, m)])[0], t);
    expect(preview({ RichLink: card, RichTitle: 'R' })).toBe('Card');
    expect(preview({ RichTitle: 'R' })).toBe('R');
    expect(preview({})).toBe('m1');
    expect(preview({ Text: '', Attachments: [att(1, 'video')] })).toBe('[<DATA_SMS_KIND_VIDEO>]');
    expect(preview({ Text: '', PluginApp: 'Find My' })).toBe('[Find My]');
    expect(paperclipLabel(att(1, ''), t)).toBe('f1');
    expect(paperclipLabel(att(1, '', { Filename: '' }), t)).toBe('<DATA_SMS_ATTACHMENT>');
  });
});
