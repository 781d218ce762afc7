// What the content viewer holds for the tree and kind it shows: the rows the
// page read (for the kinds shown in its panes), the rows selected for export,
// and the caches of what the panes ask for (contact pictures, message
// attachments, accepted keychain passwords).
import { ref, shallowRef } from 'vue';
import { call } from '../../../bridge';
import { checkResult } from '../../../ui/result';
import { dataKind } from '../unbackRows';
import { AvatarCache } from './personal';
import { ViewerReads } from './viewerReads';
import { KeychainPasswords } from './keychain';

export function useViewerStore(tree: () => string, kind: () => string) {
  // Read-only records, replaced whole: deep proxies over a list of 100,000
  // messages would cost more than reading it.
  const rows = shallowRef<unknown[]>([]);
  const selected = shallowRef<unknown[]>([]);
  const loading = ref(false);
  const reads = new ViewerReads();
  // Accepted keychain passwords per tree while the page lives.
  const passwords = new KeychainPasswords();
  const contactAvatars = () => new AvatarCache((key) => call('ReadUnbackContactAvatar', tree(), key));
  const smsAttachments = () => new AvatarCache((id) => call('ReadUnbackSMSAttachment', tree(), id));
  const caches = { avatars: contactAvatars(), attachments: smsAttachments(), passwords };

  // Reads the rows of a kind shown in a pane; a kind with a view of its own
  // reads the tree itself.
  async function load() {
    rows.value = [];
    selected.value = [];
    if ((dataKind(kind())?.view ?? 'pane') !== 'pane') {
      reads.drop();
      loading.value = false;
      return;
    }
    loading.value = true;
    caches.avatars = contactAvatars();
    caches.attachments = smsAttachments();
    const outcome = await reads.load(tree(), kind());
    if (outcome.kind === 'stale') return;
    loading.value = false;
    if (outcome.kind === 'failed') {
      checkResult(outcome.result);
      return;
    }
    rows.value = Array.isArray(outcome.data) ? outcome.data : [];
  }

  return { rows, selected, loading, caches, load };
}
