import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { CodeReview, CommitExplanation } from '../api/aiReview';
import { VornApiError } from '../lib/error';
import type { AnswerResult } from '../model/ai/useAiAnswer';
import { aiTexts } from '../model/ai/texts';
import { BranchCard, ExplainCard, ReviewPanel, reviewedText, type ReviewPanelProps } from './AiCards';

const t = aiTexts('Claude');
const noop = () => undefined;

function result<T>(more: Partial<AnswerResult<T>>): AnswerResult<T> {
  return { answer: null, answeredAt: null, phase: 'idle', lookedUp: true, startedAt: null, error: null, superseded: false, ask: noop, askAgain: noop, ...more };
}

const review: CodeReview = {
  summary: 'Mostly fine.',
  findings: [
    { kind: 'bug', path: 'src/a.ts', line: 12, text: 'Off by one.' },
    { kind: 'risk', path: 'src/b.ts', line: null, text: 'Races the watcher.' },
    { kind: 'test', path: 'src/c.ts', line: 3, text: 'No test for empty input.' },
  ],
  range: null,
};

function panel(more: Partial<ReviewPanelProps>): string {
  const props: ReviewPanelProps = {
    review: result<CodeReview>({}),
    texts: t,
    files: null,
    onAsk: noop,
    onAskAgain: noop,
    onCancel: noop,
    onOpenFinding: noop,
    canOpen: () => true,
    consent: null,
    blocked: null,
    title: t.reviewHeading,
    ...more,
  };
  return renderToStaticMarkup(createElement(ReviewPanel, props));
}

const text = (html: string) => html.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ').trim();

describe('the review panel', () => {
  it.each([
    ['with a file count', 3, 'Claude is reviewing 3 files'],
    ['with one file', 1, 'Claude is reviewing 1 file'],
    ['without a count', null, 'Claude is reviewing'],
  ])('while running %s reads the busy line above three placeholder bars', (_name, files, line) => {
    const html = panel({ review: result({ phase: 'running', startedAt: Date.now() }), files });
    expect(text(html)).toContain(`${line} Cancel`);
    expect(html.match(/vorn-shimmer/g)?.length).toBe(3);
  });

  it('answered: the summary, each finding with its label and place, and the findings as buttons only where they open', () => {
    const html = panel({ review: result({ phase: 'answered', answer: review }), canOpen: (f) => f.kind !== 'risk' });
    const words = text(html);
    expect(words).toContain('✦ Review Mostly fine.');
    expect(words).toContain('Bug src/a.ts:12 Off by one.');
    expect(words).toContain('Risk src/b.ts Races the watcher.');
    expect(words).toContain('Missing test src/c.ts:3 No test for empty input.');
    expect(html.match(/<button[^>]*data-finding/g)?.length).toBe(2);
    expect(html).toMatch(/<div class="vorn-ai-finding" data-finding="">.*Risk/);
    expect(html).toContain('vorn-tone-negative">Bug');
    expect(html).toContain('vorn-tone-caution">Risk');
    expect(html).toContain('vorn-tone-muted">Missing test');
  });

  it.each([
    ['no findings', { ...review, findings: [] }, null, 'No problems found. Review again'],
    ['a later failure', { ...review, findings: [] }, new VornApiError('aiTimedOut', ''), 'No problems found.'],
  ])('answered with %s', (_name, answer, error, expected) => {
    const words = text(panel({ review: result({ phase: 'answered', answer, error }) }));
    expect(words).toContain(expected);
    if (error) expect(words).not.toBe(text(panel({ review: result({ phase: 'answered', answer }) })));
  });

  it('disables "Review again" and the review button with the blocked reason', () => {
    const answered = panel({ review: result({ phase: 'answered', answer: review }), blocked: 'Claude is answering' });
    expect(answered).toMatch(/<button[^>]*disabled=""[^>]*title="Claude is answering"[^>]*>Review again</);
    const idle = panel({ blocked: 'Claude is answering' });
    expect(idle).toMatch(/<button[^>]*disabled=""[^>]*title="Claude is answering"[^>]*>✦ Review with Claude</);
  });

  it('shows a cached review without consent: an answer needs no Allow, the idle panel offers the review button', () => {
    const consent = { repository: 'r', provider: 'claude' as const, login: null, onAllow: noop };
    const cached = text(panel({ review: result({ phase: 'answered', answer: review, answeredAt: 0 }), consent }));
    expect(cached).toContain('Off by one.');
    expect(cached).not.toContain('Allow');
    expect(text(panel({ consent }))).toBe('✦ Review with Claude');
  });

  it('titles the working changes "Review of your changes" with the time of the answer', () => {
    const now = 10 * 60_000;
    const html = panel({ review: result({ phase: 'answered', answer: review }), title: t.reviewChangesTitle, subtitle: reviewedText(t, now - 5 * 60_000, now) });
    expect(text(html)).toContain('✦ Review of your changes Reviewed 5 minutes ago');
    expect(reviewedText(t, now - 10_000, now)).toBe('Reviewed now');
    expect(reviewedText(t, null, now)).toBeNull();
  });

  it('shows a failure before the review button', () => {
    expect(text(panel({ review: result({ phase: 'failed', error: new VornApiError('aiTimedOut', '') }) }))).toMatch(/.+ ✦ Review with Claude$/);
  });
});

describe('the explanation cards', () => {
  const explanation: CommitExplanation = { summary: 'Adds x.', files: [{ path: 'a.txt', note: 'new file' }] };
  const card = (explain: AnswerResult<CommitExplanation>, more = {}) =>
    text(renderToStaticMarkup(createElement(ExplainCard, { explain, texts: t, reading: t.readingCommit(2), consent: null, blocked: null, onAsk: noop, onCancel: noop, ...more })));

  it.each([
    ['idle', result<CommitExplanation>({}), '✦ What this changed'],
    ['running', result<CommitExplanation>({ phase: 'running', startedAt: Date.now() }), 'Reading 2 files Cancel'],
    ['answered', result<CommitExplanation>({ phase: 'answered', answer: explanation }), '✦ What this changed Adds x. ✦ Review Ask a follow-up'],
  ])('%s', (_name, explain, expected) => {
    expect(card(explain, { onReview: noop, onFollowUp: noop })).toBe(expected);
  });

  it('reads "{n}+ files" for a cut list and the branch card lists each file', () => {
    expect(t.readingCommitMore(300)).toBe('Reading 300+ files');
    const html = renderToStaticMarkup(
      createElement(BranchCard, {
        branch: 'topic',
        base: 'main',
        texts: t,
        explain: { explain: result({ phase: 'answered', answer: explanation }), consent: null, blocked: null, onAsk: noop, onCancel: noop },
        review: null,
        onClose: noop,
      }),
    );
    expect(text(html)).toBe('topic vs main ✦ What this changed Adds x. a.txt new file');
    expect(text(renderToStaticMarkup(createElement(BranchCard, { branch: 'topic', base: 'main', texts: t, explain: { explain: result<CommitExplanation>({ phase: 'running', startedAt: Date.now() }), consent: null, blocked: null, onAsk: noop, onCancel: noop }, review: null, onClose: noop })))).toBe(
      'topic vs main Reading the branch Cancel',
    );
  });
});
