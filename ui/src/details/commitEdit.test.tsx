// @vitest-environment happy-dom
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { EditBar, EditForm, EditedMark, type CommitEditProps } from './CommitEdit';

const props = (more: Partial<CommitEditProps> = {}): CommitEditProps => ({
  state: { kind: 'editing', summary: 'x'.repeat(75), body: '', profile: null, upstream: 'origin/main', branch: 'main', head: 'h', focus: 'summary' },
  pending: null,
  startReason: null,
  saveReason: null,
  profiles: [],
  onStart: () => undefined,
  onChange: () => undefined,
  onSave: () => undefined,
  onCancel: () => undefined,
  onUndo: () => undefined,
  ...more,
});
const html = (el: ReturnType<typeof createElement>) => {
  const div = document.createElement('div');
  div.innerHTML = renderToStaticMarkup(el);
  return div;
};

describe('the commit edit views', () => {
  it('counts down from 72, warns about a pushed commit, offers to keep the author, and blocks an empty summary', () => {
    const form = html(createElement(EditForm, { edit: props({ saveReason: 'Write a summary' }), author: { name: 'Ann', email: 'ann@x' } }));
    expect(form.querySelector('form')?.getAttribute('aria-label')).toBe('Edit message and author');
    expect(form.querySelector('.vorn-edit-count')?.textContent).toBe('-3');
    expect(form.querySelector('.vorn-edit-count')?.getAttribute('data-tone')).toBe('caution');
    expect(form.textContent).toContain('This commit is on origin/main. Applying rewrites it and needs a force push.');
    expect(form.querySelector('[aria-label="Author: Ann ann@x"]')).not.toBeNull();
    expect(form.querySelector('textarea')?.getAttribute('placeholder')).toBe('Add a description');
    const save = [...form.querySelectorAll('button')].find((b) => b.textContent === 'Save edit')!;
    expect(save.hasAttribute('disabled')).toBe(true);
    expect(save.getAttribute('title')).toBe('Write a summary');
  });

  it('marks a waiting edit', () => {
    const pending = { summary: 's', body: '', profile: null, upstream: null, original: { message: 'm', authorName: 'a', authorEmail: 'e' } };
    const mark = html(createElement(EditedMark, { edit: props({ pending }) }));
    expect(mark.querySelector('[title="Not applied yet"]')?.textContent).toBe('Edited');
    expect(mark.querySelector('button')?.textContent).toBe('Undo edit');
    expect(html(createElement(EditedMark, { edit: props() })).textContent).toBe('');
  });

  it.each([
    [1, '1 edited commit on main'],
    [2, '2 edited commits on main'],
  ])('the bar names %i edits and says Applying… while applying', (count, text) => {
    const bar = html(createElement(EditBar, { count, branch: 'main', applying: true, error: null, confirm: null, reason: null, onApply: () => undefined, onDiscard: () => undefined, onDismiss: () => undefined }));
    expect(bar.textContent).toBe(`${text}DiscardApplying\u2026`);
  });
});
