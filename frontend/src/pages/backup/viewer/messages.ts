// The messages tab: the reader's records grouped into conversations by Peer
// (a group chat is one conversation, each message naming its sender), the
// newest messages of a conversation first shown, and what a bubble shows
// (text or preview card, rich title, visible attachments, the app label).

export interface SmsAttachment {
  ID: number;
  Filename: string;
  MimeType: string;
  IsImage: boolean;
  Kind: string;
  CardAsset: boolean;
  SourceApp?: string;
}

export interface RichLink {
  Title: string;
  Subtitle: string;
  Service: string;
  URL: string;
  IconID: number;
}

export interface SmsMessage {
  ID: number;
  Text: string;
  Peer: string;
  Sender: string;
  Receiver: string;
  IsFromMe: boolean;
  Service: string;
  Date: number;
  Attachments?: SmsAttachment[];
  PluginApp: string;
  RichTitle: string;
  RichLink?: RichLink;
}

export interface Conversation {
  peer: string;
  messages: SmsMessage[]; // oldest first
  last: number;
}

// A conversation shows this many of its newest messages, and this many more each time.
export const MESSAGE_PAGE = 1000;

export function groupConversations(rows: readonly SmsMessage[]): Conversation[] {
  const byPeer = new Map<string, Conversation>();
  for (const m of rows) {
    let c = byPeer.get(m.Peer);
    if (!c) {
      c = { peer: m.Peer, messages: [], last: 0 };
      byPeer.set(m.Peer, c);
    }
    c.messages.push(m);
  }
  const list = [...byPeer.values()];
  for (const c of list) {
    c.messages.sort((a, b) => a.Date - b.Date);
    c.last = c.messages[c.messages.length - 1].Date;
  }
  return list.sort((a, b) => b.last - a.last);
}

export function searchConversations(list: readonly Conversation[], keyword: string): Conversation[] {
  const k = keyword.trim().toLowerCase();
  if (!k) return [...list];
  return list.filter((c) => c.peer.toLowerCase().includes(k) || c.messages.some((m) => m.Text.toLowerCase().includes(k)));
}

// The newest `shown` messages, oldest first.
export function visibleMessages(c: Conversation, shown: number): SmsMessage[] {
  return c.messages.slice(Math.max(0, c.messages.length - shown));
}

// Who wrote a received message, shown where the thread is a group's (the
// conversation names someone else); '' otherwise.
export const senderLine = (c: Conversation, m: SmsMessage): string =>
  !m.IsFromMe && m.Sender !== '' && m.Sender !== c.peer ? m.Sender : '';

export const visibleAttachments = (m: SmsMessage): SmsAttachment[] => (m.Attachments ?? []).filter((a) => !a.CardAsset);
export const showsText = (m: SmsMessage): boolean => !m.RichLink && m.Text !== '';
// The viewer fetches content for pictures and sounds only.
export const wantsContent = (a: SmsAttachment): boolean => a.IsImage || a.Kind === 'audio';

// "[App]" for a message with nothing else to show.
export function pluginLine(m: SmsMessage): string {
  if (!m.PluginApp || m.Text || m.RichTitle || m.RichLink || visibleAttachments(m).length > 0) return '';
  return `[${m.PluginApp}]`;
}

const KIND_KEYS: Record<string, string> = {
  image: 'DATA_SMS_KIND_IMAGE',
  video: 'DATA_SMS_KIND_VIDEO',
  audio: 'DATA_SMS_KIND_AUDIO',
  sticker: 'DATA_SMS_KIND_STICKER',
  other: 'DATA_SMS_KIND_OTHER',
};

// What an attachment without content shows: its kind, else its name, else a generic label.
export function paperclipLabel(a: SmsAttachment, t: (key: string) => string): string {
  const key = KIND_KEYS[a.Kind];
  if (key) return `[${t(key)}]`;
  return a.Filename || t('DATA_SMS_ATTACHMENT');
}

// The list line of a conversation, from its newest message.
export function conversationPreview(c: Conversation, t: (key: string) => string): string {
  const m = c.messages[c.messages.length - 1];
  if (!m) return '';
  const text = m.RichLink?.Title || m.RichTitle || m.Text;
  if (text) return text;
  const shown = visibleAttachments(m);
  if (shown.length > 0) return paperclipLabel(shown[0], t);
  return m.PluginApp ? `[${m.PluginApp}]` : '';
}

