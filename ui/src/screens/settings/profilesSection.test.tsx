// @vitest-environment happy-dom
// The profiles section mounted on a fake back end: when the form's problem shows and Save
// is allowed, the limit of profiles, where the selection goes on removal, the key note, the
// rules' Save, and the consent question before the first write to ~/.gitconfig.

import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import type { Profile, ProfileList } from '../../api/profiles';
import { RepoSettingsStore, initialRepoSettings } from '../../model/app/repoSettings';
import { ProfilesSection } from './ProfilesSection';

const profile = (n: number): Profile => ({ file: `/h/.gitconfig-p${n}`, name: `P${n}`, userName: 'Ann', email: `p${n}@x`, signing: null, github: null, ai: null, missing: false });

let listing: ProfileList;

function fakeApi() {
  return {
    listProfiles: vi.fn(async () => structuredClone(listing)),
    saveProfile: vi.fn(async (file: string | null, fields: { name: string }) => {
      const saved = { ...profile(99), file: file ?? `/h/.gitconfig-${fields.name}`, name: fields.name };
      if (!file) listing.profiles.push(saved);
      return saved;
    }),
    addProfileFile: vi.fn(),
    removeProfile: vi.fn(async (file: string) => {
      listing.profiles = listing.profiles.filter((p) => p.file !== file);
      return null;
    }),
    setGlobalRules: vi.fn(async (d: string | null) => {
      listing.global.default = d;
      return null;
    }),
    grantGlobalConsent: vi.fn(async () => {
      listing.consent = true;
      return null;
    }),
    moveGlobalUser: vi.fn(),
    checkSigningKey: vi.fn(async () => 'missing' as const),
    setAlias: vi.fn(),
    setGroups: vi.fn(),
    relocateRepo: vi.fn(),
    setAiOverride: vi.fn(),
    repoAi: vi.fn(),
    githubAccount: vi.fn(async () => false),
    githubRepos: vi.fn(async () => ({ kind: 'signedOut', canSignIn: true })),
    githubSignIn: vi.fn(() => new Promise(() => undefined)),
    cancelGithubSignIn: vi.fn(async () => true),
  };
}

async function mount(profiles: Profile[], consent = true, global: Partial<ProfileList['global']> = {}) {
  listing = { profiles, global: { default: null, rules: [], includes: [], setsUser: false, ...global }, consent };
  const api = fakeApi();
  const store = new RepoSettingsStore(initialRepoSettings({ aliases: {}, groups: [] }), api as never, 'linux');
  const loud = vi.fn(async (run: () => Promise<unknown>) => {
    try {
      await run();
      return null;
    } catch {
      return 'io';
    }
  });
  await act(async () => dom.root.render(createElement(ProfilesSection, { api: api as never, store, loud, shown: true })));
  await settle();
  return { api, store };
}

const settle = () => act(async () => void (await vi.runAllTimersAsync()));
const button = (name: string) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === name || b.getAttribute('aria-label') === name) as HTMLButtonElement | undefined;
const field = (label: string) => dom.host.querySelector(`[aria-label="${label}"]`) as HTMLInputElement;
const text = () => dom.host.textContent ?? '';
const selected = () => dom.host.querySelector('[role="option"][aria-selected="true"]')?.getAttribute('data-name') ?? null;

async function type(label: string, value: string) {
  const input = field(label);
  await act(async () => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function click(el: Element | undefined) {
  expect(el).toBeDefined();
  await act(async () => void (el as HTMLElement).click());
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(0), 0) as unknown as number;
});

afterEach(() => {
  vi.useRealTimers();
});

const dom = mountedRoot();

const IDENTITY = 'Use a name and email without < or > or line breaks.';

