// One terminal session drawn by xterm.js: output from the store, acknowledged once drawn;
// typed input to the store; the size that fills the pane; the theme's colours and the code
// font, followed as they change; the terminal's own keys, copy and paste; the WebGL
// renderer while the pane shows. The emulator's code loads with the first pane, not
// with the page: it is a third of the page's script, and the first screen needs none of it.

import { useEffect, useRef, useState } from 'react';
import type { Terminal } from '@xterm/xterm';
import type { WebglAddon } from '@xterm/addon-webgl';
import { reportFailure } from '../lib/error';
import { TERMINAL_SCROLLBACK_LINES } from '../lib/constants';
import type { KeyPlatform, Keymap } from '../model/app/keys';
import { FONT_SIZE, FontFollower, fitSize, monoFamily, startFont, terminalKey, terminalTheme } from '../model/terminal/pane';
import type { TerminalSessions } from '../model/terminal/sessions';
import { connectFeed } from '../model/terminal/feed';

export interface TerminalPaneProps {
  store: TerminalSessions;
  sessionKey: number;
  /** Its tab is active and its session is the current one. */
  visible: boolean;
  /** Visible, and the drawer is open. */
  shown: boolean;
  keymap: Keymap;
  platform: KeyPlatform;
}

const rootStyle = () => getComputedStyle(document.documentElement);
const readTheme = () => {
  const style = rootStyle();
  return terminalTheme((v) => style.getPropertyValue(v));
};
const readFamily = () => monoFamily(rootStyle().getPropertyValue('--font-mono'));

type Emulator = typeof import('./emulator');
let emulator: Promise<Emulator> | null = null;
const loadEmulator = () => (emulator ??= import('./emulator'));

export function TerminalPane({ store, sessionKey, visible, shown, keymap, platform }: TerminalPaneProps) {
  const host = useRef<HTMLDivElement>(null);
  const [term, setTerm] = useState<Terminal | null>(null);
  const keys = useRef({ keymap, platform });
  keys.current = { keymap, platform };
  // Whether the emulator was made since the pane last showed, and what had the focus then.
  const fresh = useRef<{ created: boolean; before: Element | null }>({ created: false, before: null });
  const renderer = useRef<Emulator['WebglAddon'] | null>(null);

  useEffect(() => {
    const el = host.current!;
    let gone = false;
    let teardown = () => undefined as void;
    const before = document.activeElement;
    void Promise.all([startFont(readFamily(), document.fonts, () => gone), loadEmulator()]).then(
      ([family, code]) => {
        if (family === null || gone) return;
        teardown = create(el, family, code);
      },
      () => reportFailure('terminal emulator', 'local'),
    );

    function create(el: HTMLDivElement, family: string, code: Emulator): () => void {
      renderer.current = code.WebglAddon;
      const t = new code.Terminal({ fontFamily: family, fontSize: FONT_SIZE, scrollback: TERMINAL_SCROLLBACK_LINES, allowProposedApi: false, theme: readTheme() });
      t.open(el);
      // The family the emulator draws with, for whoever inspects the page.
      el.dataset.font = family;
      const disconnect = connectFeed(store, sessionKey, (data, done) => t.write(data, done));
      const typed = t.onData((data) => store.write(sessionKey, data));
      const binary = t.onBinary((data) => store.write(sessionKey, data, true));
      t.attachCustomKeyEventHandler((e) => {
        const outcome = terminalKey(e, keys.current.keymap, keys.current.platform, t.hasSelection());
        if (outcome === 'emulator') return true;
        if (outcome === 'copy' && t.hasSelection()) {
          e.preventDefault();
          navigator.clipboard.writeText(t.getSelection()).catch(() => reportFailure('clipboard write', 'local'));
          if (keys.current.platform !== 'macos') t.clearSelection();
        }
        return false;
      });

      const screen = () => t.element?.querySelector<HTMLElement>('.xterm-screen') ?? null;
      const fit = () => {
        const s = screen();
        if (!s) return;
        const style = getComputedStyle(el);
        const rect = s.getBoundingClientRect();
        const size = fitSize({
          screenWidth: rect.width,
          screenHeight: rect.height,
          cols: t.cols,
          rows: t.rows,
          paneWidth: el.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0'),
          paneHeight: el.clientHeight - parseFloat(style.paddingTop || '0') - parseFloat(style.paddingBottom || '0'),
        });
        if (!size) return;
        t.resize(size.cols, size.rows);
        store.setSize(size.cols, size.rows);
        store.resize(sessionKey, size.cols, size.rows);
      };
      let frame: number | null = null;
      const scheduleFit = () => {
        if (frame === null) frame = requestAnimationFrame(() => ((frame = null), fit()));
      };
      const sizes = new ResizeObserver(scheduleFit);
      sizes.observe(el);
      const s = screen();
      if (s) sizes.observe(s);
      scheduleFit();

      const fonts = new FontFollower(family, document.fonts, (f) => {
        t.options.fontFamily = f;
        el.dataset.font = f;
        scheduleFit();
      });
      // The root's class carries the theme and its style the fonts.
      const looks = new MutationObserver(() => {
        t.options.theme = readTheme();
        void fonts.change(readFamily());
      });
      looks.observe(document.documentElement, { attributes: true, attributeFilter: ['class', 'style'] });

      fresh.current = { created: true, before };
      setTerm(t);
      return () => {
        sizes.disconnect();
        looks.disconnect();
        fonts.stop();
        if (frame !== null) cancelAnimationFrame(frame);
        typed.dispose();
        binary.dispose();
        disconnect();
        setTerm(null);
        t.dispose();
      };
    }
    return () => {
      gone = true;
      teardown();
    };
  }, [store, sessionKey]);

  useEffect(() => {
    if (!term || !shown) return;
    let webgl: WebglAddon | null = null;
    try {
      webgl = new renderer.current!();
      const addon = webgl;
      addon.onContextLoss(() => addon.dispose());
      term.loadAddon(addon);
    } catch {
      reportFailure('webgl renderer', 'local');
    }
    const { created, before } = fresh.current;
    fresh.current = { created: false, before: null };
    const focused = document.activeElement;
    const idle = focused === null || focused === document.body;
    if (!created || idle || focused === before || host.current?.contains(focused)) term.focus();
    return () => webgl?.dispose();
  }, [term, shown]);

  return <div ref={host} className="vorn-terminal-pane" hidden={!visible} data-session={sessionKey} />;
}
