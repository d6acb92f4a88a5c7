import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import type { MarkdownBlock, Preview, PreviewRequest } from '../api/desktop';
import { ImagePreview, MarkdownPreview } from './PreviewPane';
import { cut, formatSize, nodeCount, PreviewLoader, readImageMode, safeLink, secondsLeft, type PreviewTarget } from '../model/preview/previewModel';

const text = (t: string) => ({ kind: 'text', text: t });
const para = (t: string): MarkdownBlock => ({ kind: 'paragraph', inlines: [text(t)] });
const list = (n: number): MarkdownBlock => ({ kind: 'list', ordered: false, start: 1, items: Array.from({ length: n }, (_, i) => ({ checked: null, blocks: [para(`item ${i}`)] })) });
const image = (id: string, bytes = 2048): Preview => ({ kind: 'image', id, dataUrl: `data:image/png;base64,${id}`, bytes });

describe('sizes and the image layout', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10 * 1024, '10 KB'],
    [10.6 * 1024, '11 KB'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('%d bytes read %s', (bytes, want) => {
    expect(formatSize(bytes)).toBe(want);
  });

  it('reads a stored swipe choice, anything else or a failing storage as side by side', () => {
    expect(readImageMode({ getItem: () => 'swipe' })).toBe('swipe');
    expect(readImageMode({ getItem: () => 'grid' })).toBe('sideBySide');
    expect(
      readImageMode({
        getItem: () => {
          throw new Error('denied');
        },
      }),
    ).toBe('sideBySide');
  });
});

