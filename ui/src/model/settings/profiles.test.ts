import { describe, expect, it } from 'vitest';
import type { GlobalRule, IdentitySource, Profile } from '../../api/profiles';
import { errorSentence } from '../../lib/error';
import {
  GlobalWrites,
  NEW_FORM,
  addedRule,
  conditionLabel,
  editedCopy,
  fieldsOf,
  formOf,
  profileProblem,
  profileTags,
  rulesSavable,
  selectionAfterRemoving,
  sourceLabel,
  swatchColour,
  tagsText,
  withPattern,
  workingCopy,
  type ProfileForm,
} from './profiles';

const profile = (file: string, over: Partial<Profile> = {}): Profile => ({
  file,
  name: file.slice(-4),
  userName: 'Ann',
  email: 'ann@x',
  signing: null,
  github: null,
  ai: null,
  missing: false,
  ...over,
});

const saved: ProfileForm = { ...NEW_FORM, name: 'Work', userName: 'Ann', email: 'ann@x' };

describe('the profile form', () => {
  it.each<[string, Partial<ProfileForm>, boolean, string | null]>([
    ['an empty name', { name: '  ' }, false, 'nameEmpty'],
    ['a name of 65 code points', { name: '😀'.repeat(65) }, false, 'nameTooLong'],
    ['a name of 64 code points', { name: '😀'.repeat(64) }, false, null],
    ['a control character in the name', { name: 'Wo\u0007rk' }, false, 'nameControlChar'],
    ['a user name of 129 characters', { userName: 'a'.repeat(129) }, false, 'identityInvalid'],
    ['a user name of 128 characters', { userName: 'a'.repeat(128) }, false, null],
    ['an e-mail with a space', { email: 'ann @x' }, false, 'identityInvalid'],
    ['"<" in the user name', { userName: 'Ann <' }, false, 'identityInvalid'],
    ['a new profile with a name only', { userName: '', email: '' }, true, 'identityInvalid'],
    ['a saved profile without user name and e-mail', { userName: '', email: '' }, false, null],
    ['the login -octo', { github: '-octo' }, false, 'githubLoginInvalid'],
    ['the login octo--cat', { github: 'octo--cat' }, false, 'githubLoginInvalid'],
    ['the login octo-cat', { github: 'octo-cat' }, false, null],
    ['a key of 4097 characters', { format: 'ssh', key: 'k'.repeat(4097) }, false, 'signingKeyInvalid'],
    ['a key of 4096 characters', { format: 'openpgp', key: 'k'.repeat(4096) }, false, null],
    ['signing without a key', { format: 'ssh', key: ' ' }, false, 'signingKeyInvalid'],
  ])('%s', (_name, change, isNew, problem) => {
    expect(profileProblem({ ...saved, ...change }, isNew)).toBe(problem);
  });

  it('says why a new profile with a name only cannot be saved in the fixed sentence', () => {
    expect(errorSentence(profileProblem({ ...NEW_FORM, name: 'Work' }, true)!)).toBe('Use a name and email without < or > or line breaks.');
  });

  it('turns blank fields into none and "Don\'t sign" into no signing', () => {
    expect(fieldsOf({ ...NEW_FORM, name: ' Work ', userName: ' ', email: 'a@b ', github: '' })).toEqual({ name: 'Work', userName: null, email: 'a@b', github: null, signing: null, ai: null });
    expect(fieldsOf({ ...saved, format: 'ssh', key: ' ~/k.pub ', signCommits: false }).signing).toEqual({ format: 'ssh', key: '~/k.pub', signCommits: false });
    expect(formOf(profile('/h/.gitconfig-work', { userName: null, signing: { format: 'openpgp', key: 'K', signCommits: false } }))).toMatchObject({ userName: '', format: 'openpgp', key: 'K', signCommits: false });
  });
});

