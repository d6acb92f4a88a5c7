// The keyboard section: every command with its shortcut, the recorder that tells what a
// combination does, and the dialog that changes one shortcut.

import { Fragment, useEffect, useRef, useState } from 'react';
import type { Preferences } from '../../api/settings';
import { classNames } from '../../lib/misc';
import { isComposing } from '../../model/app/dispatcher';
import { buildKeymap, chordFromEvent, chordLabel, chordParts, commandRecord, parseChord, resetOverride, clashes, type Chord, type KeyPlatform, type Keymap } from '../../model/app/keys';
import type { PreferencesStore } from '../../model/app/preferences';
import { useCommands } from '../../kit/commands';
import { useFocusTrap } from '../../kit/dialog';
import { DiscardQuestion } from '../../kit/SmallViews';
import { FOLD_LABEL, SET_ONE_BY_ONE, WORKS_IN, clashText, dialogStatus, joinNames, keyList, keySummary, recordedLine, savedOverrides, withoutShortcut, type KeyFilter, type KeyRow } from '../../model/settings/keyboard';
import type { Write } from './SettingsParts';
import { KEY_TEXTS as K } from '../../model/settings/texts';

interface Props {
  prefs: Preferences;
  store: PreferencesStore;
  keymap: Keymap;
  keyPlatform: KeyPlatform;
  loud: Write;
  search: string;
  setSearch: (s: string) => void;
}

function Caps({ chord, platform, large }: { chord: Chord; platform: KeyPlatform; large?: boolean }) {
  return (
    <span className={classNames('vorn-caps', large && 'vorn-caps-large')}>
      {chordParts(chord, platform).map((p, i) => (
        <kbd key={i} className="vorn-kbd">
          {p}
        </kbd>
      ))}
    </span>
  );
}

const labelOf = (id: string) => commandRecord(id)?.label ?? id;

