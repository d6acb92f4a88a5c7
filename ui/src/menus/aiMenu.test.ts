import { describe, expect, it } from 'vitest';
import type { RepoAi } from '../api/ai';
import { identityOf, waitingIdentity } from '../model/ai/identity';
import { ALLOW_AI, repoMenuEntries as toolbarEntries, stoppedTool } from '../repo/toolbarMenu';
import { aiMenuEntries, repoMenuEntries } from './repoMenu';

const ai = (more: Partial<RepoAi> = {}): RepoAi => ({ choice: 'claude', source: { kind: 'config', file: '/p' }, login: null, profile: 'Work', unknown: null, ...more });
const rows = (entries: ReturnType<typeof aiMenuEntries>) => entries.map((e) => (e.kind === 'item' ? [e.label, e.detail ?? null, e.disabled ?? null] : e.kind));

describe('the AI menu', () => {
  it('marks the profile\'s choice and sends null for "From profile"', () => {
    const entries = aiMenuEntries('/r', ai());
    expect(rows(entries)).toEqual([['From profile', 'Claude ✓', null], 'separator', ['Claude', null, null], ['GitHub Copilot', null, null], ['None', null, null]]);
    expect(entries[0]!.kind === 'item' && entries[0]!.action).toEqual({ kind: 'ai', path: '/r', choice: null });
  });

  it('disables the override in force as "Current AI"', () => {
    expect(rows(aiMenuEntries('/r', ai({ choice: 'copilot', source: { kind: 'override' } })))).toEqual([
      ['From profile', null, null],
      'separator',
      ['Claude', null, null],
      ['GitHub Copilot', null, 'Current AI'],
      ['None', null, null],
    ]);
  });

  it('sits in the repository menu as "AI", disabled until the repository is open', () => {
    const base = { alias: null, worktrees: null, closeLabel: null, closeRefusal: null };
    const sub = (target: { path: string } | { refusal: string }) => repoMenuEntries({ ...base, ai: { target, current: null } }).find((e) => e.kind === 'submenu' && e.key === 'ai');
    expect(sub({ refusal: 'Open the repository first' })).toMatchObject({ label: 'AI', disabled: 'Open the repository first', entries: [] });
    expect(sub({ path: '/r' })).toMatchObject({ label: 'AI', disabled: null });
  });
});

describe('the AI entries of the Repository button', () => {
  const labels = (entries: ReturnType<typeof toolbarEntries>) => entries.filter((e) => e.kind === 'item' && e.icon === 'sparkle').map((e) => (e.kind === 'item' ? [e.label, e.action, e.disabled ?? null] : null));
  it.each([
    ['not yet allowed', identityOf(ai()), [], [['Allow Claude in this repository', ALLOW_AI, null]]],
    ['allowed', identityOf(ai()), ['claude', 'copilot'], [['Stop allowing Claude in this repository', 'ai.stop:claude', null], ['Stop allowing Copilot in this repository', 'ai.stop:copilot', null]]],
    ['off', identityOf(ai({ choice: 'none' })), ['claude'], [['Allow AI in this repository', ALLOW_AI, 'AI is off for this repository'], ['Stop allowing Claude in this repository', 'ai.stop:claude', null]]],
    ['not known yet', waitingIdentity(), [], [['Allow Claude in this repository', ALLOW_AI, 'Checking which AI this repository uses']]],
  ] as const)('when %s', (_name, identity, allowed, expected) => {
    expect(labels(toolbarEntries(() => true, () => null, { identity, allowed }))).toEqual(expected);
  });

  it('tells which tool a stop entry names', () => {
    expect([stoppedTool('ai.stop:copilot'), stoppedTool('app.open')]).toEqual(['copilot', null]);
  });
});
