import { afterEach, describe, expect, it, vi } from 'vitest';
import { setLogSink } from '../lib/error';
import { FACILITY, WINDOW_EVENT } from './shell/protocol';
import { fakeShell } from './shell/fake';
import { createFacilities, type WindowState } from './facilities';

const flush = () => new Promise((r) => setTimeout(r, 0));

function setup(env: Parameters<typeof createFacilities>[1] = {}) {
  const { shell, backend } = fakeShell('main');
  return { f: createFacilities(shell, env), backend };
}

describe('pickers, clipboard and links', () => {
  it('answer null for a cancelled picker and the path for a chosen one', async () => {
    const { f, backend } = setup();
    backend.ok(FACILITY.dialogOpen, null);
    await expect(f.pickFolder()).resolves.toBeNull();
    backend.ok(FACILITY.dialogOpen, ['/a', '/b']);
    await expect(f.pickProgram()).resolves.toBeNull();
    backend.ok(FACILITY.dialogOpen, '/home/u/code');
    await expect(f.pickFolder()).resolves.toBe('/home/u/code');
    expect(backend.callsOf(FACILITY.dialogOpen).map((c) => c.args)).toEqual([
      { options: { directory: true, multiple: false } },
      { options: { directory: false, multiple: false } },
      { options: { directory: true, multiple: false } },
    ]);
  });

  it('convert picker and link failures, and never fail reading the clipboard', async () => {
    const { f, backend } = setup();
    backend.on(FACILITY.dialogOpen, () => ({ reject: 'dialog.open not allowed' }));
    await expect(f.pickFolder()).rejects.toMatchObject({ kind: 'io', message: 'dialog.open not allowed' });
    backend.on(FACILITY.openUrl, () => ({ reject: 'url not allowed by the scope' }));
    await expect(f.openExternal('file:///etc/passwd')).rejects.toMatchObject({ kind: 'io' });
    expect(backend.callsOf(FACILITY.openUrl)[0]!.args).toEqual({ url: 'file:///etc/passwd' });
    backend.on(FACILITY.clipboardReadText, () => ({ reject: 'empty' }));
    await expect(f.readClipboardText()).resolves.toBeNull();
    backend.ok(FACILITY.clipboardReadText, 42);
    await expect(f.readClipboardText()).resolves.toBeNull();
    backend.ok(FACILITY.clipboardReadText, 'https://github.com/o/r');
    await expect(f.readClipboardText()).resolves.toBe('https://github.com/o/r');
  });

  it('run window actions and ignore unknown ones; their failures are not converted', async () => {
    const { f, backend } = setup();
    backend.ok(FACILITY.minimize, null).ok(FACILITY.toggleMaximize, null).on(FACILITY.close, () => ({ reject: 'denied' }));
    await f.windowAction('minimize');
    await f.windowAction('toggleMaximize');
    await f.windowAction('fly' as never);
    await expect(f.windowAction('close')).rejects.toBe('denied');
    expect(backend.calls.map((c) => c.cmd)).toEqual([FACILITY.minimize, FACILITY.toggleMaximize, FACILITY.close]);
  });

  it('read the platform from the user agent', () => {
    expect(setup({ userAgent: 'X (Windows NT; Macintosh)' }).f.hostPlatform()).toBe('windows');
    expect(setup({ userAgent: 'X (X11; Linux)' }).f.hostPlatform()).toBe('linux');
  });
});

