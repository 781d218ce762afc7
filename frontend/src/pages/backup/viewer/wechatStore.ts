// What the WeChat view of one extracted tree holds: its accounts, the lists
// of the chosen account, the open chat's pages and the media asked for in
// it. Everything read for one account or chat is dropped when another one is
// picked; an answer that comes back after that is not shown.
import { reactive } from 'vue';
import { call, type ApiResult } from '../../../bridge';
import { checkResult } from '../../../ui/result';
import { useLatest } from '../../../ui/latest';
import { AvatarCache } from './personal';
import {
  MESSAGE_PAGE,
  addEarlierPage,
  type ChatPages,
} from './wechat';
import type { WeChatAccount, WeChatContact, WeChatConversation, WeChatMessage } from '../../../bridge/replies';

const asList = <T>(res: ApiResult<T[]>): T[] => (Array.isArray(res.Data) ? res.Data : []);
const nothing = <K>() => new AvatarCache<K>(() => Promise.resolve({ Status: 0, Data: '' }));

export interface WeChatStoreHooks {
  // The open chat is closed (its media are forgotten).
  chatClosed?: () => void;
}

export function useWeChatStore(tree: () => string, hooks: WeChatStoreHooks = {}) {
  const state = reactive({
    accounts: [] as WeChatAccount[],
    accountID: '',
    loadingAccounts: false,
    chats: [] as WeChatConversation[],
    friends: [] as WeChatContact[],
    ticked: [] as WeChatContact[],
    loadingLists: false,
    current: null as WeChatConversation | null,
    pages: { messages: [], hasEarlier: false } as ChatPages,
    loadingMessages: false,
    // Keyed by user name (avatars) or by the message ID of the open chat.
    avatars: new Map<string, string>(),
    accountAvatars: new Map<string, string>(),
    pictures: new Map<number, string>(),
    // null while asked for, '' when there is none.
    voices: new Map<number, string | null>(),
    clips: new Map<number, string | null>(),
  });

  const accountReads = useLatest();
  const chatReads = useLatest();
  let avatarCache = nothing<string>();
  let mediaCache = nothing<number>();
  let voiceCache = mediaCache;
  let clipCache = mediaCache;
  const ownerAvatars = new AvatarCache<string>((id) => call('ReadUnbackWeChatAccountAvatar', tree(), id));

  async function loadAccounts() {
    const mine = accountReads.begin();
    state.loadingAccounts = true;
    state.accounts = [];
    state.accountID = '';
    const res = await call('ReadUnbackWeChatAccounts', tree());
    if (!mine()) return;
    state.loadingAccounts = false;
    if (!checkResult(res)) return;
    state.accounts = asList(res);
    for (const a of state.accounts) {
      if (a.AvatarDataURL) state.accountAvatars.set(a.ID, a.AvatarDataURL);
      else void ownerAvatars.get(a.ID).then((url) => state.accountAvatars.set(a.ID, url));
    }
    state.accountID = state.accounts[0]?.ID ?? '';
  }

  async function loadAccount(id: string) {
    const mine = accountReads.begin();
    state.chats = [];
    state.friends = [];
    state.ticked = [];
    closeChat();
    state.avatars.clear();
    state.loadingLists = false;
    if (!id) return;
    avatarCache = new AvatarCache<string>((user) => call('ReadUnbackWeChatAvatar', tree(), id, user));
    state.loadingLists = true;
    const [c, f] = await Promise.all([
      call('ReadUnbackWeChatConversations', tree(), id),
      call('ReadUnbackWeChatContacts', tree(), id),
    ]);
    if (!mine()) return;
    state.loadingLists = false;
    if (checkResult(c)) state.chats = asList(c);
    if (checkResult(f)) state.friends = asList(f);
  }

  // A record's own avatar, else the one the avatar call finds or fetches.
  function askAvatar(user: string, own: string) {
    if (own || state.avatars.has(user)) return;
    const mine = accountReads.current();
    state.avatars.set(user, '');
    void avatarCache.get(user).then((url) => {
      if (mine()) state.avatars.set(user, url);
    });
  }
  const avatarOf = (user: string, own: string): string => own || state.avatars.get(user) || '';

  function closeChat() {
    chatReads.drop();
    state.current = null;
    state.loadingMessages = false;
    state.pages = { messages: [], hasEarlier: false };
    state.pictures.clear();
    hooks.chatClosed?.();
    state.voices.clear();
    state.clips.clear();
  }

  // Opens a chat and reads its newest page; false when it was open already.
  async function openChat(c: WeChatConversation): Promise<boolean> {
    if (state.current === c) return false;
    closeChat();
    state.current = c;
    const id = state.accountID;
    const user = c.Username;
    mediaCache = new AvatarCache<number>((local) => call('ReadUnbackWeChatMedia', tree(), id, user, local));
    voiceCache = new AvatarCache<number>((local) => call('ReadUnbackWeChatAudio', tree(), id, user, local));
    clipCache = new AvatarCache<number>((local) => call('ReadUnbackWeChatLiveMotion', tree(), id, user, local));
    await loadEarlier();
    return true;
  }

  // The next older page: its offset is the number of messages already shown.
  // True when a page was added to the open chat.
  async function loadEarlier(): Promise<boolean> {
    const c = state.current;
    if (!c || state.loadingMessages) return false;
    const mine = chatReads.current();
    state.loadingMessages = true;
    const offset = state.pages.messages.length;
    const res = await call('ReadUnbackWeChatMessages', tree(), state.accountID, c.Username, MESSAGE_PAGE, offset);
    if (!mine()) return false;
    state.loadingMessages = false;
    if (!checkResult(res)) return false;
    state.pages = addEarlierPage(state.pages, asList(res));
    return true;
  }

  function askPicture(m: WeChatMessage) {
    const mine = chatReads.current();
    void mediaCache.get(m.ID).then((url) => {
      if (mine()) state.pictures.set(m.ID, url);
    });
  }

  // Voices and clips are converted or read only when played.
  function play(store: Map<number, string | null>, cache: AvatarCache<number>, m: WeChatMessage) {
    if (store.has(m.ID)) return;
    const mine = chatReads.current();
    store.set(m.ID, null);
    void cache.get(m.ID).then((url) => {
      if (mine()) store.set(m.ID, url);
    });
  }

  return {
    state,
    loadAccounts,
    loadAccount,
    askAvatar,
    avatarOf,
    openChat,
    loadEarlier,
    askPicture,
    playVoice: (m: WeChatMessage) => play(state.voices, voiceCache, m),
    playLive: (m: WeChatMessage) => play(state.clips, clipCache, m),
  };
}
