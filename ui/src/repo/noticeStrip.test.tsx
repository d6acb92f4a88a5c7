import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { RepoStatus } from '../api/types';
import { operationControls, type Held, type Notice } from '../model/repo/operations';
import { NoticeStrip } from './RepoChrome';
import { noSyncActions as sync, repoStatus } from '../model/repo/testing';

const paused = { ours: { kind: 'branch' as const, name: 'main' }, theirs: { kind: 'branch' as const, name: 'topic' }, step: null, commit: null, canSkip: false };
const merging = (conflicts: number) =>
  repoStatus({ operation: 'merge', paused, conflicted: Array.from({ length: conflicts }, (_, i) => ({ path: `f${i}`, kind: 'bothModified' as const })) });
const popped = repoStatus({ conflicted: [{ path: 'README', kind: 'bothModified' }] });
const popHeld: Held = { sha: 's'.repeat(40), origin: 'pop', conflicted: true, head: 'h', paths: ['README'] };

const stopped: Notice = { kind: 'stopped', operation: 'merge', noun: 'merge', found: true, keptStash: false, conflicts: 1, step: null };
const kept: Notice = { kind: 'keptStash', op: 'stashApply', conflicts: 1 };
const failed: Notice = { kind: 'failed', error: 'localChanges', retry: true };

/** The strip's buttons, by their text, with the reason of a disabled one after a colon. */
function buttons(notice: Notice, status: RepoStatus | null, held: Held | null = null, running = false, showConflicts = true): string[] {
  const exits = status && { status, controls: operationControls(status, held, null, running), onContinue() {}, onSkip() {}, onAbort() {}, onRestore() {} };
  const html = renderToStaticMarkup(
    createElement(NoticeStrip, { notice, exits, onShowConflicts: showConflicts ? () => undefined : null, onDismiss() {}, onRetry() {}, sync }),
  );
  return [...html.matchAll(/<button([^>]*)>(.*?)<\/button>/g)]
    .map(([, attrs, inner]) => {
      const text = inner!.replace(/<[^>]+>/g, '');
      const reason = /aria-disabled="true"[^>]*title="([^"]*)"/.exec(attrs!)?.[1];
      return reason ? `${text}: ${reason}` : text;
    })
    .filter((b) => b !== '');
}

describe('notice strip', () => {
  it.each([
    ['a stopped merge with a conflict', stopped, merging(1), null, false, ['Show conflicts', 'Continue: Mark every file resolved first', 'Abort']],
    ['a stopped merge, every conflict resolved', stopped, merging(0), null, false, ['Continue', 'Abort']],
    ['a merge while another change runs', stopped, merging(0), null, true, ['Continue: Wait for the last change to finish', 'Abort: Wait for the last change to finish']],
    ['a pop that left a conflict', kept, popped, popHeld, false, ['Show conflicts', 'Continue: Mark every file resolved first', 'Undo the pop']],
    ['a pop without its kept stash', kept, popped, null, false, ['Show conflicts', 'Undo the pop']],
    ['a refusal with local changes, nothing in progress', failed, repoStatus(), null, false, ['Stash and retry']],
    ['a refusal before the status is known', failed, null, null, false, ['Stash and retry']],
  ])('%s', (_name, notice, status, held, running, expected) => {
    expect(buttons(notice, status, held, running)).toEqual(expected);
  });

  it('offers no way to the conflicts when the view cannot open, and none for a failure', () => {
    expect(buttons(stopped, merging(1), null, false, false)).not.toContain('Show conflicts');
    expect(buttons({ kind: 'failed', error: 'io', retry: false }, popped)).toEqual(['Undo the pop']);
  });

  it('draws nothing without a notice', () => {
    const html = renderToStaticMarkup(createElement(NoticeStrip, { notice: null, exits: null, onShowConflicts: null, onDismiss() {}, onRetry() {}, sync }));
    expect(html).toBe('');
  });
});
