// The WhatsApp view's store against a small back end whose answers the test
// releases: a chat's page or profile that comes back after another chat was
// opened is never shown, and the call list is read once.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Method } from '../../../bridge/methods';
import { ok, useTestBackend, waitFor, type CallAnswer } from '../../../testing/backend';
import { useWhatsAppStore } from './whatsappStore';

const be = useTestBackend();
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

const TREE = '/b/rec_unback';
const chat = (JID: string, IsGroup = false) => ({ JID, IsGroup }) as never;
const page = (JID: string, HasMore = true) => ({ Messages: [{ ID: 1, Text: JID }], HasMore, NextOffset: 1 });

describe('WhatsApp store', () => {
  it('keeps the chat opened last when an earlier one answers last', async () => {
    const waiting: ((a: CallAnswer) => void)[] = [];
    be.handlers.set(Method.ReadUnbackWhatsAppMessages, () => new Promise<CallAnswer>((r) => waiting.push(r)));
    be.handlers.set(Method.ReadUnbackWhatsAppBusinessProfile, (args) => ok({ HasProfile: true, Name: args[1] }));
    const store = useWhatsAppStore(() => TREE);
    const shown = vi.fn();
    const first = store.openChat(chat('a@s.whatsapp.net'), shown);
    const second = store.openChat(chat('b@s.whatsapp.net'), shown);
    await waitFor(() => waiting.length === 2);
    waiting[1](ok(page('b')));
    await second;
    waiting[0](ok(page('a')));
    await first;
    expect(store.messages.value).toEqual(page('b').Messages);
    expect((store.profile.value as { Name: string } | null)?.Name).toBe('b@s.whatsapp.net');
    expect(store.loadingPage.value).toBe(false);
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it('reads the call list once', async () => {
    be.handlers.set(Method.ReadUnbackWhatsAppCalls, () => ok([{ ID: 3 }]));
    const store = useWhatsAppStore(() => TREE);
    await store.loadCalls();
    await store.loadCalls();
    expect(store.calls.value).toEqual([{ ID: 3 }]);
    expect(be.calls.filter((c) => c.id === Method.ReadUnbackWhatsAppCalls)).toHaveLength(1);
  });
});
