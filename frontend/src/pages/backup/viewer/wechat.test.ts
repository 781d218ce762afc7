import { describe, expect, it } from 'vitest';
import {
  addEarlierPage,
  accountLabel,
  messageMedia,
  searchChats,
  searchFriends,
  senderLabel,
  showsText,
} from './wechat';
import type { WeChatAccount, WeChatContact, WeChatConversation, WeChatMessage } from '../../../bridge/replies';

const message = (o: Partial<WeChatMessage>): WeChatMessage => ({
  ID: 1, ServerID: 0, CreateTime: 0, IsFromMe: false, Type: 1, TypeLabel: '', SenderUsername: '', SenderName: '',
  SenderAvatarDataURL: '', Content: '', RawContent: '', MediaPath: '', MediaDataURL: '', VoicePath: '', VideoPath: '',
  MotionPath: '', MotionPlayable: false, MessageHash: '', ...o,
});
const chat = (o: Partial<WeChatConversation>): WeChatConversation => ({
  Username: '', DisplayName: '', Alias: '', LastTime: 0, UnreadCount: 0, MessageCount: 0, AvatarDataURL: '', HeadImgURL: '', ...o,
});
const friend = (o: Partial<WeChatContact>): WeChatContact => ({
  Username: '', DisplayName: '', NickName: '', Remark: '', Alias: '', Phone: '', AddTime: 0, Type: 1, TypeExt: 0,
  AvatarDataURL: '', HeadImgURL: '', ...o,
});
const ids = (list: { Username: string }[]) => list.map((x) => x.Username);

describe('WeChat view logic', () => {
  it('puts each older page in front and stops offering more after a short page', () => {
    const page = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message({ ID: from + i }));
    let shown = addEarlierPage({ messages: [], hasEarlier: false }, page(251, 450), 200);
    expect(shown.hasEarlier).toBe(true);
    shown = addEarlierPage(shown, page(51, 250), 200);
    shown = addEarlierPage(shown, page(1, 50), 200);
    expect(shown.messages.map((m) => m.ID)).toEqual(page(1, 450).map((m) => m.ID));
    expect(shown.hasEarlier).toBe(false);
    expect(addEarlierPage({ messages: [], hasEarlier: false }, [], 200)).toEqual({ messages: [], hasEarlier: false });
  });

  it('searches chats and friends in every name field, ignoring case and surrounding spaces', () => {
    const chats = [
      chat({ Username: 'wxid_bob', DisplayName: 'Bobby', Alias: 'bob01' }),
      chat({ Username: '12345@chatroom', DisplayName: '老王、Carol' }),
    ];
    expect(ids(searchChats(chats, '  BOB01 '))).toEqual(['wxid_bob']);
    expect(ids(searchChats(chats, 'chatroom'))).toEqual(['12345@chatroom']);
    expect(ids(searchChats(chats, '老王'))).toEqual(['12345@chatroom']);
    expect(ids(searchChats(chats, ' '))).toEqual(['wxid_bob', '12345@chatroom']);
    const friends = [
      friend({ Username: 'wxid_a', DisplayName: 'Ann', NickName: 'annie', Phone: '+86 138 0000' }),
      friend({ Username: 'wxid_b', DisplayName: 'Boss', Remark: 'Boss', NickName: 'Zed', Alias: 'zz9' }),
    ];
    const cases: [string, string[]][] = [['ANNIE', ['wxid_a']], ['138', ['wxid_a']], ['zed', ['wxid_b']], ['ZZ9', ['wxid_b']], ['wxid_', ['wxid_a', 'wxid_b']], ['nobody', []]];
    for (const [search, want] of cases) expect(ids(searchFriends(friends, search)), search).toEqual(want);
  });

  it('labels an account by its name, else its ID, and a sender by name, else user name', () => {
    const account = (Name: string): WeChatAccount => ({ ID: 'd4ef', Name, RelativePath: '', ContactCount: 0, ConversationCount: 0, MessageCount: 0, AvatarDataURL: '' });
    expect([accountLabel(account('Owner')), accountLabel(account(''))]).toEqual(['Owner', 'd4ef']);
    expect(senderLabel(message({ SenderUsername: 'wxid_bob', SenderName: '“老王”' }))).toBe('“老王”');
    expect(senderLabel(message({ SenderUsername: 'wxid_zed' }))).toBe('wxid_zed');
  });

  it('shows the text of a media message only when its medium is not shown', () => {
    const cases: [Partial<WeChatMessage>, boolean][] = [
      [{ Type: 1, Content: 'hi' }, true],
      [{ Type: 1, Content: '' }, false],
      [{ Type: 3, Content: '[Picture]', MediaPath: 'Img/x/5.pic' }, false],
      [{ Type: 3, Content: '[Picture]' }, true],
      [{ Type: 34, Content: '[Voice]', VoicePath: 'Audio/x/8.amr' }, false],
      [{ Type: 34, Content: '[Voice]' }, true],
      [{ Type: 43, Content: '[Video]', VideoPath: 'Video/x/7.mp4' }, false],
      [{ Type: 43, Content: '[Video]', MediaPath: 'Video/x/7.video_thum' }, false],
      [{ Type: 43, Content: '[Video]' }, true],
      // A text message with a stray picture file keeps its text.
      [{ Type: 1, Content: 'look', MediaPath: 'Img/x/9.pic' }, true],
    ];
    for (const [m, want] of cases) expect(showsText(message(m)), JSON.stringify(m)).toBe(want);
  });

  it('offers a live clip only when it is there and playable', () => {
    const live = (MotionPath: string, MotionPlayable: boolean) => messageMedia(message({ Type: 3, MotionPath, MotionPlayable })).live;
    expect([live('Img/x/5.mov', true), live('Img/x/5.mov', false), live('', true)]).toEqual([true, false, false]);
  });
});
