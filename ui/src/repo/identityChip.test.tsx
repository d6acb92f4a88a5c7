// @vitest-environment happy-dom
// The commit form's identity chip asks the tab's avatar store for the pictures of the shown
// identity and of every listed profile, and shows them once they arrive.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Profile, ProfileList, RepoIdentity } from '../api/profiles';
import { mountedRoot } from '../lib/mounted';
import { IdentityStore, type IdentityApi } from '../model/repo/identity';
import { IdentityChip } from './IdentityChip';
import { fakeAvatars } from '../model/app/testing';

const profile = (file: string, name: string, email: string | null): Profile => ({ file, name, userName: name, email, signing: null, github: null, ai: null, missing: false });
const LISTING: ProfileList = {
  profiles: [profile('/w', 'Work', 'work@x'), profile('/o', 'Other', 'other@x'), profile('/n', 'Nameless', null), { ...profile('/gone', 'Gone', 'gone@x'), missing: true }],
  global: { default: null, rules: [], includes: [], setsUser: false },
  consent: true,
};
const IDENTITY: RepoIdentity = { name: 'Ann', email: 'ann@x', profile: null, source: { kind: 'global' }, overridden: null, repoProfile: null, branchProfile: null, branchLines: false, missing: [] };

const dom = mountedRoot();

describe('the identity chip', () => {
  it('asks for the shown and the listed e-mails and shows their pictures', async () => {
    const api = { repoIdentity: vi.fn(async () => IDENTITY), listProfiles: vi.fn(async () => LISTING), setRepoProfile: vi.fn(), removeHandSetIdentity: vi.fn() } as unknown as IdentityApi;
    const identity = new IdentityStore(api, '/r');
    const avatars = fakeAvatars();
    const draft = { summary: '', body: '', profile: null } as unknown as Parameters<typeof IdentityChip>[0]['draft'];
    await act(async () => dom.root.render(createElement(IdentityChip, { identity, draft, branch: 'main', onDraft: () => undefined, avatars, path: '/r' })));
    await act(async () => undefined);
    const asked = avatars.want.mock.calls.at(-1)!;
    expect(asked[0]).toBe('/r');
    expect(new Set((asked[1] as { email: string }[]).map((r) => r.email))).toEqual(new Set(['ann@x', 'work@x', 'other@x']));
    await act(async () => avatars.show('ann@x', 'data:image/png;base64,AAAA'));
    const button = dom.host.querySelector<HTMLButtonElement>('.vorn-identity-button')!;
    expect(button.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    await act(async () => avatars.show('work@x', 'data:image/png;base64,BBBB'));
    await act(async () => button.click());
    const work = [...dom.host.querySelectorAll('[role="option"]')].find((o) => o.querySelector('.vorn-menu-text')?.textContent?.startsWith('Work'))!;
    expect(work.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,BBBB');
  });

  it("gives a profile one bubble, its user's, on the chip and in the list", async () => {
    const night: Profile = { ...profile('/nb', 'Night Builds', 'sam@x'), userName: 'Sam Lee' };
    const listing: ProfileList = { ...LISTING, profiles: [night] };
    const api = { repoIdentity: vi.fn(async () => IDENTITY), listProfiles: vi.fn(async () => listing), setRepoProfile: vi.fn(), removeHandSetIdentity: vi.fn() } as unknown as IdentityApi;
    const identity = new IdentityStore(api, '/r');
    const draft = { summary: '', body: '', profile: '/nb' } as unknown as Parameters<typeof IdentityChip>[0]['draft'];
    await act(async () => dom.root.render(createElement(IdentityChip, { identity, draft, branch: 'main', onDraft: () => undefined, avatars: fakeAvatars(), path: '/r' })));
    await act(async () => undefined);
    const button = dom.host.querySelector<HTMLButtonElement>('.vorn-identity-button')!;
    expect(button.getAttribute('aria-label')).toBe('Commit as Sam Lee, This commit');
    expect(button.querySelector('.vorn-avatar-initials')?.textContent).toBe('SL');
    await act(async () => button.click());
    const options = [...dom.host.querySelectorAll('[role="option"]')].map((o) => [o.querySelector('.vorn-menu-text > span')?.firstChild?.textContent, o.querySelector('.vorn-avatar-initials')?.textContent]);
    // "Automatic" stands for the repository's identity, Ann.
    expect(options).toEqual([
      ['Automatic', 'A'],
      ['Night Builds', 'SL'],
    ]);
  });
});