describe('the profiles section', () => {
  it('shows the problem of a new profile only after the first edit, and keeps Save disabled while it shows', async () => {
    await mount([]);
    expect(text()).toContain('New profile');
    expect(button('Save profile')!.disabled).toBe(true);
    expect(text()).not.toContain(IDENTITY);
    await type('Profile name', 'Work');
    expect(text()).toContain(IDENTITY);
    expect(button('Save profile')!.disabled).toBe(true);
    await type('Name in commits', 'Ann');
    await type('Email', 'ann@x');
    expect(text()).not.toContain(IDENTITY);
    expect(button('Save profile')!.disabled).toBe(false);
  });

  it('disables "+ New profile" at 16 profiles with its note', async () => {
    await mount(Array.from({ length: 16 }, (_, i) => profile(i)));
    expect(button('+ New profile')!.disabled).toBe(true);
    expect(text()).toContain('You have 16 profiles, the most there can be');
  });

  it('selects the next profile after removing one, else the previous, else a new one', async () => {
    const { api } = await mount([profile(1), profile(2)]);
    expect(selected()).toBe('P1');
    const remove = async () => {
      await click(button('Remove from list…'));
      await click(button('Remove'));
    };
    await remove();
    expect(api.removeProfile).toHaveBeenCalledWith('/h/.gitconfig-p1');
    expect(selected()).toBe('P2');
    await remove();
    expect(selected()).toBeNull();
    expect(text()).toContain('Vorn creates the file in your home folder, named after the profile.');
  });

  it('notes a key it could not find while the profile and its key stay the same', async () => {
    const { api } = await mount([profile(1), profile(2)]);
    await click(dom.host.querySelector('[role="radio"][aria-checked="false"]:nth-child(3)') ?? undefined);
    await type('Signing key', '~/nothing.pub');
    await click(button('Save profile'));
    expect(api.checkSigningKey).toHaveBeenCalledWith({ format: 'ssh', key: '~/nothing.pub', signCommits: true });
    const note = "Vorn couldn't find this key. It's saved; git will say so if it can't sign.";
    expect(text()).toContain(note);
    await type('Signing key', '~/other.pub');
    expect(text()).not.toContain(note);
    await type('Signing key', '~/nothing.pub');
    expect(text()).toContain(note);
    await click(dom.host.querySelector('[data-name="P2"]') ?? undefined);
    expect(text()).not.toContain(note);
  });

  it('offers "Save rules" for a working copy only once every rule is complete', async () => {
    await mount([profile(1)]);
    expect(button('Save rules')).toBeUndefined();
    await click(button('+ Add rule'));
    expect(button('Save rules')!.disabled).toBe(true);
    await type('Rule 1: pattern', '~/work/');
    expect(button('Save rules')!.disabled).toBe(true);
    await click(dom.host.querySelector('[aria-label="Rule 1: profile, Pick a profile"]') ?? undefined);
    await click([...dom.host.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith('P1') && o.closest('[role="listbox"][aria-label^="Rule 1"]')));
    expect(button('Save rules')!.disabled).toBe(false);
    await click(button('Discard'));
    expect(button('Save rules')).toBeUndefined();
  });

  it('writes an unknown rule back unchanged, in the order of the list, with the default', async () => {
    const rules: ProfileList['global']['rules'] = [
      { condition: { kind: 'default' }, file: '/h/.gitconfig-p1' },
      { condition: { kind: 'other', raw: 'hasconfig:x' }, file: '/h/.gitconfig-p1' },
      { condition: { kind: 'branch', pattern: 'release/*' }, file: '/h/.gitconfig-p1' },
    ];
    const { api } = await mount([profile(1)], true, { default: '/h/.gitconfig-p1', rules });
    expect(text()).toContain('Other: hasconfig:x');
    expect(text()).toContain("Vorn leaves rules it doesn't know as they are.");
    await click(button('+ Add rule'));
    await type('Rule 3: pattern', '~/work/');
    await click(dom.host.querySelector('[aria-label="Rule 3: profile, Pick a profile"]') ?? undefined);
    await click([...dom.host.querySelectorAll('[role="listbox"][aria-label^="Rule 3"] [role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith('P1')));
    await click(button('Save rules'));
    expect(api.setGlobalRules).toHaveBeenCalledWith('/h/.gitconfig-p1', [rules[1], rules[2], { condition: { kind: 'folder', pattern: '~/work/' }, file: '/h/.gitconfig-p1' }]);
    expect(button('Save rules')).toBeUndefined();
  });

  it('asks before the first default, and "Allow" writes it without a second click; "Cancel" writes nothing', async () => {
    const { api } = await mount([profile(1)], false);
    const pickDefault = async () => {
      await click(dom.host.querySelector('[aria-label^="Default profile: "]') ?? undefined);
      await click([...dom.host.querySelectorAll('[role="listbox"][aria-label^="Default profile"] [role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith('P1')));
    };
    await pickDefault();
    expect(text()).toContain('Change ~/.gitconfig?');
    await click(button('Cancel'));
    expect(text()).not.toContain('Change ~/.gitconfig?');
    expect(api.setGlobalRules).not.toHaveBeenCalled();
    await pickDefault();
    await click(button('Allow'));
    expect(api.grantGlobalConsent).toHaveBeenCalledTimes(1);
    expect(api.setGlobalRules).toHaveBeenCalledWith('/h/.gitconfig-p1', []);
    expect(dom.host.querySelector('[data-name="P1"]')!.textContent).toContain('Default');
  });
});

describe('the GitHub status of the edited profile', () => {
  const octo = { ...profile(1), github: 'octo' };

  it('checks the saved login, offers to sign in, and shows only while the field holds that login', async () => {
    const { api } = await mount([octo, profile(2)]);
    expect(api.githubAccount).toHaveBeenCalledWith('octo');
    expect(text()).toContain('Not signed in');
    expect(button('Sign in')).toBeDefined();
    await type('GitHub account', 'octo-cat');
    expect(dom.host.querySelector('[data-github-status]')).toBeNull();
    await type('GitHub account', ' octo ');
    expect(api.githubAccount).toHaveBeenCalledTimes(2);
    expect(text()).toContain('Not signed in');
  });

  it('says where to sign in when Vorn cannot, and that it could not check', async () => {
    const { api } = await mount([octo]);
    api.githubRepos.mockResolvedValueOnce({ kind: 'signedOut', canSignIn: false });
    await type('GitHub account', 'x');
    await type('GitHub account', 'octo');
    // The command shows as code, without its marks.
    expect(text()).toContain('Sign in with your credential manager or gh auth login.');
    expect(dom.host.querySelector('[data-github-status] code')?.textContent).toBe('gh auth login');
    expect(button('Sign in')).toBeUndefined();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    api.githubAccount.mockRejectedValueOnce({ kind: 'io', message: '' });
    await type('GitHub account', 'x');
    await type('GitHub account', 'octo');
    expect(text()).toContain("Couldn't check");
  });

  it('waits for the browser while signing in, and leaving the editor cancels that sign-in', async () => {
    const { api } = await mount([octo, profile(2)]);
    await click(button('Sign in'));
    expect(api.githubSignIn).toHaveBeenCalledWith('octo', expect.any(Function));
    expect(text()).toContain('Finish signing in in your browser…');
    expect(button('Cancel')).toBeDefined();
    expect(api.cancelGithubSignIn).not.toHaveBeenCalled();
    await click(dom.host.querySelector('[data-name="P2"]')!);
    expect(api.cancelGithubSignIn).toHaveBeenCalledTimes(1);
    expect(text()).not.toContain('Finish signing in');
  });

  it('shows nothing for a profile without a login', async () => {
    const { api } = await mount([profile(1)]);
    expect(api.githubAccount).not.toHaveBeenCalled();
    expect(dom.host.querySelector('[data-github-status]')).toBeNull();
  });
});
