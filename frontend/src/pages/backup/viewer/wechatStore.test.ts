// The WeChat view's store against a small back end whose answers the test
// releases: an account's lists or a chat's media that come back after the
// user moved on are never shown.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Method } from '../../../bridge/methods';
import { ok, useTestBackend, waitFor, type CallAnswer } from '../../../testing/backend';
import { useWeChatStore } from './wechatStore';

const be = useTestBackend();
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const TREE = '/b/rec_unback';
const chat = (Username: string) => ({
  Username, DisplayName: Username, Alias: '', LastTime: 0, UnreadCount: 0, MessageCount: 1, AvatarDataURL: '', HeadImgURL: '',
});
const message = (ID: number) => ({
  ID, ServerID: ID, CreateTime: ID, IsFromMe: false, Type: 3, TypeLabel: 'Picture', SenderUsername: '', SenderName: '',
  SenderAvatarDataURL: '', Content: '', RawContent: '', MediaPath: `Img/${ID}.pic`, MediaDataURL: '', VoicePath: '',
  VideoPath: '', MotionPath: '', MotionPlayable: false, MessageHash: '',
});

// Answers held until released, in the order asked.
function held() {
  const waiting: ((a: CallAnswer) => void)[] = [];
  return {
    handler: () => new Promise<CallAnswer>((r) => waiting.push(r)),
    count: () => waiting.length,
    release: (i: number, a: CallAnswer) => waiting[i](a),
  };
}

describe('WeChat store', () => {
  it('shows the lists of the account picked last when the earlier account answers last', async () => {
    const lists = held();
    be.handlers.set(Method.ReadUnbackWeChatConversations, lists.handler);
    be.handlers.set(Method.ReadUnbackWeChatContacts, () => ok([]));
    const store = useWeChatStore(() => TREE);
    const first = store.loadAccount('aaaa');
    const second = store.loadAccount('bbbb');
    await waitFor(() => lists.count() === 2);
    lists.release(1, ok([chat('of_b')]));
    await second;
    lists.release(0, ok([chat('of_a')]));
    await first;
    expect(store.state.chats.map((c) => c.Username)).toEqual(['of_b']);
    expect(store.state.loadingLists).toBe(false);
  });

  it('drops a picture of a chat closed before it came', async () => {
    const pictures = held();
    be.handlers.set(Method.ReadUnbackWeChatMessages, (args) => ok(args[2] === 'one' ? [message(7)] : []));
    be.handlers.set(Method.ReadUnbackWeChatMedia, pictures.handler);
    const closed = vi.fn();
    const store = useWeChatStore(() => TREE, { chatClosed: closed });
    store.state.accountID = 'aaaa';
    store.state.chats = [chat('one'), chat('two')];
    const [one, two] = store.state.chats;
    expect(await store.openChat(one)).toBe(true);
    expect(await store.openChat(one)).toBe(false);
    store.askPicture(store.state.pages.messages[0]);
    await waitFor(() => pictures.count() === 1);
    expect(await store.openChat(two)).toBe(true);
    expect(closed).toHaveBeenCalledTimes(2);
    pictures.release(0, ok('data:image/png;base64,AA=='));
    await new Promise((r) => setTimeout(r, 20));
    expect(store.state.pictures.size).toBe(0);
    expect(be.calls.filter((c) => c.id === Method.ReadUnbackWeChatMedia).map((c) => c.args)).toEqual([[TREE, 'aaaa', 'one', 7]]);
  });
});
