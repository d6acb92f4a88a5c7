// The settings page's terminal section: the shell new terminals start, picked from the
// shells found on the machine or typed as a path.

import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { Api } from '../../api/client';
import type { ShellEntry } from '../../api/terminal';
import type { Preferences } from '../../api/settings';
import { errorSentence } from '../../lib/error';
import { classNames } from '../../lib/misc';
import type { Platform } from '../../lib/platform';
import { useStore } from '../../lib/store';
import { isComposing } from '../../model/app/dispatcher';
import type { PreferencesStore } from '../../model/app/preferences';
import { ShellField, foundShells, shellRow, type ShellChoice } from '../../model/settings/terminal';
import type { Write } from './SettingsParts';
import { TERMINAL_TEXTS as T } from '../../model/settings/texts';

export function TerminalSection({ api, prefs, store, platform, loud, quiet }: { api: Pick<Api, 'listShells'>; prefs: Preferences; store: PreferencesStore; platform: Platform; loud: Write; quiet: Write }) {
  const [found, setFound] = useState<ShellEntry[] | null>(null);
  const chosen = useRef(prefs.shell);
  chosen.current = prefs.shell;
  const [field] = useState(() => new ShellField(() => chosen.current, (path) => quiet(() => store.set({ shell: { kind: 'path', path } }))));
  const view = useStore(field);
  const shells = found ?? [];
  const latestFound = useRef(shells);
  latestFound.current = shells;

  useEffect(() => {
    let live = true;
    void foundShells(api).then((list) => {
      if (!live) return;
      setFound(list);
      field.reset(list);
    });
    const onHide = () => void field.commit('hide', latestFound.current);
    window.addEventListener('pagehide', onHide);
    return () => {
      live = false;
      window.removeEventListener('pagehide', onHide);
      // The section is hidden: what was typed is committed.
      void field.commit('hide', latestFound.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one load, and one commit when hidden, for the section's life
  }, []);

  const row = shellRow(prefs.shell, shells);
  const choose = (choice: ShellChoice) => {
    void loud(() => store.set({ shell: choice }));
    field.type('');
    field.reset(shells);
  };
  const rows: { value: string; name: string; note: string; path?: string; choice: ShellChoice }[] = [
    { value: 'default', name: T.defaultName, note: T.defaultNote, choice: { kind: 'default' } },
    ...shells.map((s) => ({ value: s.path, name: s.name, note: T.found, path: s.path, choice: { kind: 'path', path: s.path } as ShellChoice })),
  ];
  const onKey = (e: KeyboardEvent) => {
    const step = e.key === 'ArrowDown' || e.key === 'ArrowRight' ? 1 : e.key === 'ArrowUp' || e.key === 'ArrowLeft' ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const at = rows.findIndex((r) => r.value === row);
    choose(rows[(at + step + rows.length) % rows.length]!.choice);
  };

  return (
    <div className="vorn-settings-rows">
      {found === null ? (
        <p className="text-muted-foreground">{T.looking}</p>
      ) : (
        <div role="radiogroup" aria-label={T.shell} className="vorn-shell-list" onKeyDown={onKey}>
          {rows.map((r, i) => (
            <button
              key={r.value}
              type="button"
              role="radio"
              aria-checked={r.value === row}
              tabIndex={r.value === row || (row === null && i === 0) ? 0 : -1}
              className={classNames('vorn-shell-row', r.value === row && 'vorn-picked')}
              onClick={() => choose(r.choice)}
            >
              <span className="font-semibold">{r.name}</span>
              {r.path && <span className="font-mono text-xs">{r.path}</span>}
              <span className="text-muted-foreground text-xs">{r.note}</span>
            </button>
          ))}
        </div>
      )}
      <label className="flex flex-col gap-1 vorn-shell-field">
        <span>{T.other}</span>
        <input
          className="vorn-input font-mono"
          placeholder={T.placeholder(platform)}
          value={view.text}
          onChange={(e) => field.type(e.target.value)}
          onBlur={() => void field.commit('blur', shells)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !isComposing(e.nativeEvent)) void field.commit('enter', shells);
          }}
        />
        {view.error && <span className="vorn-negative text-xs">{errorSentence(view.error)}</span>}
      </label>
    </div>
  );
}
