import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { RepoStatus } from '../api/types';
import type { AiResolveStatus } from '../model/conflicts/ai';
import { operationControls, type Notice } from '../model/repo/operations';
import { noSyncActions as sync, repoStatus } from '../model/repo/testing';
import { OperationBanner, type BannerAi } from './OperationBanner';
import { NoticeStrip, type NoticeAi } from './RepoChrome';

const paused = { ours: { kind: 'branch' as const, name: 'main' }, theirs: { kind: 'branch' as const, name: 'topic' }, step: null, commit: null, canSkip: false };
const merging = repoStatus({ operation: 'merge', paused, conflicted: ['a.txt', 'b.txt', 'c.txt'].map((path) => ({ path, kind: 'bothModified' as const })) });
const exits = (status: RepoStatus) => ({ status, controls: operationControls(status, null, null, false), onContinue() {}, onSkip() {}, onAbort() {}, onRestore() {} });
const noop = () => undefined;

/** The buttons of some markup, by their names (a label, else the text), with the reason of a disabled one after a colon. */
function buttons(html: string): string[] {
  return [...html.matchAll(/<button([^>]*)>(.*?)<\/button>/g)]
    .map(([, attrs, inner]) => {
      const text = /aria-label="([^"]*)"/.exec(attrs!)?.[1] ?? inner!.replace(/<[^>]+>/g, '');
      const reason = /aria-disabled="true"[^>]*title="([^"]*)"/.exec(attrs!)?.[1];
      return reason ? `${text}: ${reason}` : text;
    })
    .filter((b) => b !== '');
}

const noticeAi = (reason: string | null = null): NoticeAi => ({ name: 'Claude', reason, onResolve: noop, onAccept: noop, onStop: noop, onDiscard: noop });
const strip = (notice: Notice, ai: NoticeAi | null) =>
  renderToStaticMarkup(createElement(NoticeStrip, { notice, ai, exits: exits(merging), onShowConflicts: noop, onDismiss: noop, onRetry: noop, sync }));

describe('the notice strip with the AI', () => {
  const stopped: Notice = { kind: 'stopped', operation: 'merge', noun: 'merge', found: false, keptStash: false, conflicts: 3, step: null };

  it.each([
    ['a stop offers the AI', stopped, noticeAi(), ['Show conflicts', '✦ Resolve with Claude', 'Continue: Mark every file resolved first', 'Abort', 'Dismiss']],
    ['off while AI is off', stopped, noticeAi('AI is off for this repository'), ['Show conflicts', '✦ Resolve with Claude: AI is off for this repository', 'Continue: Mark every file resolved first', 'Abort', 'Dismiss']],
    ['asking: progress and Stop, no dismiss', { kind: 'aiResolve', text: 't', state: 'asking', accept: null }, noticeAi(), ['Show progress', 'Stop']],
    ['ready: accept, review, discard', { kind: 'aiResolve', text: 't', state: 'ready', accept: 'Accept all and continue merge' }, noticeAi(), ['Accept all and continue merge', 'Review', 'Discard', 'Dismiss']],
    ['failed: show the conflicts', { kind: 'aiResolve', text: 't', state: 'failed', accept: null }, noticeAi(), ['Show conflicts', 'Dismiss']],
  ] as [string, Notice, NoticeAi, string[]][])('%s', (_, notice, ai, expected) => {
    expect(buttons(strip(notice, ai))).toEqual(expected);
  });

  it('lists the files the AI merged', () => {
    const html = strip({ kind: 'aiResolved', operation: 'merge', files: ['a.txt', 'b.txt'], ai: 'Claude' }, noticeAi());
    expect(html).toContain('Finished the merge. Claude merged 2 files:');
    expect(html).toContain('a.txt\nb.txt');
  });
});

describe('the banner with the AI', () => {
  const banner = (status: AiResolveStatus | null, reason: string | null = null, accept: string | null = null) => {
    const ai: BannerAi = { name: 'Claude', status, reason, accept, onResolve: noop, onAccept: noop, onReview: noop, onStop: noop, onDiscard: noop };
    return renderToStaticMarkup(createElement(OperationBanner, { ...exits(merging), onShowConflicts: noop, onMenu: noop, ai }));
  };

  it('shows the progress while the AI resolves', () => {
    const html = banner({ state: 'asking', file: 'a.txt', at: 1, of: 3 });
    expect(html).toContain('Claude is resolving 1 of 3 files.');
    expect(buttons(html).slice(0, 2)).toEqual(['Show progress', 'Stop']);
  });

  it('offers the suggestions and marks the rows that have some', () => {
    const html = banner({ state: 'ready', suggested: 3, perFile: new Map([['a.txt', 1], ['b.txt', 2]]), complete: false, cantMerge: ['c.txt'] }, null, 'Accept 3');
    expect(buttons(html).slice(0, 3)).toEqual(['Accept 3', 'Review in the conflicts view', 'Discard']);
    expect(html).toContain('✦ 1 suggestion<');
    expect(html).toContain('✦ 2 suggestions<');
  });

  it('offers to resolve with the AI, off with its reason, and says a failure', () => {
    expect(buttons(banner(null, 'AI is off for this repository')).slice(0, 2)).toEqual(['Show conflicts', '✦ Resolve with Claude: AI is off for this repository']);
    expect(banner({ state: 'failed', error: 'io' })).toContain('role="alert"');
  });
});