describe('labels, tags and swatches', () => {
  it.each<[IdentitySource, string]>([
    [{ kind: 'branch', branch: 'main' }, 'Branch main'],
    [{ kind: 'repo' }, 'This repository'],
    [{ kind: 'group', name: 'Team' }, 'Group Team'],
    [{ kind: 'group', name: null }, 'Group'],
    [{ kind: 'repoConfig' }, 'Repo config'],
    [{ kind: 'globalRule', condition: 'gitdir:~/work/' }, 'Rule: folder'],
    [{ kind: 'globalRule', condition: 'gitdir/i:~/work/' }, 'Rule: folder'],
    [{ kind: 'globalRule', condition: 'onbranch:release/*' }, 'Rule: branch'],
    [{ kind: 'globalRule', condition: 'hasconfig:remote.*.url:x' }, 'Rule: remote'],
    [{ kind: 'globalRule', condition: null }, 'Rule'],
    [{ kind: 'default' }, 'Default'],
    [{ kind: 'global' }, 'Git config'],
    [{ kind: 'none' }, 'No git identity'],
  ])('%j reads %s', (source, label) => {
    expect(sourceLabel(source)).toBe(label);
  });

  it('labels an unknown condition "Rule"', () => {
    expect(conditionLabel('other:x')).toBe('Rule');
  });

  it('tags a profile by the default and each rule that uses it, joined with " · "', () => {
    const rules: GlobalRule[] = [
      { condition: { kind: 'default' }, file: 'w' },
      { condition: { kind: 'folder', pattern: '~/w/' }, file: 'w' },
      { condition: { kind: 'branch', pattern: 'r/*' }, file: 'o' },
      { condition: { kind: 'remote', pattern: 'x' }, file: 'w' },
      { condition: { kind: 'other', raw: 'y' }, file: 'w' },
    ];
    expect(tagsText(profileTags('w', { default: 'w', rules }))).toBe('Default · Rule: folder · Rule: remote · Rule');
    expect(profileTags('o', { default: 'w', rules })).toEqual(['Rule: branch']);
  });

  it.each([
    ['', 0],
    ['a', 97 % 4],
    ['ab', (97 * 31 + 98) % 4],
    // Past 32 bits the hash wraps: 31^7 overflows, which a float would not.
    ['/home/ann/.gitconfig-work', [...'/home/ann/.gitconfig-work'].reduce((h, c) => Number((BigInt(h) * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n), 0) % 4],
  ])('the swatch of %j is lane colour %i', (file, colour) => {
    expect(swatchColour(file)).toBe(colour);
  });
});

describe('the rules working copy', () => {
  const stored: GlobalRule[] = [
    { condition: { kind: 'default' }, file: 'w' },
    { condition: { kind: 'other', raw: 'hasconfig:x' }, file: 'o' },
    { condition: { kind: 'folder', pattern: '~/w/' }, file: 'w' },
  ];

  it('starts from the stored rules without the default and appends a folder rule', () => {
    const copy = editedCopy(null, stored, addedRule);
    expect(copy.rules).toEqual([stored[1], stored[2], { condition: { kind: 'folder', pattern: '' }, file: '' }]);
    expect(workingCopy(copy, stored)).toBe(copy);
    expect(workingCopy(copy, structuredClone(stored))).toBe(copy);
  });

  it('is dropped when the stored rules change underneath', () => {
    const copy = editedCopy(null, stored, addedRule);
    const changed = [...stored, { condition: { kind: 'branch', pattern: 'main' }, file: 'w' } as GlobalRule];
    expect(workingCopy(copy, changed)).toBeNull();
    expect(editedCopy(copy, changed, (r) => r).rules).toHaveLength(3);
  });

  it.each<[string, GlobalRule[], boolean]>([
    ['complete rules', [{ condition: { kind: 'folder', pattern: '~/w/' }, file: 'w' }], true],
    ['a rule without a profile', [{ condition: { kind: 'folder', pattern: '~/w/' }, file: '' }], false],
    ['a blank pattern', [{ condition: { kind: 'remote', pattern: ' ' }, file: 'w' }], false],
    ['an other rule', [{ condition: { kind: 'other', raw: '' }, file: 'w' }], true],
  ])('%s can be saved: %s', (_n, rules, ok) => {
    expect(rulesSavable(rules)).toBe(ok);
  });

  it('leaves an other rule unchanged when a pattern is typed', () => {
    const other: GlobalRule = { condition: { kind: 'other', raw: 'x' }, file: 'w' };
    expect(withPattern(other, 'y')).toBe(other);
  });
});

describe('removing the selected profile', () => {
  const list = ['a', 'b', 'c'].map((f) => profile(f));
  it.each([
    ['a', 'b'],
    ['b', 'c'],
    ['c', 'b'],
  ])('removing %s selects %s', (file, next) => {
    expect(selectionAfterRemoving(list, file)).toBe(next);
  });
  it('selects a new profile when none is left', () => {
    expect(selectionAfterRemoving([profile('a')], 'a')).toBeNull();
  });
});

describe('writes to ~/.gitconfig', () => {
  function writes(consent: boolean) {
    const log: string[] = [];
    let allowed = consent;
    const w = new GlobalWrites({
      consent: () => allowed,
      grantGlobalConsent: async () => {
        log.push('grant');
        allowed = true;
      },
      refresh: async () => void log.push('refresh'),
      loud: async (run) => {
        try {
          await run();
          return null;
        } catch (e) {
          return (e as { kind: string }).kind;
        }
      },
    });
    return { w, log };
  }

  it('asks first, and "Allow" grants, refreshes and runs the waiting write without a second click', async () => {
    const { w, log } = writes(false);
    expect(await w.run(async () => void log.push('write'))).toBe('asking');
    expect(w.get().asking).toBe(true);
    expect(log).toEqual([]);
    expect(await w.allow()).toBeNull();
    expect(log).toEqual(['grant', 'refresh', 'write', 'refresh']);
    expect(w.get()).toEqual({ asking: false, running: false });
  });

  it('"Cancel" writes nothing', async () => {
    const { w, log } = writes(false);
    await w.run(async () => void log.push('write'));
    w.cancel();
    expect(w.get().asking).toBe(false);
    expect(log).toEqual([]);
  });

  it('runs one write at a time and refreshes after a failed one', async () => {
    const { w, log } = writes(true);
    let finish!: () => void;
    const first = w.run(() => new Promise<void>((r) => (finish = r)));
    expect(w.get().running).toBe(true);
    expect(await w.run(async () => void log.push('second'))).toBe('busy');
    finish();
    expect(await first).toBeNull();
    expect(await w.run(() => Promise.reject({ kind: 'io' }))).toBe('io');
    expect(log).toEqual(['refresh', 'refresh']);
  });
});
