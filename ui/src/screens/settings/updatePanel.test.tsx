// @vitest-environment happy-dom
// The update card and check row mounted: the card's texts per state, where the focus goes
// when the card changes, and the command-line card on a fake back end.

import { act, createElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { mountedRoot } from '../../lib/mounted';
import type { CliStatus, UpdateState } from '../../api/desktop';
import { VornApiError, errorSentence } from '../../lib/error';
import type { UpdateView } from '../../model/app/updates';
import { CliSetup, cliCard, cliNavText, cliPresent, type CliView } from '../../model/settings/cli';
import { CliSection } from './CliSection';
import { UpdatePanel } from './UpdatePanel';

const release = { version: '2.3.0', notes: null, date: null };
const view = (state: UpdateState, part: Partial<UpdateView> = {}): UpdateView => ({
  state,
  install: { kind: 'idle' },
  installing: null,
  seen: null,
  laterFor: null,
  checkError: null,
  off: false,
  asking: false,
  ...part,
});
const NOW = 1_000_000_000_000;
const handlers = { onCheck: vi.fn(), onDownload: vi.fn(), onCancel: vi.fn(), onRestart: vi.fn(), onLater: vi.fn(), onWhatsNew: vi.fn() };

function show(v: UpdateView) {
  act(() => dom.root.render(createElement(UpdatePanel, { view: v, version: '1.0.0', nowMs: NOW, ...handlers })));
}
const text = () => dom.host.textContent ?? '';
const button = (name: string) => [...dom.host.querySelectorAll('button')].find((b) => b.textContent === name) as HTMLButtonElement | undefined;

const dom = mountedRoot();

describe('the update card', () => {
  it.each<[string, UpdateView, string[], string[]]>([
    ['available', view({ phase: 'available', release }), ['Vorn 2.3.0 is available', 'You have 1.0.0', 'Download and install', "What's new in 2.3.0"], []],
    ['downloading', view({ phase: 'downloading', release, received: 12345678, total: 40000000 }), ['Downloading 2.3.0… 30%', '12.3 of 40.0 MB', 'Cancel'], []],
    ['downloading without a total', view({ phase: 'downloading', release, received: 12345678, total: null }), ['Downloading 2.3.0…', '12.3 MB'], ['%']],
    ['download failed', view({ phase: 'downloadFailed', release }), ["The update couldn't be downloaded.", 'Vorn 1.0.0 is unchanged.', 'Try again'], []],
    ['install failed', view({ phase: 'available', release }, { install: { kind: 'failed', error: 'io' } }), ["The update couldn't be installed.", 'Vorn 1.0.0 is unchanged.', 'Try again'], []],
    ['ready', view({ phase: 'ready', release }), ['Vorn 2.3.0 is ready', 'Restart Vorn to finish. Your tabs open again after the restart.', 'Restart to update', 'Later'], ['Finish the running']],
    ['ready, refused', view({ phase: 'ready', release }, { install: { kind: 'failed', error: 'repoBusy' } }), ['Finish the running fetch, pull or push first.', 'Restart to update'], []],
    ['restarting', view({ phase: 'ready', release }, { install: { kind: 'installing' } }), ['Installing Vorn 2.3.0. Vorn closes and opens again.', 'Restarting…'], ['Later']],
    ['after Later', view({ phase: 'ready', release }, { laterFor: '2.3.0' }), ['The status bar keeps a Restart button.', 'Vorn checks by itself'], ['Restart to update', 'installs the next time']],
    ['off', view({ phase: 'idle' }, { off: true, checkError: 'updatesOff' }), ['Updates run only in release builds.', 'Check for updates…'], ['Vorn checks by itself']],
  ])('%s', (_name, v, shown, hidden) => {
    show(v);
    for (const t of shown) expect(text()).toContain(t);
    for (const t of hidden) expect(text()).not.toContain(t);
  });

  it('disables the check button with "Checking…" while checking', () => {
    show(view({ phase: 'checking' }));
    const check = dom.host.querySelector<HTMLButtonElement>('[data-check-updates]')!;
    expect([check.textContent?.trim(), check.disabled]).toEqual(['Checking…', true]);
  });

  it('brings the focus back to the check button after a check, and a lost focus to the primary button', () => {
    show(view({ phase: 'idle' }));
    const check = dom.host.querySelector<HTMLButtonElement>('[data-check-updates]')!;
    check.focus();
    show(view({ phase: 'checking' }));
    // The disabled button lets go of the focus.
    check.blur();
    show(view({ phase: 'available', release }));
    expect(document.activeElement).toBe(check);

    button('Download and install')!.focus();
    show(view({ phase: 'downloading', release, received: 0, total: null }));
    expect(document.activeElement).toBe(button('Cancel'));
  });
});

describe('the command-line card', () => {
  const cli = (status: CliStatus | null, part: Partial<CliView> = {}): CliView => ({ status, failed: false, running: false, error: null, ...part });
  const at = '/home/ann/.local/bin/vorn';
  it.each<[string, CliView, string, string | null, boolean, string | null]>([
    ['loading', cli(null), 'Checking…', null, false, null],
    ['installed', cli({ state: 'installed', location: at }), 'vorn is installed', `Adds ${at}.`, true, null],
    ['stale', cli({ state: 'stale', location: at }), 'Installed, but it starts a Vorn that has moved. Install it again.', `Adds ${at}.`, true, 'Install vorn again'],
    ['blocked', cli({ state: 'blocked', location: at }), `Another program already uses ${at}.`, null, false, null],
    ['not installed', cli({ state: 'notInstalled', location: at }), 'vorn is not installed', `Adds ${at}.`, false, 'Install vorn'],
    ['working', cli({ state: 'notInstalled', location: at }, { running: true }), 'Working…', null, false, 'Install vorn'],
  ])('%s', (_name, v, title, detail, remove, install) => {
    expect(cliCard(v, 'linux')).toMatchObject({ text: title, detail, remove, install });
  });

  it('keeps the Windows and macOS details', () => {
    const v = cli({ state: 'notInstalled', location: 'C:\\x\\vorn.cmd' });
    expect(cliCard(v, 'windows').detail).toBe("Installing adds Vorn's folder to your PATH.");
    expect(cliCard(cli({ state: 'installed', location: '/usr/local/bin/vorn' }), 'macos').detail).toBe('Adds /usr/local/bin/vorn. macOS asks for your password if it has to.');
  });

  it.each<[string, CliView, boolean, string]>([
    ['installed', cli({ state: 'installed', location: at }), true, 'vorn is installed'],
    ['stale', cli({ state: 'stale', location: at }), true, 'Install vorn again'],
    ['not installed', cli({ state: 'notInstalled', location: at }), true, 'Open repositories with vorn .'],
    ['unsupported', cli({ state: 'unsupported', location: null }), false, 'Open repositories with vorn .'],
    ['failed', cli(null, { failed: true }), false, 'Open repositories with vorn .'],
  ])('the section and its navigation text when %s', (_name, v, present, nav) => {
    expect(cliPresent(v)).toBe(present);
    expect(cliNavText(v)).toBe(nav);
  });

  it('disables both buttons while one runs, shows a failure above the card but not a cancelled one', async () => {
    let finish!: (s: CliStatus) => void;
    let fail!: (e: unknown) => void;
    const api = {
      cliStatus: vi.fn(async (): Promise<CliStatus> => ({ state: 'stale', location: at })),
      installCli: vi.fn(() => new Promise<CliStatus>((res, rej) => ((finish = res), (fail = rej)))),
      uninstallCli: vi.fn(async (): Promise<CliStatus> => ({ state: 'notInstalled', location: at })),
    };
    const setup = new CliSetup(api);
    setup.load();
    await act(async () => dom.root.render(createElement(CliSection, { cli: setup, platform: 'linux' })));
    expect(text()).toContain('Installed, but it starts a Vorn that has moved.');
    await act(async () => button('Install vorn again')!.click());
    expect(text()).toContain('Working…');
    expect([button('Remove')!.disabled, button('Install vorn again')!.disabled]).toEqual([true, true]);
    await act(async () => fail(new VornApiError('cancelled', '')));
    expect(dom.host.querySelector('[role="alert"]')).toBeNull();
    await act(async () => button('Install vorn again')!.click());
    await act(async () => fail(new VornApiError('io', '')));
    expect(dom.host.querySelector('[role="alert"]')?.textContent).toBe('Something went wrong reading from disk.');
    await act(async () => button('Install vorn again')!.click());
    await act(async () => finish({ state: 'installed', location: at }));
    expect(text()).toContain('vorn is installed');
    expect(dom.host.querySelector('[role="alert"]')).toBeNull();
  });

  it('asks for the status again each time the section shows, and after a failed install', async () => {
    let state: CliStatus = { state: 'notInstalled', location: at };
    const api = {
      cliStatus: vi.fn(async (): Promise<CliStatus> => state),
      installCli: vi.fn(async (): Promise<CliStatus> => Promise.reject(new VornApiError('cliFailed', ''))),
      uninstallCli: vi.fn(),
    };
    const setup = new CliSetup(api);
    const showSection = () => act(async () => dom.root.render(createElement(CliSection, { cli: setup, platform: 'linux' })));
    // The settings page asks as it shows.
    void setup.load();
    await showSection();
    expect(text()).toContain('vorn is not installed');

    // Another program takes the command's place while another section shows.
    await act(async () => dom.root.render(null));
    state = { state: 'blocked', location: at };
    await showSection();
    expect(text()).toContain(`Another program already uses ${at}.`);
    expect(dom.host.querySelectorAll('.vorn-cli-card button')).toHaveLength(0);

    // The same happens while the card shows: the failed install tells why.
    state = { state: 'notInstalled', location: at };
    await act(async () => dom.root.render(null));
    await showSection();
    state = { state: 'blocked', location: at };
    await act(async () => button('Install vorn')!.click());
    expect(text()).toContain(`Another program already uses ${at}.`);
    expect(dom.host.querySelector('[role="alert"]')?.textContent).toBe(errorSentence('cliFailed'));

    // The page and the section showing together ask once between them.
    const before = api.cliStatus.mock.calls.length;
    void setup.load();
    void setup.load();
    expect(api.cliStatus).toHaveBeenCalledTimes(before + 1);
  });

  it('leaves the section out when the status cannot be read', async () => {
    const setup = new CliSetup({ cliStatus: vi.fn(async () => Promise.reject(new VornApiError('io', ''))), installCli: vi.fn(), uninstallCli: vi.fn() });
    setup.load();
    await act(async () => dom.root.render(createElement(CliSection, { cli: setup, platform: 'linux' })));
    expect(dom.host.textContent).toBe('');
  });
});
