// What the WeChat view shows of the reader's records: account labels,
// searches, the pages of a chat (older pages go in front) and which part of
// a message stands in for its text.

import type { WeChatAccount, WeChatContact, WeChatConversation, WeChatMessage } from '../../../bridge/replies';

// The reader's page size; a shorter page is the chat's first one.
export const MESSAGE_PAGE = 200;

export const CHAT_EXPORT_FORMATS = ['html', 'excel', 'csv', 'txt', 'json', 'sql'] as const;
export const FRIEND_EXPORT_FORMATS = ['excel', 'csv', 'txt', 'json', 'sql'] as const;

// Both exports go through the export call, whose last step moves a document
// into the folder its media were copied to: its kinds and payloads.
export const CHAT_EXPORT_KIND = 'wechat-messages';
export const FRIENDS_EXPORT_KIND = 'wechat-contacts';
export const chatExportPayload = (account: string, username: string): string =>
  JSON.stringify({ Account: account, UserName: username });
// No user name: every friend.
export const friendsExportPayload = (account: string, usernames: readonly string[]): string =>
  JSON.stringify({ Account: account, UserNames: usernames });

// The reader names accounts only when there are two or more; a lone one shows its ID.
export const accountLabel = (a: WeChatAccount): string => a.Name || a.ID;

const needle = (search: string): string => search.trim().toLowerCase();
const hasAny = (n: string, texts: readonly string[]): boolean => texts.some((s) => (s ?? '').toLowerCase().includes(n));

export function searchChats(chats: readonly WeChatConversation[], search: string): WeChatConversation[] {
  const n = needle(search);
  if (n === '') return [...chats];
  return chats.filter((c) => hasAny(n, [c.DisplayName, c.Alias, c.Username]));
}

export function searchFriends(friends: readonly WeChatContact[], search: string): WeChatContact[] {
  const n = needle(search);
  if (n === '') return [...friends];
  return friends.filter((f) => hasAny(n, [f.DisplayName, f.NickName, f.Remark, f.Alias, f.Username, f.Phone]));
}

// The messages shown so far and whether an earlier page may exist: every page
// comes oldest first, and the page asked for with a larger offset is older.
export interface ChatPages {
  messages: WeChatMessage[];
  hasEarlier: boolean;
}

export function addEarlierPage(shown: ChatPages, page: readonly WeChatMessage[], limit = MESSAGE_PAGE): ChatPages {
  return { messages: [...page, ...shown.messages], hasEarlier: page.length >= limit };
}

export const senderLabel = (m: WeChatMessage): string => m.SenderName || m.SenderUsername;

export interface MessageMedia {
  picture: boolean; // a picture or a video's poster, through the media call
  video: boolean;
  voice: boolean;
  live: boolean; // a live photo whose clip this page can play
}

export function messageMedia(m: WeChatMessage): MessageMedia {
  return {
    picture: m.MediaPath !== '',
    video: m.VideoPath !== '',
    voice: m.VoicePath !== '',
    live: m.MotionPath !== '' && m.MotionPlayable,
  };
}

const TYPE_PICTURE = 3;
const TYPE_VOICE = 34;
const TYPE_VIDEO = 43;

// A picture, voice or video message's text is only its bracketed label: it
// is left out when the medium itself is shown.
export function showsText(m: WeChatMessage): boolean {
  if (m.Content === '') return false;
  const media = messageMedia(m);
  if (m.Type === TYPE_PICTURE) return !media.picture;
  if (m.Type === TYPE_VOICE) return !media.voice;
  if (m.Type === TYPE_VIDEO) return !media.picture && !media.video;
  return true;
}

// One key per message of one chat for the caches of pictures, voices and clips.
export const mediaKey = (username: string, m: WeChatMessage): string => `${username}\n${m.ID}`;