describe('link safety', () => {
  it.each([
    ['https://example.com/a?b=c#d', 'https://example.com/a?b=c#d'],
    ['http://example.com', 'http://example.com'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com/x', null],
    ['vscode://open', null],
    ['https://user@evil.com/', null],
    ['https://example.com/path@here', 'https://example.com/path@here'],
    ['https:///example.com', null],
    ['https://exa mple.com', null],
    ['https://example.com/\u0007', null],
    ['https://example.com/\u0085', null],
    ['https://example.com/<script>', null],
    ['https://example.com/a|b', null],
    ['https://exämple.com', null],
    ['mailto:ann@example.com', 'mailto:ann@example.com'],
    ['mailto:ann@example.com?subject=Hi%20there&x-evil=1&attach=/etc/passwd', 'mailto:ann@example.com?subject=Hi%20there'],
    ['mailto:ann@example.com,%20bob@example.com#frag', 'mailto:ann@example.com,bob@example.com'],
    ['mailto:ann@example.com?CC=bob@example.com&body=a%26b', 'mailto:ann@example.com?cc=bob@example.com&body=a%26b'],
    ['mailto:?subject=Hi', 'mailto:?subject=Hi'],
    ['mailto:', null],
    ['mailto:ann@example.com%3Fbody=x', null],
    ['mailto:ann@example.com%0A', null],
    ['mailto:ann@example.com%E2%80%AE', null],
    ['mailto:ann@example.com?cc=x;y', null],
    ['mailto:%E0%A4%A', null],
  ])('%j opens as %j', (target, want) => {
    expect(safeLink(target)).toBe(want);
  });

  it('draws an unsafe link as its plain text and a safe one as a link with its target as tooltip', () => {
    const block: MarkdownBlock = {
      kind: 'paragraph',
      inlines: [
        { kind: 'link', href: 'javascript:alert(1)', children: [text('click me')] },
        text(' and '),
        { kind: 'link', href: 'https://example.com', children: [text('site')] },
      ],
    };
    const out = renderToStaticMarkup(createElement(MarkdownPreview, { state: { old: null, new: { kind: 'markdown', id: '1', blocks: [block] }, error: null }, onOpen: () => undefined }));
    expect(out).toContain('<p>click me and <a href="https://example.com" title="https://example.com" draggable="false">site</a></p>');
    expect(out).not.toContain('javascript');
  });
});

describe('drawing Markdown', () => {
  const draw = (blocks: MarkdownBlock[], budget?: number) =>
    renderToStaticMarkup(createElement(MarkdownPreview, { state: { old: null, new: { kind: 'markdown', id: '1', blocks }, error: null }, onOpen: () => undefined, initialBudget: budget }));

  it('draws headings within h1-h6, numbered lists from their start, task boxes in their paragraph, and tables aligned', () => {
    const out = draw([
      { kind: 'heading', level: 9, inlines: [text('Deep')] },
      { kind: 'list', ordered: true, start: 3, items: [{ checked: true, blocks: [para('done')] }, { checked: false, blocks: [para('open')] }] },
      { kind: 'table', head: [[text('a')], [text('b')]], aligns: ['right', 'none'], rows: [[[text('1')], [text('2')]]] },
      { kind: 'html', text: '<b>raw</b>' },
      { kind: 'paragraph', inlines: [{ kind: 'image', alt: 'logo' }, { kind: 'html', text: '<i>' }] },
    ]);
    expect(out).toContain('<h6>Deep</h6>');
    expect(out).toContain('<ol start="3">');
    expect(out).toMatch(/<li class="vorn-md-task"><p><input type="checkbox" disabled="" aria-label="Task done" readOnly="" checked=""\/> done<\/p><\/li>/);
    expect(out).toContain('aria-label="Task open"');
    expect(out).toContain('<th style="text-align:right">a</th><th>b</th>');
    expect(out).toContain('<pre class="vorn-md-html">&lt;b&gt;raw&lt;/b&gt;</pre>');
    expect(out).toContain('<span class="vorn-md-image">logo</span><span class="vorn-mono">&lt;i&gt;</span>');
    expect(out).not.toContain('<img');
  });

  it('fails on a node of another kind', () => {
    expect(() => draw([{ kind: 'footnote' }])).toThrow('Unhandled Markdown node');
  });

  it('counts nodes and cuts a long list inside itself to the 2,000-node budget', () => {
    expect(nodeCount(para('x'))).toBe(2);
    expect(nodeCount(list(3))).toBe(1 + 3 * 3);
    const big = list(1000); // 3001 nodes
    const shown = cut([para('intro'), big, para('after')], 2000);
    expect(shown.complete).toBe(false);
    // 2 for the intro, 1 for the list, 3 per item: 665 items fit.
    expect(shown.blocks).toHaveLength(2);
    expect((shown.blocks[1]!.items as unknown[]).length).toBe(665);
    expect(cut([para('a'), para('b')], 2000)).toEqual({ blocks: [para('a'), para('b')], complete: true });
    const out = draw([para('intro'), big, para('after')]);
    expect(out).toContain('item 664');
    expect(out).not.toContain('item 665');
    expect(out).toContain('This file is large, so it loads in parts as you scroll.');
    expect(out).toContain('Load all');
    expect(out).toContain('Loading more');
  });

  it('estimates the seconds left, at least one', () => {
    expect(secondsLeft(10_000, 100, 2000)).toBe(1);
    expect(secondsLeft(100_000, 500, 2000)).toBe(25);
  });

  it('previews the old side of a deleted file, and says why another side cannot be drawn', () => {
    const state = (next: Preview, old: Preview | null = null) => ({ old, new: next, error: null });
    const deleted = renderToStaticMarkup(createElement(MarkdownPreview, { state: state({ kind: 'missing' }, { kind: 'markdown', id: 'o', blocks: [para('old text')] }), onOpen: () => undefined }));
    expect(deleted).toContain('<p>old text</p>');
    const large = renderToStaticMarkup(createElement(MarkdownPreview, { state: state({ kind: 'tooLarge', bytes: 11 * 1024 * 1024 }), onOpen: () => undefined }));
    expect(large).toContain('Too large to preview (11 MB)');
    expect(large).toContain('The Diff tab still shows the changes.');
  });
});

describe('image previews', () => {
  const draw = (old: Preview | null, next: Preview | null, mode: 'sideBySide' | 'swipe' = 'sideBySide') =>
    renderToStaticMarkup(createElement(ImagePreview, { state: { old, new: next, error: null }, initialMode: mode }));

  it('shows an added image as "Added" before, with swipe disabled even when swipe was chosen', () => {
    const out = draw({ kind: 'missing' }, image('n', 1536), 'swipe');
    expect(out).toContain('aria-label="Before"><header class="vorn-preview-head"><span>Before</span></header><div class="vorn-preview-note">Added</div>');
    expect(out).toContain('<button type="button" aria-pressed="false" disabled="" title="Both versions are needed to swipe">Swipe</button>');
    expect(out).toContain('<span class="vorn-muted">1.5 KB</span>');
    expect(out).not.toContain('Swipe between before and after');
  });

  it('offers swipe with both images, and names other sides', () => {
    expect(draw(image('o'), image('n'), 'swipe')).toContain('aria-label="Swipe between before and after"');
    const out = draw({ kind: 'tooLarge', bytes: 20 * 1024 * 1024 }, { kind: 'missing' });
    expect(out).toContain('Too large to preview (20 MB)');
    expect(out).toContain('Deleted');
    expect(draw({ kind: 'unsupported' }, image('n'))).toContain('Can&#x27;t preview this file');
    expect(draw(null, image('n'))).toContain('Loading preview');
  });
});

describe('loading previews', () => {
  const target: PreviewTarget = { side: { kind: 'commit', sha: 'abc' }, path: 'a.png', oldPath: null };
  const deferred = () => {
    const calls: { req: PreviewRequest; resolve: (p: Preview) => void; reject: (e: unknown) => void }[] = [];
    const api = { getPreview: vi.fn((_path: string, req: PreviewRequest) => new Promise<Preview>((resolve, reject) => calls.push({ req, resolve, reject }))) };
    return { api, calls };
  };
  const flush = () => new Promise((r) => setTimeout(r, 0));

  it('loads both sides of an image, runs a reload during a load once after it, and keeps an equal answer', async () => {
    const { api, calls } = deferred();
    const loader = new PreviewLoader(api, '/r', target, 'image');
    loader.reload();
    loader.reload();
    loader.reload();
    expect(calls.map((c) => c.req.which)).toEqual(['old', 'new']);
    expect(calls[0]!.req).toEqual({ diff: { side: target.side, path: 'a.png', oldPath: null, ignoreWhitespace: false }, which: 'old', kind: 'image' });
    calls[0]!.resolve({ kind: 'missing' });
    calls[1]!.resolve(image('n'));
    await flush();
    const first = loader.get();
    expect(first.new).toEqual(image('n'));
    expect(calls).toHaveLength(4);
    calls[2]!.resolve({ kind: 'missing' });
    calls[3]!.resolve(image('n'));
    await flush();
    expect(loader.get()).toBe(first);
    expect(calls).toHaveLength(4);
  });

  it('keeps the shown side on a failure and sets the error', async () => {
    const { api, calls } = deferred();
    const loader = new PreviewLoader(api, '/r', { ...target, path: 'a.md' }, 'markdown');
    loader.reload();
    calls[0]!.resolve({ kind: 'markdown', id: '1', blocks: [] });
    await flush();
    const shown = loader.get().new;
    loader.reload();
    calls[1]!.reject({ kind: 'io', message: 'x' });
    await flush();
    expect(loader.get().new).toBe(shown);
    expect(loader.get().error).toBe('io');
    // Markdown asks for the old side only when the new one is missing.
    expect(calls.map((c) => c.req.which)).toEqual(['new', 'new']);
  });

  it('asks nothing for a range side or without a kind', () => {
    const { api } = deferred();
    new PreviewLoader(api, '/r', { ...target, side: { kind: 'range', from: 'a', to: 'b' } }, 'image').reload();
    new PreviewLoader(api, '/r', target, null).reload();
    new PreviewLoader(api, '/r', null, 'image').reload();
    expect(api.getPreview).not.toHaveBeenCalled();
  });
});
