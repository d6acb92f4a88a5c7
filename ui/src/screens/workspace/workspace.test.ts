import { describe, expect, it } from 'vitest';
import { installCommand, stoppingText } from '../../kit/texts';

describe('the quit and Git-missing texts', () => {
  it.each([
    [['remote'], 'Stopping the fetch, pull or push…'],
    [['clone', 'commit'], 'Stopping the clone and the commit…'],
    [['clone', 'ai', 'rebase'], 'Stopping the clone, the AI and the rebase…'],
    [[], 'Stopping git…'],
  ] as const)('%j reads %s', (kinds, text) => {
    expect(stoppingText(kinds)).toBe(text);
  });

  it('offers an install command on Windows and macOS only', () => {
    expect([installCommand('windows'), installCommand('macos'), installCommand('linux')]).toEqual([
      'winget install --id Git.Git -e',
      'xcode-select --install',
      null,
    ]);
  });
});
