// What the WhatsApp view of one extracted tree holds: its chats and the
// owner's avatar, the open chat's pages and business profile, the call list
// (read once, when first shown) and the media read so far. A page that comes
// back after another chat was opened is not shown.
import { ref, shallowRef } from 'vue';
import { call } from '../../../bridge';
import { checkResult } from '../../../ui/result';
import { useLatest } from '../../../ui/latest';
import { AvatarCache } from './personal';
import {
  PAGE_SIZE,
  withEarlier,
} from './whatsapp';
import type {
  WhatsAppBusinessProfile,
  WhatsAppCall,
  WhatsAppChat,
  WhatsAppMessage,
  WhatsAppMessagePage,
} from '../../../bridge/replies';

export function useWhatsAppStore(tree: () => string) {
  const chats = ref<WhatsAppChat[]>([]);
  const ownAvatar = ref('');
  const open = shallowRef<WhatsAppChat | null>(null);
  const messages = shallowRef<WhatsAppMessage[]>([]);
  const hasMore = ref(false);
  const loadingPage = ref(false);
  const profile = ref<WhatsAppBusinessProfile | null>(null);
  const calls = ref<WhatsAppCall[] | null>(null);
  // Loaded data URLs by path, drawn once they arrive.
  const urls = ref<Record<string, string>>({});
  let nextOffset = 0;
  const chatReads = useLatest();

  const images = new AvatarCache<string>((p) => call('ReadUnbackWhatsAppMedia', tree(), p));
  const audio = new AvatarCache<string>((p) => call('ReadUnbackWhatsAppAudio', tree(), p));
  const clips = new AvatarCache<string>((p) => call('ReadUnbackWhatsAppLiveMotion', tree(), p));

  async function loadChats() {
    const [list, avatar] = await Promise.all([
      call('ReadUnbackWhatsAppChats', tree()),
      call('ReadUnbackWhatsAppAccountAvatar', tree()),
    ]);
    if (checkResult(list)) chats.value = list.Data ?? [];
    if (avatar.Status === 0 && typeof avatar.Data === 'string') ownAvatar.value = avatar.Data;
  }

  async function readPage(chat: WhatsAppChat, offset: number): Promise<WhatsAppMessagePage | null> {
    const res = await call('ReadUnbackWhatsAppMessages', tree(), chat.JID, PAGE_SIZE, offset);
    if (!checkResult(res) || !res.Data) return null;
    return res.Data;
  }

  // `shown` runs once the first page is in, before the business profile is asked for.
  async function openChat(chat: WhatsAppChat, shown: () => void = () => undefined) {
    const mine = chatReads.begin();
    open.value = chat;
    messages.value = [];
    profile.value = null;
    hasMore.value = false;
    loadingPage.value = true;
    const page = await readPage(chat, 0);
    if (!mine()) return;
    loadingPage.value = false;
    if (!page) return;
    messages.value = page.Messages ?? [];
    hasMore.value = page.HasMore;
    nextOffset = page.NextOffset;
    shown();
    if (!chat.IsGroup) {
      const res = await call('ReadUnbackWhatsAppBusinessProfile', tree(), chat.JID);
      if (mine() && res.Status === 0 && res.Data?.HasProfile) profile.value = res.Data;
    }
  }

  // True when an earlier page was added to the open chat.
  async function loadEarlier(): Promise<boolean> {
    const chat = open.value;
    if (!chat || !hasMore.value || loadingPage.value) return false;
    const mine = chatReads.current();
    loadingPage.value = true;
    const page = await readPage(chat, nextOffset);
    if (!mine()) return false;
    loadingPage.value = false;
    if (!page) return false;
    messages.value = withEarlier(messages.value, page);
    hasMore.value = page.HasMore;
    nextOffset = page.NextOffset;
    return true;
  }

  async function loadCalls() {
    if (calls.value !== null) return;
    const res = await call('ReadUnbackWhatsAppCalls', tree());
    calls.value = checkResult(res) ? (res.Data ?? []) : [];
  }

  function want(cache: AvatarCache<string>, path: string) {
    if (!path || path in urls.value) return;
    void cache.get(path).then((url) => (urls.value = { ...urls.value, [path]: url }));
  }

  // The picture, thumbnail or voice of one message.
  function fetchMedia(m: WhatsAppMessage) {
    if (m.Kind === 'image' || m.Kind === 'sticker' || m.Kind === 'live') want(images, m.MediaPath);
    else if (m.Kind === 'video') want(images, m.ThumbPath);
    else if (m.Kind === 'audio') want(audio, m.MediaPath);
  }

  // The live clip of a message; false when it has none.
  async function fetchClip(m: WhatsAppMessage): Promise<boolean> {
    if (!m.MotionPath) return false;
    const url = await clips.get(m.MotionPath);
    if (!url) return false;
    urls.value = { ...urls.value, [m.MotionPath]: url };
    return true;
  }

  return {
    chats, ownAvatar, open, messages, hasMore, loadingPage, profile, calls, urls,
    loadChats, openChat, loadEarlier, loadCalls, fetchMedia, fetchClip,
  };
}