export function KeyboardSection(p: Props) {
  const { keymap, keyPlatform: platform } = p;
  const [filter, setFilter] = useState<KeyFilter>('all');
  const [recording, setRecording] = useState(false);
  const [recorded, setRecorded] = useState<Chord | null>(null);
  const [unfolded, setUnfolded] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [dialog, setDialog] = useState<{ id: string; start: Chord | null } | null>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const rowButtons = useRef<Record<string, HTMLButtonElement | null>>({});
  const overrides = p.prefs.keybindings;
  const summary = keySummary(keymap);
  const list = keyList(keymap, platform, filter, p.search, recording ? recorded : null, unfolded);

  const write = async (next: Record<string, string | null>, said: string) => {
    const failed = await p.loud(() => p.store.set({ keybindings: next }));
    if (failed === null) setStatus(said);
  };

  const stopRecording = () => {
    setRecording(false);
    setRecorded(null);
  };

  useEffect(() => {
    if (!recording || dialog) return;
    const onKey = (e: KeyboardEvent) => {
      if (isComposing(e)) return;
      const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
      const onButton = document.activeElement instanceof HTMLButtonElement && !document.activeElement.hasAttribute('data-capture');
      if (e.key === 'Tab' && plain) return;
      if ((e.key === 'Enter' || e.key === ' ') && onButton) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        stopRecording();
        toggle.current?.focus();
      } else if (e.key === 'Backspace' && plain) setRecorded(null);
      else {
        const c = chordFromEvent(e, platform);
        if (c) setRecorded(c);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recording, dialog, platform]);

  const openDialog = (id: string, start: Chord | null = null) => {
    stopRecording();
    setDialog({ id, start });
  };

  const reset = (row: KeyRow) => {
    const cmd = commandRecord(row.id)!;
    const def = cmd.default === null ? null : parseChord(cmd.default);
    const next = resetOverride(overrides, row.id);
    const trial = buildKeymap(next);
    if (def && clashes(trial, row.id).length > 0) {
      openDialog(row.id, def);
      return;
    }
    void write(next, K.backTo(row.label, def ? chordLabel(def, platform) : K.none));
  };

  const line = recording && recorded ? recordedLine(keymap, recorded, platform) : status ? { text: status, tone: 'plain' as const } : null;
  const chordName = (c: Chord | null) => (c ? chordLabel(c, platform) : K.none);

  const rowView = (row: KeyRow) => {
    const clash = clashText(row);
    return (
      <tr key={row.id} className={classNames(row.nested && 'vorn-nested')} data-command={row.id}>
        <td>{row.label}</td>
        <td>
          {row.fixed ? (
            <>
              {row.chord && <Caps chord={row.chord} platform={platform} />}
              <span className="sr-only">{K.fixedLegend(row.label, chordName(row.chord))}</span>
            </>
          ) : (
            <button
              ref={(el) => void (rowButtons.current[row.id] = el)}
              type="button"
              className={classNames('vorn-shortcut', !row.chord && 'vorn-unbound')}
              aria-label={K.changeLabel(row.label, chordName(row.chord))}
              title={K.change}
              onClick={() => openDialog(row.id)}
            >
              {row.chord ? <Caps chord={row.chord} platform={platform} /> : K.addShortcut}
            </button>
          )}
        </td>
        <td className="text-muted-foreground">{WORKS_IN[row.scope].short}</td>
        <td>
          <div className="vorn-row-gap">
          {row.fixed && <span className="text-muted-foreground">{K.cantChange}</span>}
          {clash && row.chord && (
            <button
              type="button"
              className="vorn-link"
              onClick={() => {
                setFilter('all');
                p.setSearch('');
                setRecording(true);
                setRecorded(row.chord);
              }}
            >
              {clash}
            </button>
          )}
          {row.changed && !row.fixed && (
            <>
              <span className="vorn-pill">{K.changed}</span>
              <button type="button" className="vorn-link" aria-label={K.resetLabel(row.label)} onClick={() => reset(row)}>
                {K.reset}
              </button>
            </>
          )}
          </div>
        </td>
      </tr>
    );
  };

  const rows = list.filter((e) => e.kind !== 'heading');
  return (
    <div className="vorn-keyboard">
      <div className="vorn-row-gap vorn-keyboard-controls">
        <fieldset className="vorn-segments" role="radiogroup" aria-label={K.show}>
          <legend className="sr-only">{K.show}</legend>
          {(['all', 'changed', 'clashes'] as const).map((f) => (
            <button
              key={f}
              type="button"
              role="radio"
              aria-checked={filter === f}
              className={classNames('vorn-segment', filter === f && 'vorn-picked')}
              onClick={() => {
                setFilter(f);
                stopRecording();
              }}
            >
              {f === 'all' ? K.filters.all : f === 'changed' ? K.filters.changed(summary.changed) : K.filters.clashes(summary.clashes)}
            </button>
          ))}
        </fieldset>
        {recording ? (
          <button type="button" data-capture className="vorn-capture" aria-label={recorded ? K.captured(chordLabel(recorded, platform)) : K.capture}>
            {recorded ? <Caps chord={recorded} platform={platform} /> : K.pressCombination}
          </button>
        ) : (
          <input
            className="vorn-input"
            aria-label={K.search}
            placeholder={K.searchPlaceholder}
            value={p.search}
            onChange={(e) => p.setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape' && p.search !== '') {
                e.preventDefault();
                e.stopPropagation();
                p.setSearch('');
              }
            }}
          />
        )}
        {recording && recorded && (
          <button type="button" className="vorn-button" onClick={() => setRecorded(null)}>
            {K.clear}
          </button>
        )}
        <button
          ref={toggle}
          type="button"
          className={classNames('vorn-button', recording && 'vorn-picked')}
          aria-pressed={recording}
          title={K.recordTip}
          onClick={() => (recording ? stopRecording() : setRecording(true))}
        >
          {K.record}
        </button>
        <button
          type="button"
          className="vorn-button vorn-push"
          disabled={summary.changed === 0}
          onClick={() => {
            stopRecording();
            void write(resetOverride(overrides, 'all'), K.allReset);
          }}
        >
          {K.resetAll}
        </button>
      </div>
      {line && (
        <p className={classNames('vorn-keyboard-line', `vorn-${line.tone}`)} role="status">
          {line.text}
        </p>
      )}
      {rows.length === 0 ? (
        <p className="text-muted-foreground">{recording && recorded ? K.noCommandUses(chordLabel(recorded, platform)) : K.noMatch}</p>
      ) : (
        <table className="vorn-keys-table">
          <thead>
            <tr>
              {K.columns.map((c, i) => (
                <th key={i}>{c}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {list.map((e, i) => {
              if (e.kind === 'heading')
                return (
                  <tr key={`h${i}`}>
                    <th colSpan={4} className="vorn-keys-heading">
                      {e.heading}
                    </th>
                  </tr>
                );
              if (e.kind === 'row') return rowView(e.row);
              const mod = keymap.get('tab.goto1');
              return (
                <Fragment key="fold">
                  <tr>
                    <td>{FOLD_LABEL}</td>
                    <td>{e.shortcut !== null && mod ? <span className="vorn-caps"><kbd className="vorn-kbd">{e.shortcut}</kbd><kbd className="vorn-kbd">1 – 8</kbd></span> : <span className="text-muted-foreground">{SET_ONE_BY_ONE}</span>}</td>
                    <td className="text-muted-foreground">{WORKS_IN.global.short}</td>
                    <td>
                      <div className="vorn-row-gap">
                        {e.changed && <span className="vorn-pill">{K.changed}</span>}
                        <button type="button" className="vorn-link" disabled={e.clashing} aria-label={e.open ? K.hideFold : K.showFold} onClick={() => setUnfolded((u) => !u)}>
                          {e.open ? K.hide : K.showAll8}
                        </button>
                      </div>
                    </td>
                  </tr>
                </Fragment>
              );
            })}
          </tbody>
        </table>
      )}
      {dialog && (
        <ShortcutDialog
          id={dialog.id}
          start={dialog.start}
          overrides={overrides}
          keymap={keymap}
          platform={platform}
          onClose={() => {
            setDialog(null);
            requestAnimationFrame(() => rowButtons.current[dialog.id]?.focus());
          }}
          onShow={(c) => {
            setDialog(null);
            setFilter('all');
            p.setSearch('');
            setRecording(true);
            setRecorded(c);
          }}
          onSave={(next, said) => void write(next, said)}
        />
      )}
    </div>
  );
}

function ShortcutDialog(p: {
  id: string;
  start: Chord | null;
  overrides: Preferences['keybindings'];
  keymap: Keymap;
  platform: KeyPlatform;
  onClose: () => void;
  onShow: (c: Chord) => void;
  onSave: (next: Record<string, string | null>, said: string) => void;
}) {
  const { dispatcher } = useCommands();
  const [recorded, setRecorded] = useState<Chord | null>(p.start);
  const [asking, setAsking] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const capture = useRef<HTMLDivElement>(null);
  const label = labelOf(p.id);
  const now = p.keymap.get(p.id) ?? null;
  const status = dialogStatus(p.overrides, p.id, recorded, p.platform);
  const canSave = status.kind === 'clash' || status.kind === 'free';
  useFocusTrap(ref, !asking);

  useEffect(() => {
    dispatcher.setModal(true, 'shortcut');
    capture.current?.focus();
    return () => dispatcher.setModal(false, 'shortcut');
  }, [dispatcher]);

  const save = () => {
    if (!recorded || !canSave) return;
    const others = status.kind === 'clash' ? status.others : [];
    const next = savedOverrides(p.overrides, p.id, recorded, others);
    const lost = others.length > 0 ? K.lostIt(joinNames(others.map(labelOf)), others.length > 1) : '';
    p.onSave(next, `${K.savedAs(label, chordLabel(recorded, p.platform))}${lost}`);
    p.onClose();
  };

  const latest = useRef({ save, recorded });
  latest.current = { save, recorded };
  useEffect(() => {
    if (asking) return;
    const onKey = (e: KeyboardEvent) => {
      if (isComposing(e)) return;
      const plain = !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey;
      const onOtherButton = document.activeElement instanceof HTMLButtonElement;
      if (e.key === 'Tab' && plain) return;
      if ((e.key === 'Enter' || e.key === ' ') && onOtherButton) return;
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        const r = latest.current.recorded;
        const changed = r !== null && (p.start === null || chordLabel(r, p.platform) !== chordLabel(p.start, p.platform));
        if (changed) setAsking(true);
        else p.onClose();
      } else if (e.key === 'Enter' && plain) latest.current.save();
      else if (e.key === 'Backspace' && plain) setRecorded(null);
      else {
        const c = chordFromEvent(e, p.platform);
        if (c) setRecorded(c);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- bound while nothing is asked; what changes while it listens is read through latest
  }, [asking]);

  const tone = status.kind === 'refused' ? 'negative' : status.kind === 'clash' ? 'caution' : status.kind === 'free' ? 'positive' : 'muted';
  const text =
    status.kind === 'empty' ? K.pressThenEnter : status.kind === 'current' ? K.current : status.text;
  return (
    <div className="vorn-backdrop">
      <div className="vorn-drag-strip" data-drag-region />
      <div ref={ref} className="vorn-dialog vorn-shortcut-dialog" role="dialog" aria-modal="true" aria-label={K.dialogTitle(label)}>
        <header className="vorn-row-gap">
          <h2 className="font-semibold">{K.dialogTitle(label)}</h2>
          <button type="button" className="vorn-button vorn-button-quiet vorn-push" aria-label={K.cancel} onClick={p.onClose}>
            ×
          </button>
        </header>
        <p className="text-muted-foreground text-sm">{WORKS_IN[commandRecord(p.id)!.scope].long}</p>
        {now && (
          <p className="vorn-row-gap text-sm">
            {K.now} <Caps chord={now} platform={p.platform} />
          </p>
        )}
        <div ref={capture} tabIndex={0} className="vorn-capture-area" aria-label={recorded ? K.recordedChord(chordLabel(recorded, p.platform)) : K.pressKeys}>
          {recorded ? <Caps chord={recorded} platform={p.platform} large /> : K.pressKeys}
        </div>
        <p className={`vorn-keyboard-line vorn-${tone}`} role="status">
          {text}
          {status.kind === 'clash' && recorded && (
            <>
              {' '}
              <button type="button" className="vorn-link" onClick={() => p.onShow(recorded)}>
                {K.showChord(chordLabel(recorded, p.platform))}
              </button>
            </>
          )}
        </p>
        <footer className="vorn-row-gap">
          {now && (
            <button
              type="button"
              className="vorn-button"
              onClick={() => {
                p.onSave(withoutShortcut(p.overrides, p.id), K.removed(label));
                p.onClose();
              }}
            >
              {K.removeShortcut}
            </button>
          )}
          <span className="text-muted-foreground text-xs vorn-push">{K.hint}</span>
          <button type="button" className="vorn-button" onClick={p.onClose}>
            {K.cancel}
          </button>
          <button type="button" className="vorn-button vorn-button-primary" disabled={!canSave} onClick={save}>
            {status.kind === 'clash' ? K.replace : K.save}
          </button>
        </footer>
      </div>
      {asking && (
        <DiscardQuestion
          onKeep={() => setAsking(false)}
          onDiscard={() => {
            setAsking(false);
            p.onClose();
          }}
        />
      )}
    </div>
  );
}
