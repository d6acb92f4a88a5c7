// The AI's message in the squash editor: consent first, a busy runner, the answer, restoring
// the commits' own messages, and cancelling the write.

import { describe, expect, it, vi } from 'vitest';
import type { MessageDraft, RepoAi } from '../../api/ai';
import type { SquashCheck, SquashPreview } from '../../api/squash';
import type { AiProvider } from '../../lib/errorTexts';
import { Store } from '../../lib/store';
import { AiAccess, type AiAllowList } from '../ai/access';
import { identityOf } from '../ai/identity';
import { AiRunner } from '../ai/runner';
import { deferred } from '../app/testing';
import { AI_BUSY, SquashController, type SquashHooks } from './controller';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const claude: RepoAi = { choice: 'claude', source: { kind: 'default' }, login: null, profile: null, unknown: null };
const check: SquashCheck = { branch: 'main', head: 'h1', landing: 'a', members: ['c', 'a'], copies: ['x'], shape: { kind: 'inARow' }, upstream: null, checkedOut: true, candidates: ['main'] };
const preview: SquashPreview = { kind: 'preview', head: 'new', old: 'h1', squashed: 'sq', landing: 'a', rewritten: [], dropped: [], copied: 0, aiMerged: [], filesChanged: true, defaultMessage: 'Land\n\nbody' };

async function setup(allowed: boolean) {
  const writes: ReturnType<typeof deferred<MessageDraft>>[] = [];
  const api = {
    squashPreview: vi.fn(async () => preview),
    finishSquash: vi.fn(),
    squashCheck: vi.fn(),
    cancelRebase: vi.fn(async () => true),
    cancelAi: vi.fn(async () => true),
    aiSquashMessage: vi.fn(() => {
      const d = deferred<MessageDraft>();
      writes.push(d);
      return d.promise;
    }),
  };
  const on = new Set<AiProvider>(allowed ? ['claude'] : []);
  const allowList: AiAllowList = {
    isAllowed: (_p, provider) => on.has(provider),
    allowedFor: () => [...on],
    set: vi.fn(async (_p: string, provider: AiProvider) => void on.add(provider)),
    subscribe: () => () => undefined,
  };
  const runner = new AiRunner(api, '/r', () => true);
  const ai = new AiAccess('/r', new Store(identityOf(claude)), runner, allowList);
  const hooks: SquashHooks = {
    check: () => check,
    picks: () => ({ shas: ['a', 'c', 'x'], target: null }),
    recheck: vi.fn(),
    copyBranches: () => [],
    report: vi.fn(),
    select: vi.fn(),
    refetchHistory: vi.fn(),
    hint: vi.fn(),
    ai,
  };
  const s = new SquashController(api as never, '/r', hooks);
  await s.squash();
  return { s, api, runner, writes, allowList };
}

describe('"✦ Write message" in the squash editor', () => {
  it('asks for consent first, then writes from the members and the copies', async () => {
    const { s, api, writes, allowList } = await setup(false);
    s.writeMessage();
    expect(s.get().asking).toBe('write');
    expect(api.aiSquashMessage).not.toHaveBeenCalled();
    await s.allow();
    expect(allowList.set).toHaveBeenCalledWith('/r', 'claude', true);
    expect(api.aiSquashMessage).toHaveBeenCalledWith('/r', { shas: ['c', 'a', 'x'], squashed: 'sq' });
    expect(s.get().state).toMatchObject({ writing: true });
    expect(s.applyReason()).toBe('Claude is writing the message');
    writes[0]!.resolve({ summary: 'AI summary', body: 'AI body', notes: [] });
    await flush();
    expect(s.get().state).toMatchObject({ summary: 'AI summary', body: 'AI body', aiText: true, writing: false, reveal: 1 });
  });

  it('with the runner busy says so and starts nothing', async () => {
    const { s, api, runner } = await setup(true);
    runner.run('review', () => new Promise(() => undefined));
    s.writeMessage();
    expect(api.aiSquashMessage).not.toHaveBeenCalled();
    expect(s.get().state).toMatchObject({ error: AI_BUSY });
  });

  it('keeps "by {AI}" and Restore until the text is edited; Restore brings back the commits\' own message', async () => {
    const { s, writes } = await setup(true);
    s.writeMessage();
    writes[0]!.resolve({ summary: 'AI', body: '', notes: [] });
    await flush();
    s.restore();
    expect(s.get().state).toMatchObject({ summary: 'Land', body: 'body', aiText: false });
    s.writeMessage();
    writes[1]!.resolve({ summary: 'AI', body: '', notes: [] });
    await flush();
    s.onMessage('AI, edited', '');
    expect(s.get().state).toMatchObject({ aiText: false });
  });

  it('a cancel stops the write, keeps the preview, and drops the late answer', async () => {
    const { s, api, writes } = await setup(true);
    s.writeMessage();
    s.cancel();
    expect(api.cancelAi).toHaveBeenCalledWith('/r');
    expect(s.get().state).toMatchObject({ kind: 'preview', writing: false, summary: 'Land' });
    writes[0]!.resolve({ summary: 'late', body: '', notes: [] });
    await flush();
    expect(s.get().state).toMatchObject({ kind: 'preview', summary: 'Land' });
  });
});
