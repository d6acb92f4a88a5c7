// @vitest-environment happy-dom
// "Set up editor" on the notice that the editor could not start: it opens the editor
// settings and dismisses the notice.

import { act, createElement } from 'react';
import { expect, it, vi } from 'vitest';
import { mountedRoot } from '../lib/mounted';
import { noSyncActions as sync } from '../model/repo/testing';
import { NoticeStrip } from './RepoChrome';

const dom = mountedRoot();

it('opens the editor settings and dismisses the notice', () => {
  const { host, root } = dom;
  const onEditorSettings = vi.fn();
  const onDismiss = vi.fn();
  act(() => root.render(createElement(NoticeStrip, { notice: { kind: 'editorFailed', error: 'editorNotFound' }, exits: null, onShowConflicts: null, onDismiss, onRetry() {}, onEditorSettings, sync })));
  const button = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Set up editor');
  act(() => button!.click());
  expect([onEditorSettings.mock.calls.length, onDismiss.mock.calls.length]).toEqual([1, 1]);
});
