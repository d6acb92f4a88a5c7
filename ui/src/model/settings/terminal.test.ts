import { describe, expect, it } from 'vitest';
import type { ShellEntry } from '../../api/terminal';
import type { VornErrorKind } from '../../lib/error';
import { ShellField, fieldStart, shellRow, type ShellChoice } from './terminal';

const FOUND: ShellEntry[] = [
  { name: 'bash', path: '/bin/bash' },
  { name: 'zsh', path: '/usr/bin/zsh' },
];

describe('shell choice', () => {
  it.each<[ShellChoice, string | null, string]>([
    [{ kind: 'default' }, 'default', ''],
    [{ kind: 'path', path: '/usr/bin/zsh' }, '/usr/bin/zsh', ''],
    [{ kind: 'path', path: '/opt/nu' }, null, '/opt/nu'],
  ])('%j selects the row %s with the field %j', (choice, row, field) => {
    expect(shellRow(choice, FOUND)).toBe(row);
    expect(fieldStart(choice, FOUND)).toBe(field);
  });
});

describe('the field of a shell Vorn did not find', () => {
  function field(answers: (VornErrorKind | null)[]) {
    let choice: ShellChoice = { kind: 'default' };
    const writes: string[] = [];
    const f = new ShellField(
      () => choice,
      async (path) => {
        writes.push(path);
        const error = answers.shift() ?? null;
        if (error === null) choice = { kind: 'path', path };
        return error;
      },
    );
    f.reset(FOUND);
    return { f, writes };
  }

  it('writes a typed path once on blur, and then shows it as the chosen path', async () => {
    const { f, writes } = field([null]);
    f.type('  /opt/nu ');
    await f.commit('blur', FOUND);
    await f.commit('blur', FOUND);
    expect(writes).toEqual(['/opt/nu']);
    expect(f.get()).toEqual({ text: '/opt/nu', error: null });
  });

  it('does not retry a failed path on the next blur, and retries it on Enter', async () => {
    const { f, writes } = field(['invalidUrl', null]);
    f.type('/nope');
    await f.commit('blur', FOUND);
    expect(f.get()).toEqual({ text: '/nope', error: 'invalidUrl' });
    await f.commit('blur', FOUND);
    expect(writes).toEqual(['/nope']);
    await f.commit('enter', FOUND);
    expect(writes).toEqual(['/nope', '/nope']);
    expect(f.get().error).toBeNull();
  });

  it('only resets an empty field or one with the chosen path', async () => {
    const { f, writes } = field([]);
    f.type('   ');
    await f.commit('enter', FOUND);
    expect(writes).toEqual([]);
    expect(f.get().text).toBe('');
  });

  it('drops the answer of a write in flight when typing again', async () => {
    let finish: (e: VornErrorKind | null) => void = () => undefined;
    const f = new ShellField(() => ({ kind: 'default' }), () => new Promise((r) => (finish = r)));
    f.reset(FOUND);
    f.type('/a');
    const commit = f.commit('enter', FOUND);
    f.type('/ab');
    finish('invalidUrl');
    await commit;
    expect(f.get()).toEqual({ text: '/ab', error: null });
  });
});
