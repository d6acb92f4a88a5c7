import { describe, expect, it, vi } from 'vitest';
import type { RemoteTags } from '../shared/api/types';
import { deferred, flush } from '../repo/testing';
import { RemoteTagsStore } from './remoteTags';

function setup() {
  const answers = new Map<string, ReturnType<typeof deferred<RemoteTags>>[]>();
  const listRemoteTags = vi.fn((_path: string, remote: string) => {
    const d = deferred<RemoteTags>();
    answers.set(remote, [...(answers.get(remote) ?? []), d]);
    return d.promise;
  });
  const store = new RemoteTagsStore({ listRemoteTags }, '/r');
  const answer = (remote: string, n: number, tags: string[], truncated = false) => answers.get(remote)![n]!.resolve({ remote, tags, truncated });
  const tags = (tag: string) => store.get().byTag.get(tag) ?? [];
  return { store, listRemoteTags, answer, tags };
}

describe('remote tags', () => {
  it('loads each remote, and maps tags to the remotes that have them', async () => {
    const t = setup();
    t.store.setRemotes(['origin', 'fork']);
    expect(t.store.get().unsure).toEqual(['origin', 'fork']);
    t.answer('origin', 0, ['v2', 'v1']);
    t.answer('fork', 0, ['v1'], true);
    await flush();
    expect(t.tags('v1')).toEqual(['origin', 'fork']);
    expect(t.tags('v2')).toEqual(['origin']);
    // A cut-off list leaves its remote unsure.
    expect(t.store.get().unsure).toEqual(['fork']);
    t.store.setRemotes(['origin']);
    expect(t.tags('v1')).toEqual(['origin']);
  });

  it('shows a tag pushed while the listing is under way at once, and ignores the late answer', async () => {
    const t = setup();
    t.store.setRemotes(['origin']);
    t.answer('origin', 0, ['v1']);
    await flush();
    t.store.refresh('origin');
    t.store.change('origin', 'v2', true);
    expect(t.tags('v2')).toEqual(['origin']);
    // The answer that was under way did not know v2 yet.
    t.answer('origin', 1, ['v1']);
    await flush();
    expect(t.tags('v2')).toEqual(['origin']);
    expect(t.listRemoteTags).toHaveBeenCalledTimes(3);
    t.answer('origin', 2, ['v1', 'v2']);
    await flush();
    expect(t.tags('v2')).toEqual(['origin']);
  });

  it('removes a deleted tag, and leaves a cut-off list alone for a tag past its end', async () => {
    const t = setup();
    t.store.setRemotes(['origin']);
    t.answer('origin', 0, ['a', 'b'], true);
    await flush();
    t.store.change('origin', 'a', false);
    expect(t.tags('a')).toEqual([]);
    t.store.change('origin', 'z', true);
    expect(t.tags('z')).toEqual([]);
  });

  it('queues one more listing for requests during a load', async () => {
    const t = setup();
    t.store.setRemotes(['origin']);
    t.store.refresh();
    t.store.refresh();
    expect(t.listRemoteTags).toHaveBeenCalledTimes(1);
    t.answer('origin', 0, ['v1']);
    await flush();
    expect(t.listRemoteTags).toHaveBeenCalledTimes(2);
  });

  it('logs a failing remote once until it answers again, keeping its last list', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const t = setup();
    t.store.setRemotes(['origin']);
    t.answer('origin', 0, ['v1']);
    await flush();
    const failing = () => t.listRemoteTags.mockImplementationOnce(() => Promise.reject({ kind: 'networkFailed', message: '' }));
    failing();
    t.store.refresh();
    await flush();
    failing();
    t.store.refresh();
    await flush();
    expect(warn.mock.calls.filter((c) => String(c[0]).includes('listRemoteTags'))).toHaveLength(1);
    expect(t.tags('v1')).toEqual(['origin']);
    t.store.refresh();
    t.answer('origin', 1, ['v1']);
    await flush();
    failing();
    t.store.refresh();
    await flush();
    expect(warn.mock.calls.filter((c) => String(c[0]).includes('listRemoteTags'))).toHaveLength(2);
  });
});
