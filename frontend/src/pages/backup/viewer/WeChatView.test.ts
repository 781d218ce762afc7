// @vitest-environment jsdom
// The WeChat view against a small back end: the account's lists, a group
// chat read page by page with its senders, pictures asked for as shown and
// voices as played, both exports with their selection, a failed export, and
// another account dropping the open chat.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { Method } from '../../../bridge/methods';
import { i18n } from '../../../locales';
import { fail, ok, useTestBackend, waitFor } from '../../../testing/backend';
import WeChatView from './WeChatView.vue';

const be = useTestBackend();
beforeEach(() => {
  document.body.innerHTML = '';
  i18n.global.locale.value = 'en-US';
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  // Avatar calls still in flight when a test ends.
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

const TREE = '/b/rec_unback';
const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const WAV = 'data:audio/wav;base64,UklGRg==';
const q = (sel: string) => document.querySelector(sel) as HTMLElement;
const all = (sel: string) => [...document.querySelectorAll(sel)] as HTMLElement[];
const calls = (id: number) => be.calls.filter((c) => c.id === id).map((c) => c.args);

const account = (ID: string, Name: string, AvatarDataURL = '') => ({
  ID, Name, RelativePath: `Apps/x/Documents/${ID}`, ContactCount: 3, ConversationCount: 2, MessageCount: 250, AvatarDataURL,
});
const conversation = (Username: string, DisplayName: string) => ({
  Username, DisplayName, Alias: '', LastTime: 1700000000, UnreadCount: 0, MessageCount: 250, AvatarDataURL: '', HeadImgURL: '',
});
const contact = (Username: string, DisplayName: string) => ({
  Username, DisplayName, NickName: DisplayName, Remark: '', Alias: '', Phone: '', AddTime: 0, Type: 3, TypeExt: 0,
  AvatarDataURL: PNG, HeadImgURL: '',
});
const message = (ID: number, o: Record<string, unknown> = {}) => ({
  ID, ServerID: ID, CreateTime: 1700000000 + ID, IsFromMe: false, Type: 1, TypeLabel: 'Text', SenderUsername: '',
  SenderName: '', SenderAvatarDataURL: '', Content: `message ${ID}`, RawContent: `message ${ID}`, MediaPath: '',
  MediaDataURL: '', VoicePath: '', VideoPath: '', MotionPath: '', MotionPlayable: false, MessageHash: '', ...o,
});
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message(from + i));

// The group chat: 250 messages, the newest 200 first; message 3 is Bob's
// picture, 4 Erin's voice, 5 a voice that does not convert.
const GROUP = '12345@chatroom';
function groupMessages(offset: number) {
  const list = range(1, 250);
  list[2] = message(3, { Type: 3, Content: '[Picture]', MediaPath: 'Img/g/3.pic', SenderUsername: 'wxid_bob', SenderName: 'Bobby' });
  list[3] = message(4, { Type: 34, Content: '[Voice]', VoicePath: 'Audio/g/4.aud', SenderUsername: 'wxid_erin' });
  list[4] = message(5, { Type: 34, Content: '[Voice]', VoicePath: 'Audio/g/5.aud', IsFromMe: true });
  return list.slice(Math.max(0, 250 - offset - 200), 250 - offset);
}

function answerTree() {
  be.handlers.set(Method.ReadUnbackWeChatAccounts, () => ok([account('aaaa', 'Owner A', PNG), account('bbbb', 'Owner B')]));
  be.handlers.set(Method.ReadUnbackWeChatAccountAvatar, () => ok(''));
  be.handlers.set(Method.ReadUnbackWeChatConversations, (a) =>
    ok(a[1] === 'aaaa' ? [conversation(GROUP, 'Group'), conversation('wxid_bob', 'Bobby')] : [conversation('wxid_x', 'X')]),
  );
  be.handlers.set(Method.ReadUnbackWeChatContacts, (a) =>
    ok(a[1] === 'aaaa' ? [contact('wxid_bob', 'Bobby'), contact('wxid_carol', 'Carol')] : []),
  );
  be.handlers.set(Method.ReadUnbackWeChatAvatar, () => ok(''));
  be.handlers.set(Method.ReadUnbackWeChatMessages, (a) => ok(a[2] === GROUP ? groupMessages(a[4] as number) : []));
  be.handlers.set(Method.ReadUnbackWeChatMedia, (a) => ok(a[3] === 3 ? PNG : ''));
  be.handlers.set(Method.ReadUnbackWeChatAudio, (a) => ok(a[3] === 4 ? WAV : ''));
}

const mountView = () =>
  mount(WeChatView, { props: { unbackPath: TREE }, global: { plugins: [i18n, ElementPlus] }, attachTo: document.body });
const shownIDs = () => all('[data-test=wechat-message]').map((e) => Number(e.dataset.id));
const bubble = (id: number) => q(`[data-test=wechat-message][data-id="${id}"]`);

async function openGroup() {
  await waitFor(() => all('[data-test=wechat-chat]').length === 2);
  q(`[data-test=wechat-chat][data-user="${GROUP}"]`).click();
  await waitFor(() => all('[data-test=wechat-message]').length === 200);
}

describe('WeChat view', () => {
  it('reads a chat page by page, older pages in front, with senders, pictures and played voices', async () => {
    answerTree();
    const w = mountView();
    await openGroup();
    expect(calls(Method.ReadUnbackWeChatConversations)).toEqual([[TREE, 'aaaa']]);
    // The account without an avatar of its own asks for it.
    expect(calls(Method.ReadUnbackWeChatAccountAvatar)).toEqual([[TREE, 'bbbb']]);
    expect(calls(Method.ReadUnbackWeChatMessages)).toEqual([[TREE, 'aaaa', GROUP, 200, 0]]);
    expect(shownIDs()[0]).toBe(51);
    expect(calls(Method.ReadUnbackWeChatMedia)).toHaveLength(0);

    q('[data-test=wechat-earlier]').click();
    await waitFor(() => all('[data-test=wechat-message]').length === 250);
    expect(calls(Method.ReadUnbackWeChatMessages)[1]).toEqual([TREE, 'aaaa', GROUP, 200, 200]);
    expect(shownIDs()).toEqual(range(1, 250).map((m) => m.ID));
    expect(q('[data-test=wechat-earlier]')).toBeNull();

    // Bob's picture: named by his group name, its text left out for the picture.
    await waitFor(() => !!bubble(3).querySelector('[data-test=wechat-picture]'));
    expect(calls(Method.ReadUnbackWeChatMedia)).toEqual([[TREE, 'aaaa', GROUP, 3]]);
    expect((bubble(3).querySelector('[data-test=wechat-picture]') as HTMLImageElement).src).toBe(PNG);
    expect(bubble(3).querySelector('[data-test=wechat-sender]')?.textContent).toBe('Bobby');
    expect(bubble(3).querySelector('[data-test=wechat-text]')).toBeNull();
    expect(bubble(4).querySelector('[data-test=wechat-sender]')?.textContent).toBe('wxid_erin');
    expect(bubble(5).querySelector('[data-test=wechat-sender]')).toBeNull();
    expect(bubble(6).querySelector('[data-test=wechat-text]')?.textContent).toBe('message 6');

    // Voices are converted only when played.
    expect(calls(Method.ReadUnbackWeChatAudio)).toHaveLength(0);
    (bubble(4).querySelector('[data-test=wechat-voice-play]') as HTMLElement).click();
    await waitFor(() => !!bubble(4).querySelector('[data-test=wechat-voice]'));
    expect((bubble(4).querySelector('[data-test=wechat-voice]') as HTMLAudioElement).src).toBe(WAV);
    (bubble(5).querySelector('[data-test=wechat-voice-play]') as HTMLElement).click();
    await waitFor(() => bubble(5).textContent!.includes('This voice message cannot be played'));
    expect(calls(Method.ReadUnbackWeChatAudio)).toEqual([[TREE, 'aaaa', GROUP, 4], [TREE, 'aaaa', GROUP, 5]]);
    w.unmount();
  });

  it('exports the open chat and the ticked friends through the export call, and reports a failure', async () => {
    answerTree();
    be.handlers.set(Method.ExportUnbackData, (a) =>
      a[1] === 'wechat-messages' ? ok('/out/group') : fail('There is no data to export.', 'wechat contacts'),
    );
    const w = mountView();
    await openGroup();
    q('[data-test=wechat-chat-export]').click();
    await waitFor(() => calls(Method.ExportUnbackData).length === 1);
    await waitFor(() => !!document.querySelector('.el-message--success'));
    expect(calls(Method.ExportUnbackData)[0]).toEqual([TREE, 'wechat-messages', 'html', '{"Account":"aaaa","UserName":"' + GROUP + '"}']);
    // The chat and friends exports are never called past the export call's last step.
    expect(calls(Method.ExportUnbackWeChatMessages)).toEqual([]);

    await waitFor(() => all('[data-test=wechat-friend]').length === 2);
    const ticks = all('.el-table__body .el-checkbox input') as HTMLInputElement[];
    ticks[1].click();
    await flushPromises();
    q('[data-test=wechat-friend-export]').click();
    await waitFor(() => calls(Method.ExportUnbackData).length === 2);
    expect(calls(Method.ExportUnbackData)[1]).toEqual([TREE, 'wechat-contacts', 'excel', '{"Account":"aaaa","UserNames":["wxid_carol"]}']);
    expect(calls(Method.ExportUnbackWeChatContacts)).toEqual([]);
    await waitFor(() => !!document.querySelector('.tobrin-error-box'));
    expect(q('.tobrin-error-box').textContent).toContain('There is no data to export.');
    expect(all('.el-message--success')).toHaveLength(1);
    w.unmount();
  });

  it('shows the chat picked last when an earlier pick answers late, and drops it for another account', async () => {
    answerTree();
    let release = () => undefined as void;
    const late = new Promise<void>((r) => (release = r));
    be.handlers.set(Method.ReadUnbackWeChatMessages, async (a) => {
      if (a[2] !== GROUP) return ok([message(9, { Content: 'from Bob' })]);
      await late;
      return ok(groupMessages(0));
    });
    const w = mountView();
    await waitFor(() => all('[data-test=wechat-chat]').length === 2);
    q(`[data-test=wechat-chat][data-user="${GROUP}"]`).click();
    await waitFor(() => calls(Method.ReadUnbackWeChatMessages).length === 1);
    q('[data-test=wechat-chat][data-user="wxid_bob"]').click();
    await waitFor(() => shownIDs().length === 1);
    release();
    await waitFor(() => calls(Method.ReadUnbackWeChatMessages).length === 2);
    await new Promise((r) => setTimeout(r, 100));
    await flushPromises();
    expect(shownIDs()).toEqual([9]);
    expect(q('.wechat-chats__title').textContent).toBe('Bobby');

    (w.vm as unknown as { accountID: string }).accountID = 'bbbb';
    await waitFor(() => all('[data-test=wechat-chat]').length === 1);
    expect(q('[data-test=wechat-thread]')).toBeNull();
    expect(calls(Method.ReadUnbackWeChatConversations).at(-1)).toEqual([TREE, 'bbbb']);
    expect(calls(Method.ReadUnbackWeChatContacts).at(-1)).toEqual([TREE, 'bbbb']);
    expect(q('[data-test=wechat-counts]').textContent).toBe('3 friends · 2 chats · 250 messages');
    w.unmount();
  });
});
