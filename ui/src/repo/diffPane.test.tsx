import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { CommandDispatcher } from '../model/app/dispatcher';
import { buildKeymap } from '../model/app/keys';
import { CommandContext } from '../kit/commands';
import { DiffPane, fileMenuSubject, type DiffPaneProps, type DiffTarget } from './DiffPane';
import { DiffHead } from './DiffHead';
import type { PreviewKind } from '../model/preview/previewModel';
import { DiffCalls } from '../model/repo/diffPane';
import type { RangeSide } from '../model/repo/openDiff';
import { SHA, change, rangeSide, repoStatus } from '../model/repo/testing';

const range = (more: Partial<RangeSide> = {}) => rangeSide({ layout: { kind: 'apart', between: 2 }, ...more });

const never = () => new Promise<never>(() => undefined);
const api = { getDiff: never, stageHunk: never, unstageHunk: never, discardHunk: never, stageFiles: never, unstageFiles: never, discardFiles: never, openExternal: never, getPreview: never };

function draw(target: DiffTarget, more: Partial<DiffPaneProps> = {}): string {
  const props: DiffPaneProps = {
    diffs: new DiffCalls(api, '/r'),
    target,
    status: repoStatus({ unstaged: [change('f.txt')] }),
    busy: false,
    submit: async () => null,
    layout: 'inline',
    onLayout: () => undefined,
    ignoreWhitespace: false,
    onIgnoreWhitespace: () => undefined,
    onClose: () => undefined,
    onStepFile: () => true,
    onMenu: () => undefined,
    active: true,
    maximised: false,
    onMaximise: () => undefined,
    rangeView: 'combined',
    onRangeView: () => undefined,
    onShowLogs: () => undefined,
    ...more,
  };
  return renderToStaticMarkup(
    createElement(CommandContext.Provider, { value: { dispatcher: new CommandDispatcher(() => undefined), keymap: buildKeymap({}), platform: 'linux' } }, createElement(DiffPane, props)),
  );
}

const buttons = (html: string) => [...html.matchAll(/<button[^>]*>(.*?)<\/button>/g)].map((m) => m[1]!.replace(/<[^>]+>/g, ''));

describe('the head of a file with a preview', () => {
  const head = (preview: PreviewKind | null, previewOn: boolean) =>
    renderToStaticMarkup(
      createElement(DiffHead, {
        name: 'f',
        label: { text: 'Unstaged', title: null, mono: false },
        onMenu: () => undefined,
        working: null,
        filesOff: true,
        onFiles: () => undefined,
        onAskDiscard: () => undefined,
        range: null,
        byCommit: false,
        onRangeView: () => undefined,
        preview,
        previewOn,
        onPreview: () => undefined,
        layout: 'inline',
        onLayout: () => undefined,
        ignoreWhitespace: false,
        onIgnoreWhitespace: () => undefined,
        maximised: false,
        onMaximise: () => undefined,
        onClose: () => undefined,
      }),
    );
  it.each([
    ['image', true, false],
    ['svg', true, false],
    ['image', false, true],
    ['markdown', false, true],
    [null, false, true],
  ] as const)('%s with the preview %s shows the layout and whitespace choices: %s', (kind, on, shown) => {
    const html = head(kind, on);
    for (const text of ['Inline', 'Split', 'Ignore whitespace']) expect(html.includes(`>${text}<`), text).toBe(shown);
  });
});

describe('the diff pane beyond the working tree', () => {
  it('names a commit by its short SHA and offers no writes', () => {
    const html = draw({ side: { kind: 'commit', sha: SHA('d') }, file: change('f.txt') });
    expect(html).toContain(`title="${SHA('d')}">ddddddd</span>`);
    expect(buttons(html)).not.toContain('Stage file');
    expect(buttons(html)).not.toContain('Unstage file');
    expect(buttons(html)).not.toContain('Discard file');
    expect(html).not.toContain('No ');
  });

  it('offers the working tree its file buttons', () => {
    expect(buttons(draw({ side: 'unstaged', file: change('f.txt') }))).toEqual(expect.arrayContaining(['Stage file', 'Discard file']));
    expect(draw({ side: 'staged', file: change('f.txt') })).toContain('No staged changes in f.txt');
  });

  it('maximises and restores from its own button', () => {
    const small = draw({ side: 'staged', file: change('f.txt') });
    expect(small).toMatch(/aria-label="Maximise diff" aria-pressed="false" title="Maximise"/);
    expect(draw({ side: 'staged', file: change('f.txt') }, { maximised: true })).toMatch(/aria-label="Maximise diff" aria-pressed="true" title="Restore"/);
  });

  it('shows a combined range with the note of what it leaves out and the choice of one diff per commit', () => {
    const html = draw({ side: range(), file: change('f.txt') });
    expect(html).toContain('aria-label="Combined or by commit"');
    expect(html).toContain('<button type="button" aria-pressed="true">Combined</button>');
    expect(html).toContain("Only the 3 selected commits&#x27; changes. The 2 commits between them are left out.");
    expect(html).toContain('3 commits');
    expect(html).not.toContain('vorn-by-commit');
  });

  it('shows a range that does not apply one commit at a time, each commit that changes the file in its section', () => {
    const html = draw({ side: range({ applies: false }), file: change('f.txt') });
    expect(html).toContain('aria-disabled="true" title="These changes need the commits between them">Combined</button>');
    expect(html).toContain('<button type="button" aria-pressed="true">By commit</button>');
    expect(html).toContain('aria-label="1 ccccccc newest"');
    expect(html).toContain('aria-label="3 aaaaaaa oldest"');
    expect(html).not.toContain('middle');
    // Chosen by the user, the per-commit view shows even when the combined one applies.
    expect(draw({ side: range(), file: change('f.txt') }, { rangeView: 'commits' })).toContain('aria-label="1 ccccccc newest"');
    // With one commit changing the file there is nothing to choose.
    expect(draw({ side: range({ touching: 1 }), file: change('f.txt') }, { rangeView: 'commits' })).not.toContain('Combined or by commit');
  });

  it.each([
    ['an unstaged file', { side: 'unstaged' as const, file: change('f') }, { kind: 'unstaged', files: [change('f')], folder: null }],
    ['a commit file', { side: { kind: 'commit' as const, sha: 's1' }, file: change('f') }, { kind: 'commit', sha: 's1', stash: false, files: [change('f')] }],
    ['a stash file', { side: { kind: 'commit' as const, sha: 's1', stash: true }, file: change('f') }, { kind: 'commit', sha: 's1', stash: true, files: [change('f')] }],
    ['a range file, by its newest commit that changes it', { side: range({ commits: [{ sha: 'n', summary: '', touches: false }, { sha: 't', summary: '', touches: true }] }), file: change('f') }, { kind: 'range', sha: 't', files: [change('f')] }],
    ['a range file no listed commit changes, by its end', { side: range({ commits: [] }), file: change('f') }, { kind: 'range', sha: SHA('f'), files: [change('f')] }],
  ])('opens the file menu of %s', (_name, target, subject) => {
    expect(fileMenuSubject(target)).toEqual(subject);
  });
});