describe('dropped folders', () => {
  afterEach(() => setLogSink(null));

  it('give the drop handler every path in order and the hover handler false for the drop', async () => {
    const { f, backend } = setup();
    const dropped = vi.fn();
    const hovering = vi.fn();
    f.onFolderDrop(dropped);
    f.onFolderHover(hovering);
    await flush();
    backend.emit(WINDOW_EVENT.dragEnter, { paths: ['/a'] }, 'main');
    backend.emit(WINDOW_EVENT.dragOver, { paths: ['/a'] }, 'main');
    backend.emit(WINDOW_EVENT.dragDrop, { paths: ['/a', '/b', '/c'] }, 'main');
    expect(dropped).toHaveBeenCalledExactlyOnceWith(['/a', '/b', '/c']);
    expect(hovering.mock.calls.map((c) => c[0])).toEqual([true, true, false]);
    backend.emit(WINDOW_EVENT.dragLeave, null, 'main');
    expect(hovering).toHaveBeenLastCalledWith(false);
  });

  it('remove listeners registered after an early unsubscribe', async () => {
    const { f, backend } = setup();
    const dropped = vi.fn();
    f.onFolderDrop(dropped)();
    await flush();
    expect(backend.callsOf(FACILITY.unlisten)).toHaveLength(4);
    backend.emit(WINDOW_EVENT.dragDrop, { paths: ['/a'] }, 'main');
    expect(dropped).not.toHaveBeenCalled();
  });

  it('warn and report when the listeners cannot be registered', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    const { f, backend } = setup();
    backend.on(FACILITY.listen, () => ({ reject: 'not allowed' }));
    f.onFolderDrop(() => undefined);
    await flush();
    expect(warn).toHaveBeenCalledWith('could not listen for drops');
    expect(sent).toEqual([{ source: 'failure', what: 'listen', kind: 'local', debug: false }]);
  });
});

describe('window state', () => {
  function windowSetup(initial: Partial<WindowState> = {}) {
    const frames: Array<() => void> = [];
    const { f, backend } = setup({
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: (h) => {
        frames[h - 1] = () => undefined;
      },
    });
    const state = { maximized: false, fullscreen: false, focused: true, ...initial };
    backend
      .on(FACILITY.isMaximized, () => ({ ok: state.maximized }))
      .on(FACILITY.isFullscreen, () => ({ ok: state.fullscreen }))
      .on(FACILITY.isFocused, () => ({ ok: state.focused }));
    const reports: WindowState[] = [];
    const stop = f.onWindowState((s) => reports.push(s));
    const runFrames = async () => {
      for (const frame of frames.splice(0)) frame();
      await flush();
    };
    return { backend, state, reports, stop, runFrames };
  }

  it('reports the first state, then one report per frame of resizes', async () => {
    const w = windowSetup();
    await flush();
    expect(w.reports).toEqual([{ maximized: false, fullscreen: false, focused: true }]);
    w.state.maximized = true;
    for (let i = 0; i < 5; i++) w.backend.emit(WINDOW_EVENT.resized, { width: 100 + i, height: 100 }, 'main');
    await w.runFrames();
    expect(w.reports).toEqual([
      { maximized: false, fullscreen: false, focused: true },
      { maximized: true, fullscreen: false, focused: true },
    ]);
    w.backend.emit(WINDOW_EVENT.resized, { width: 1, height: 1 }, 'main');
    await w.runFrames();
    expect(w.reports).toHaveLength(2);
  });

  it('reports every focus change, and uses a focus change that came before the first reading', async () => {
    let answerFocus!: () => void;
    // The reading is still out when the focus changes.
    const { f, backend } = setup();
    backend.ok(FACILITY.isMaximized, false).ok(FACILITY.isFullscreen, false);
    backend.on(FACILITY.isFocused, () => new Promise((r) => (answerFocus = () => r({ ok: true }))));
    const reports: WindowState[] = [];
    f.onWindowState((st) => reports.push(st));
    await flush();
    backend.emit(WINDOW_EVENT.focus, false, 'main');
    expect(reports).toEqual([]);
    answerFocus();
    await flush();
    expect(reports).toEqual([{ maximized: false, fullscreen: false, focused: false }]);
    for (const focused of [true, false, true, false]) backend.emit(WINDOW_EVENT.focus, focused, 'main');
    expect(reports).toHaveLength(5);
  });

  it('does nothing after unsubscribing', async () => {
    const w = windowSetup();
    await flush();
    w.backend.emit(WINDOW_EVENT.resized, {}, 'main');
    w.stop();
    w.state.maximized = true;
    await w.runFrames();
    w.backend.emit(WINDOW_EVENT.focus, false, 'main');
    expect(w.reports).toHaveLength(1);
  });

  it('warns and reports a failed reading', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    const { f, backend } = setup();
    backend.on(FACILITY.isMaximized, () => ({ reject: 'no window' }));
    f.onWindowState(() => undefined);
    await flush();
    expect(warn).toHaveBeenCalledWith('could not read the window state');
    expect(sent).toContainEqual({ source: 'failure', what: 'window state', kind: 'local', debug: false });
    setLogSink(null);
  });
});
