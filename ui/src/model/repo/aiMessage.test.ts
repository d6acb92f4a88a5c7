import { describe, expect, it, vi } from 'vitest';
import type { AiMessageRequest, MessageDraft, RepoAi } from '../../api/ai';
import type { AiProvider } from '../../lib/errorTexts';
import { AiAccess, type AiAllowList } from '../ai/access';
import { identityOf, waitingIdentity } from '../ai/identity';
import { AiRunner } from '../ai/runner';
import { Store } from '../../lib/store';
import { messageButton, MessageWriter, refineReason, type ButtonFacts } from './aiMessage';
import { CommitDraftStore, EMPTY_DRAFT, type Draft } from './commitFlow';
import { change, deferred, repoStatus } from './testing';

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

const claude: RepoAi = { choice: 'claude', source: { kind: 'default' }, login: null, profile: null, unknown: null };
const answer = (summary: string, body = ''): MessageDraft => ({ summary, body, notes: [] });

function setup(opts: { allowed?: boolean; choice?: RepoAi['choice'] } = {}) {
  const answers: ReturnType<typeof deferred<MessageDraft>>[] = [];
  const api = {
    aiMessage: vi.fn((_p: string, _req: AiMessageRequest) => {
      const d = deferred<MessageDraft>();
      answers.push(d);
      return d.promise;
    }),
    cancelAi: vi.fn(async () => true),
  };
  const allowed = new Set<AiProvider>(opts.allowed === false ? [] : ['claude']);
  const allowList: AiAllowList = {
    isAllowed: (_p, provider) => allowed.has(provider),
    allowedFor: () => [...allowed],
    set: vi.fn(async (_p: string, provider: AiProvider, on: boolean) => void (on ? allowed.add(provider) : allowed.delete(provider))),
    subscribe: () => () => undefined,
  };
  const identity = new Store(identityOf({ ...claude, choice: opts.choice ?? 'claude' }));
  const runner = new AiRunner(api, '/r', () => true);
  const drafts = new CommitDraftStore();
  const writer = new MessageWriter(api, '/r', drafts, new AiAccess('/r', identity, runner, allowList), () => 1000);
  const draft = () => drafts.entry('/r').draft;
  const type = (summary: string, body = '') => drafts.setDraft('/r', { ...draft(), summary, body });
  const reply = async (a: MessageDraft) => {
    answers.at(-1)!.resolve(a);
    await flush();
  };
  return { api, allowList, runner, drafts, writer, draft, type, reply, answers };
}

describe('the ✦ button of the commit form', () => {
  const facts = (more: Partial<ButtonFacts> = {}): ButtonFacts => ({
    status: repoStatus({ staged: [change('a.txt')] }),
    draft: EMPTY_DRAFT,
    ai: identityOf(claude),
    run: { running: null, cancelling: false },
    writing: false,
    written: null,
    ...more,
  });
  const withText: Draft = { ...EMPTY_DRAFT, summary: 'Fix it' };

  it.each([
    ['AI off', { ai: identityOf({ ...claude, choice: 'none' }) }, 'AI is off for this repository'],
    ['AI not known yet', { ai: waitingIdentity() }, 'Checking which AI this repository uses'],
    ['conflicts', { status: repoStatus({ staged: [change('a.txt')], conflicted: [{ path: 'c', kind: 'bothModified' } as never] }), run: { running: 'review' as const, cancelling: false } }, 'Resolve conflicts first'],
    ['nothing staged', { status: repoStatus(), run: { running: 'review' as const, cancelling: false } }, 'Stage changes first'],
    ['a job runs', { run: { running: 'review' as const, cancelling: false }, writing: true }, 'Claude is answering'],
    ['a write runs', { writing: true }, 'Wait for the last change to finish'],
  ])('gives the reason for %s first', (_name, more, reason) => {
    const b = messageButton(facts(more));
    expect([b.reason, b.title]).toEqual([reason, reason]);
  });

  it('amending with nothing staged may write from the last commit', () => {
    expect(messageButton(facts({ status: repoStatus(), draft: { ...EMPTY_DRAFT, amend: true } })).reason).toBeNull();
  });

  it.each([
    ['an empty draft', {}, 'Generate message', 'Generate message', false],
    ['a draft with text', { draft: withText }, 'Regenerate', 'Generate it again. Your words in the summary steer it', false],
    ["the AI's own summary", { draft: withText, written: { summary: 'Fix it', body: '' } }, 'Regenerate', 'Written by Claude. Goes away when you edit', true],
    ["an edited AI summary", { draft: withText, written: { summary: 'Fix it!', body: '' } }, 'Regenerate', 'Generate it again. Your words in the summary steer it', false],
    ['the message job running', { run: { running: 'message' as const, cancelling: false } }, 'Generating…', 'Claude is answering', false],
  ])('with %s reads right', (_name, more, label, title, filled) => {
    const b = messageButton(facts(more));
    expect([b.label, b.title, b.filled]).toEqual([label, title, filled]);
  });

  it('a refine button wants a message first, after the ✦ button\'s reasons', () => {
    expect(refineReason(facts())).toBe('Write a message first');
    expect(refineReason(facts({ draft: withText }))).toBeNull();
    expect(refineReason(facts({ draft: withText, writing: true }))).toBe('Wait for the last change to finish');
  });
});

