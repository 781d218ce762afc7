// The WhatsApp view's records and the texts it makes of them: the chat list's
// filter, search and preview, the lines of calls and group events, and the
// paging that puts earlier messages before those shown.
import { durationText } from '../../../ui/dates';
import type { WhatsAppCall, WhatsAppChat, WhatsAppMessage, WhatsAppMessagePage } from '../../../bridge/replies';

export type ChatFilter = 'all' | 'groups' | 'people';
type Translate = (key: string, named?: Record<string, unknown>) => string;

export const PAGE_SIZE = 1000;
export const CHAT_FORMATS = ['html', 'excel', 'csv', 'txt', 'json', 'sql'];
export const CALL_FORMATS = ['excel', 'csv', 'txt', 'json', 'sql'];

export function filterChats(chats: readonly WhatsAppChat[], filter: ChatFilter, query: string): WhatsAppChat[] {
  const q = query.trim().toLowerCase();
  return chats.filter(
    (c) =>
      (filter === 'all' || c.IsGroup === (filter === 'groups')) &&
      (!q || c.Name.toLowerCase().includes(q) || c.JID.toLowerCase().includes(q)),
  );
}

const PREVIEW_LABELS: Record<number, string> = {
  1: 'WHATSAPP_KIND_IMAGE',
  2: 'WHATSAPP_KIND_VIDEO',
  3: 'WHATSAPP_KIND_AUDIO',
  11: 'WHATSAPP_KIND_VIDEO',
  15: 'WHATSAPP_KIND_STICKER',
  59: 'WHATSAPP_KIND_CALL',
};
const NO_PREVIEW_TYPES = new Set([0, 6, 10, 76]);

// The chat list's second line: a group's new subject, the text, a label of
// the last message's type, or nothing.
export function chatPreview(c: WhatsAppChat, t: Translate): string {
  if (c.LastMessageType === 6 && c.LastMessage) return t('WHATSAPP_GROUP_WELCOME', { subject: c.LastMessage });
  if (c.LastMessage) return c.LastMessage;
  const label = PREVIEW_LABELS[c.LastMessageType];
  if (label) return t(label);
  return NO_PREVIEW_TYPES.has(c.LastMessageType) ? '' : t('WHATSAPP_KIND_ATTACHMENT');
}

// "Incoming video call · missed", "Outgoing voice call · 1:05".
export function callLine(call: { Incoming: boolean; Video: boolean; Missed: boolean; Duration: number }, t: Translate): string {
  const head = t(call.Incoming ? 'WHATSAPP_CALL_IN' : 'WHATSAPP_CALL_OUT', { kind: t(call.Video ? 'WHATSAPP_CALL_VIDEO' : 'WHATSAPP_CALL_VOICE') });
  if (call.Missed) return `${head} · ${t('WHATSAPP_CALL_MISSED')}`;
  return call.Duration > 0 ? `${head} · ${durationText(call.Duration)}` : head;
}

export const messageCallLine = (m: WhatsAppMessage, t: Translate): string =>
  callLine({ Incoming: m.CallIncoming, Video: m.CallVideo, Missed: m.CallMissed, Duration: m.CallDuration }, t);

export function systemLine(m: WhatsAppMessage, t: Translate): string {
  if (m.SystemEvent === 'group_welcome') return t('WHATSAPP_GROUP_WELCOME', { subject: m.EventSubject });
  if (m.SystemEvent === 'member_joined') return t('WHATSAPP_MEMBER_JOINED', { name: m.EventActor });
  return m.Text;
}

// The kinds drawn as themselves; any other kind shows as an attachment.
export const DRAWN_KINDS = new Set(['text', 'image', 'sticker', 'live', 'video', 'audio', 'call', 'system']);

// A page goes before the messages shown (pages are oldest first and go back
// in time as the offset grows); a message shown already is not repeated.
export function withEarlier(shown: readonly WhatsAppMessage[], page: WhatsAppMessagePage): WhatsAppMessage[] {
  const have = new Set(shown.map((m) => m.ID));
  return [...(page.Messages ?? []).filter((m) => !have.has(m.ID)), ...shown];
}

// The call entries for their export: as read, without their pictures.
export const callsPayload = (calls: readonly WhatsAppCall[]): string => JSON.stringify(calls.map((c) => ({ ...c, AvatarDataURL: '' })));