describe('writing the message', () => {
  it('sends the draft and the refinement only for a draft with text', async () => {
    const t = setup();
    t.writer.press('shorter');
    await t.reply(answer('One'));
    t.type(' ', '\n');
    t.writer.press('shorter');
    await t.reply(answer('Two'));
    t.type('Mine', 'why');
    t.writer.press('addWhy');
    await t.reply(answer('Three'));
    expect(t.api.aiMessage.mock.calls.map((c) => c[1])).toEqual([
      { amend: false, draft: null, refine: null },
      { amend: false, draft: null, refine: null },
      { amend: false, draft: { summary: 'Mine', body: 'why' }, refine: 'addWhy' },
    ]);
    expect(t.draft()).toMatchObject({ summary: 'Three', body: '' });
    expect(t.drafts.entry('/r').trace).toEqual({ written: { summary: 'Three', body: '' }, previous: { summary: 'Mine', body: 'why' }, notes: [] });
  });

  it('"Regenerate" on the AI\'s own text keeps the user\'s earlier text for "Bring back your message"', async () => {
    const t = setup();
    t.type('my words', 'my body');
    t.writer.press();
    await t.reply(answer('AI one', 'b1'));
    t.writer.press();
    await t.reply(answer('AI two', 'b2'));
    expect(t.drafts.entry('/r').trace?.previous).toEqual({ summary: 'my words', body: 'my body' });
    t.writer.bringBack();
    expect(t.draft()).toMatchObject({ summary: 'my words', body: 'my body' });
    expect(t.drafts.entry('/r').trace).toBeNull();
  });

  it('an edit of the AI\'s text makes it the user\'s own for the next write', async () => {
    const t = setup();
    t.writer.press();
    await t.reply(answer('AI one'));
    expect(t.drafts.entry('/r').trace?.previous).toBeNull();
    t.type('AI one, edited');
    t.writer.press();
    await t.reply(answer('AI two'));
    expect(t.drafts.entry('/r').trace?.previous).toEqual({ summary: 'AI one, edited', body: '' });
  });

  it('drops a late answer once a commit cleared the draft', async () => {
    const t = setup();
    t.type('mine');
    t.writer.press();
    t.drafts.clear('/r');
    await t.reply(answer('late'));
    expect(t.drafts.entry('/r')).toEqual({ draft: EMPTY_DRAFT, amendInfo: null, trace: null });
    expect(t.runner.get().running).toBeNull();
  });

  it('asks for consent first; Allow stores the permission, then writes', async () => {
    const t = setup({ allowed: false });
    t.writer.press();
    expect(t.writer.get().asking).toEqual({ refine: null });
    expect(t.api.aiMessage).not.toHaveBeenCalled();
    expect(await t.writer.allow()).toBe(true);
    expect(t.allowList.set).toHaveBeenCalledWith('/r', 'claude', true);
    expect(t.api.aiMessage).toHaveBeenCalledTimes(1);
    expect(t.writer.get().asking).toBeNull();
  });

  it('a failing permission becomes the form\'s error, and nothing is written', async () => {
    const t = setup({ allowed: false });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    (t.allowList.set as ReturnType<typeof vi.fn>).mockRejectedValueOnce({ kind: 'io', message: 'm' });
    t.writer.press();
    expect(await t.writer.allow()).toBe(false);
    expect(t.writer.get().error?.kind).toBe('io');
    expect(t.api.aiMessage).not.toHaveBeenCalled();
  });

  it('with AI off writes nothing and opens no consent', () => {
    const t = setup({ allowed: false, choice: 'none' });
    t.writer.press();
    expect([t.writer.get().asking, t.api.aiMessage.mock.calls.length]).toEqual([null, 0]);
  });

  it.each([
    ['the same tool', { kind: 'aiAuth', message: 'm', provider: 'claude' }, 'claude', null],
    ['another tool', { kind: 'aiAuth', message: 'm', provider: 'claude' }, 'copilot', 'aiAuth'],
    ['the same tool, a failure not its own', { kind: 'io', message: 'm' }, 'claude', 'io'],
  ] as const)("a later answer of %s takes the form's error away", async (_name, failure, answered, left) => {
    const t = setup();
    t.writer.press();
    t.answers[0]!.reject(failure);
    await flush();
    expect(t.writer.get().error?.kind).toBe(failure.kind);
    t.writer.toolAnswered(answered);
    expect(t.writer.get().error?.kind ?? null).toBe(left);
  });

  it('a failure of the tool shows as the form\'s error; a cancel leaves the draft as it was', async () => {
    const t = setup();
    t.type('mine');
    t.writer.press();
    expect(t.writer.get().startedAt).toBe(1000);
    t.answers[0]!.reject({ kind: 'aiTimedOut', message: 'm', provider: 'claude' });
    await flush();
    expect(t.writer.get()).toMatchObject({ error: { kind: 'aiTimedOut' }, startedAt: null });
    t.writer.press();
    expect(t.writer.get().error).toBeNull();
    t.runner.cancel();
    t.answers[1]!.reject({ kind: 'cancelled', message: 'm' });
    await flush();
    expect(t.writer.get().error).toBeNull();
    expect(t.draft().summary).toBe('mine');
  });
});
