// The settings page: the navigation with its search, the selected section, the error
// banner of immediate changes, and the appearance, editor and about sections.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import '../../dialogs/dialogs.css';
import './settings.css';
import type { Api } from '../../api/client';
import type { CustomEditor, EditorKind, Preferences } from '../../api/settings';
import { detailedLogsOn, errorSentence, toApiError, type VornErrorKind } from '../../lib/error';
import { detectEditors, pickProgram, setDetailedLogging, showLogs } from '../../model/app/desktop';
import { classNames } from '../../lib/misc';
import type { Platform } from '../../lib/platform';
import { isComposing } from '../../model/app/dispatcher';
import { keyHint, type KeyPlatform, type Keymap } from '../../model/app/keys';
import { usePreferences, type PreferencesStore } from '../../model/app/preferences';
import { MAX_ZOOM, MIN_ZOOM, fontChoice, fontOptions, fontValue, installedNames, larger, smaller, themeHint, zoomFocus, zoomHint, type FontRole, type ZoomButton } from '../../model/settings/appearance';
import { keySummary, summaryText } from '../../model/settings/keyboard';
import { KeyboardSection } from './KeyboardSection';
import { ProfilesSection } from './ProfilesSection';
import type { RepoSettingsStore } from '../../model/app/repoSettings';
import type { ProfilesApi } from '../../model/settings/profiles';
import { TerminalSection } from './TerminalSection';
import type { FontEntry } from '../../api/terminal';
import { installedFonts } from '../../model/settings/terminal';
import { SECTIONS, editorText, searchSettings, type SectionId, type SearchHit } from '../../model/settings/sections';
import { aboutCard, cardVersion, waitingVersion, type UpdateStatus } from '../../model/app/updates';
import { CliSetup, cliNavText, cliPresent } from '../../model/settings/cli';
import { useStore } from '../../lib/store';
import { useMinuteClock } from '../../kit/time';
import { Logo } from '../../launch/LogoMark';
import { CliSection } from './CliSection';
import { UpdatePanel } from './UpdatePanel';
import { Choices, Row, Switch, type Write } from './SettingsParts';
import { ABOUT_TEXTS, EDITOR_SETTINGS_TEXTS, SETTINGS_TEXTS as S, APPEARANCE_TEXTS as A } from '../../model/settings/texts';
import { UPDATE_TEXTS } from '../../model/app/texts';

export interface SettingsPageProps {
  api: Pick<Api, 'detectEditors' | 'showLogs' | 'setDebugLogs' | 'pickProgram' | 'listShells' | 'listFonts' | 'cliStatus' | 'installCli' | 'uninstallCli'> & ProfilesApi;
  preferences: PreferencesStore;
  repoSettings: RepoSettingsStore;
  platform: Platform;
  keymap: Keymap;
  keyPlatform: KeyPlatform;
  version: string;
  gitVersion: string | null;
  hasNotes: boolean;
  onWhatsNew: (version: string) => void;
  /** The update controller. */
  updates: UpdateStatus;
  shown: boolean;
  request: { section: SectionId | null; counter: number };
}

const EDITORS: Record<EditorKind, string> = EDITOR_SETTINGS_TEXTS.editors;
const EDITOR_KINDS = Object.keys(EDITORS) as EditorKind[];

function editorName(prefs: Preferences): string {
  const e = prefs.editor;
  if (typeof e === 'string') return EDITORS[e];
  return prefs.customEditors.find((c) => c.id === e.custom)?.name ?? EDITORS.vsCode;
}

export function SettingsPage(props: SettingsPageProps) {
  const prefs = usePreferences(props.preferences);
  const [cli] = useState(() => new CliSetup(props.api));
  const cliView = useStore(cli);
  const update = useStore(props.updates);
  const waiting = waitingVersion(aboutCard(update));
  const cliShown = cliPresent(cliView);
  const present = (id: SectionId) => id !== 'cli' || cliShown;
  const sections = SECTIONS.filter((s) => present(s.id));
  // The command's status is asked each time the page shows.
  useEffect(() => {
    if (props.shown) void cli.load();
  }, [cli, props.shown]);
  const [selected, setSelected] = useState<SectionId>('appearance');
  const [query, setQuery] = useState('');
  const [keyQuery, setKeyQuery] = useState('');
  const [banner, setBanner] = useState<VornErrorKind | null>(null);
  const tabs = useRef<Partial<Record<SectionId, HTMLButtonElement | null>>>({});
  const latest = useRef(0);

  const loud: Write = async (run) => {
    const n = ++latest.current;
    setBanner(null);
    try {
      await run();
      return null;
    } catch (e) {
      const kind = toApiError(e).kind;
      if (n === latest.current) setBanner(kind);
      return kind;
    }
  };
  const quiet: Write = async (run) => {
    try {
      await run();
      return null;
    } catch (e) {
      return toApiError(e).kind;
    }
  };

  const select = (id: SectionId, focus = true) => {
    setSelected(id);
    if (focus) requestAnimationFrame(() => tabs.current[id]?.focus());
  };

  useEffect(() => {
    if (props.request.counter === 0) return;
    props.updates.settingsOpened();
    if (props.request.section) setSelected(props.request.section);
    setQuery('');
    setKeyQuery('');
    setBanner(null);
    if (props.shown) requestAnimationFrame(() => tabs.current[props.request.section ?? selected]?.focus());
    // eslint-disable-next-line react-hooks/exhaustive-deps -- answers each new request to open the page, and nothing else
  }, [props.request.counter]);

  const hits = useMemo(
    () => searchSettings(query, (e) => e.section !== 'cli' || cliShown, props.keymap, props.keyPlatform),
    [query, props.keymap, props.keyPlatform, cliShown],
  );
  const pickHit = (hit: SearchHit) => {
    setQuery('');
    if (hit.command !== null) setKeyQuery(hit.command);
    select(hit.section);
  };

  const description = (id: SectionId): string => {
    if (id === 'profiles' || id === 'appearance' || id === 'terminal') return S.descriptions[id];
    if (id === 'editor') return editorName(prefs);
    if (id === 'keyboard') return summaryText(keySummary(props.keymap));
    if (id === 'cli') return cliNavText(cliView);
    if (id === 'about') return waiting !== null ? UPDATE_TEXTS.settingsWaiting(waiting) : UPDATE_TEXTS.settingsVersion(props.version);
    return '';
  };

  const onTabKey = (e: KeyboardEvent, at: number) => {
    const n = sections.length;
    const to = e.key === 'ArrowDown' ? (at + 1) % n : e.key === 'ArrowUp' ? (at - 1 + n) % n : e.key === 'Home' ? 0 : e.key === 'End' ? n - 1 : null;
    if (to === null) return;
    e.preventDefault();
    select(sections[to]!.id);
  };

  const info = SECTIONS.find((s) => s.id === selected)!;
  const groups = [...new Set(sections.map((s) => s.group))];

  return (
    <div className="vorn-settings" data-testid="settings-page">
      <nav className="vorn-settings-nav">
        <input
          className="vorn-input"
          aria-label={S.search}
          placeholder={S.search}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (isComposing(e.nativeEvent)) return;
            if (e.key === 'Escape' && query !== '') {
              e.preventDefault();
              e.stopPropagation();
              setQuery('');
            } else if (e.key === 'Enter' && hits[0]) pickHit(hits[0]);
          }}
        />
        {query.trim() !== '' ? (
          <div className="vorn-settings-hits">
            {hits.length === 0 ? (
              <p className="text-muted-foreground">{S.nothing}</p>
            ) : (
              <>
                <p className="text-muted-foreground text-xs">{S.matches(hits.length)}</p>
                {hits.map((h) => (
                  <button key={`${h.section}|${h.label}`} type="button" className="vorn-settings-hit" onClick={() => pickHit(h)}>
                    <span>{h.label}</span>
                    <span className="text-muted-foreground text-xs">{h.place}</span>
                  </button>
                ))}
              </>
            )}
          </div>
        ) : (
          <div role="tablist" aria-orientation="vertical" aria-label={S.label}>
            {groups.map((g) => (
              <div key={g}>
                <h3 className="vorn-settings-group">{g}</h3>
                {sections
                  .filter((s) => s.group === g)
                  .map((s) => (
                    <button
                      key={s.id}
                      ref={(el) => {
                        tabs.current[s.id] = el;
                      }}
                      type="button"
                      role="tab"
                      aria-selected={s.id === selected}
                      tabIndex={s.id === selected ? 0 : -1}
                      className={classNames('vorn-settings-tab', s.id === selected && 'vorn-picked')}
                      onClick={() => select(s.id)}
                      onKeyDown={(e) => onTabKey(e, sections.indexOf(s))}
                    >
                      <span>
                        {s.label}
                        {s.id === 'about' && waiting !== null && <span className="vorn-settings-dot" role="img" aria-label={S.updateWaiting} title={S.updateWaiting} />}
                      </span>
                      <span className="text-muted-foreground text-xs">{description(s.id)}</span>
                    </button>
                  ))}
              </div>
            ))}
          </div>
        )}
      </nav>
      <main className="vorn-settings-content" role="tabpanel" aria-label={info.label}>
        <div style={{ maxWidth: info.width }}>
          {banner && (
            <p className="vorn-alert-line" role="alert">
              {errorSentence(banner)}
            </p>
          )}
          {selected !== 'about' && (
            <header className="vorn-settings-head">
              <h1 className="text-xl font-semibold">{info.heading}</h1>
              <p className="text-muted-foreground">{selected === 'editor' ? editorText(keyHint(props.keymap, 'repo.openEditor', props.keyPlatform)) : info.text}</p>
            </header>
          )}
          {selected === 'profiles' && <ProfilesSection api={props.api} store={props.repoSettings} loud={loud} shown={props.shown} />}
          {selected === 'appearance' && <Appearance api={props.api} shown={props.shown} prefs={prefs} store={props.preferences} platform={props.platform} keymap={props.keymap} keyPlatform={props.keyPlatform} loud={loud} quiet={quiet} />}
          {selected === 'terminal' && props.shown && <TerminalSection api={props.api} prefs={prefs} store={props.preferences} platform={props.platform} loud={loud} quiet={quiet} />}
          {selected === 'editor' && <EditorSection api={props.api} prefs={prefs} store={props.preferences} loud={loud} quiet={quiet} />}
          {selected === 'keyboard' && props.shown && (
            <KeyboardSection prefs={prefs} store={props.preferences} keymap={props.keymap} keyPlatform={props.keyPlatform} loud={loud} search={keyQuery} setSearch={setKeyQuery} />
          )}
          {selected === 'cli' && <CliSection cli={cli} platform={props.platform} />}
          {selected === 'about' && props.shown && <About {...props} />}
        </div>
      </main>
    </div>
  );
}

interface SectionProps {
  prefs: Preferences;
  store: PreferencesStore;
  loud: Write;
  quiet: Write;
}

function ThemePicture({ theme }: { theme: 'light' | 'dark' | 'system' }) {
  return <span className={`vorn-theme-picture vorn-theme-${theme}`} aria-hidden="true" />;
}

function Appearance({ api, shown, prefs, store, platform, keymap, keyPlatform, loud, quiet }: SectionProps & { api: Pick<Api, 'listFonts'>; shown: boolean; platform: Platform; keymap: Keymap; keyPlatform: KeyPlatform }) {
  const [fonts, setFonts] = useState<{ list: FontEntry[] | null; failed: boolean }>({ list: null, failed: false });
  // Asked each time the section shows; a failure keeps an earlier list.
  useEffect(() => {
    if (!shown) return;
    let live = true;
    void installedFonts(api).then((list) => {
      if (live) setFonts((f) => (list ? { list, failed: false } : f.list ? f : { list: null, failed: true }));
    });
    return () => void (live = false);
  }, [api, shown]);
  const buttons = useRef<Record<ZoomButton, HTMLButtonElement | null>>({ smaller: null, larger: null, reset: null });
  const zoom = prefs.zoom;
  const setZoom = (to: number, pressed: ZoomButton) => {
    const had = document.activeElement === buttons.current[pressed];
    void loud(() => store.set({ zoom: to }));
    const next = zoomFocus(zoom, to, pressed);
    if (had && next && (to <= MIN_ZOOM || to >= MAX_ZOOM || pressed === 'reset')) buttons.current[next]?.focus();
  };
  const hint = zoomHint(keyHint(keymap, 'view.zoomIn', keyPlatform), keyHint(keymap, 'view.zoomOut', keyPlatform), keyHint(keymap, 'view.zoomReset', keyPlatform));
  return (
    <div className="vorn-settings-rows">
      <Row label={A.theme} hint={themeHint(platform)} stacked>
        <Choices
          cards
          label={A.theme}
          value={prefs.theme}
          onChoose={(theme) => void loud(() => store.set({ theme }))}
          options={(['light', 'dark', 'system'] as const).map((t) => ({ value: t, label: A.themes[t], picture: <ThemePicture theme={t} /> }))}
        />
      </Row>
      <Row label={A.textSize} hint={hint ?? undefined} trailing={<span aria-live="polite">{`${zoom}%`}</span>}>
        <div className="vorn-row-gap">
          <button ref={(el) => void (buttons.current.smaller = el)} type="button" className="vorn-button" aria-label={A.smaller} disabled={zoom <= MIN_ZOOM} onClick={() => setZoom(smaller(zoom), 'smaller')}>
            −
          </button>
          <button ref={(el) => void (buttons.current.larger = el)} type="button" className="vorn-button" aria-label={A.larger} disabled={zoom >= MAX_ZOOM} onClick={() => setZoom(larger(zoom), 'larger')}>
            +
          </button>
          <button ref={(el) => void (buttons.current.reset = el)} type="button" className="vorn-button" disabled={zoom === 100} onClick={() => setZoom(100, 'reset')}>
            {A.reset}
          </button>
          <span className="vorn-zoom-preview">
            <span className="vorn-dot-filled vorn-preview-dot" />
            <span style={{ fontSize: (13 * zoom) / 100 }}>{A.previewTitle}</span>
            <span className="text-muted-foreground" style={{ fontSize: (12 * zoom) / 100 }}>
              {A.previewTime}
            </span>
          </span>
        </div>
      </Row>
      <FontRow role="ui" fonts={fonts} prefs={prefs} store={store} platform={platform} quiet={quiet} zoom={zoom} />
      <FontRow role="code" fonts={fonts} prefs={prefs} store={store} platform={platform} quiet={quiet} zoom={zoom} />
      <Row label={A.diffLayout} hint={A.diffHint} stacked>
        <Choices
          cards
          label={A.diffLayout}
          value={prefs.diffMode}
          onChoose={(diffMode) => void loud(() => store.set({ diffMode }))}
          options={[
            { value: 'inline', label: A.inline, picture: <span className="vorn-diff-picture vorn-diff-inline" aria-hidden="true" /> },
            { value: 'split', label: A.split, picture: <span className="vorn-diff-picture vorn-diff-split" aria-hidden="true" /> },
          ]}
        />
      </Row>
      <Row label={A.avatars} hint={A.avatarsHint}>
        <div className="vorn-row-gap">
          <span className="vorn-avatar vorn-avatar-initials vorn-avatar-sample" aria-hidden="true" data-on={prefs.avatars || undefined}>
            {prefs.avatars ? <PersonMark /> : 'AB'}
          </span>
          <Switch label={A.showAvatars} on={prefs.avatars} onChange={(avatars) => void loud(() => store.set({ avatars }))} />
        </div>
      </Row>
    </div>
  );
}

/** A head and shoulders, for the author pictures row while pictures are on. */
function PersonMark() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" fill="currentColor" aria-hidden="true">
      <circle cx="8" cy="5.5" r="3" />
      <path d="M2.5 14.5c0-3 2.5-5 5.5-5s5.5 2 5.5 5z" />
    </svg>
  );
}

function FontRow({ role, fonts, prefs, store, platform, quiet, zoom }: { role: FontRole; fonts: { list: FontEntry[] | null; failed: boolean }; prefs: Preferences; store: PreferencesStore; platform: Platform; quiet: Write; zoom: number }) {
  const choice = role === 'ui' ? prefs.uiFont : prefs.codeFont;
  const names = fonts.list && installedNames(fonts.list, role);
  const options = fontOptions(role, choice, platform, names, fonts.failed);
  const [other, setOther] = useState<string | null>(null);
  const [failure, setFailure] = useState<VornErrorKind | null>(null);
  const select = useRef<HTMLSelectElement>(null);
  const write = async (next: NonNullable<ReturnType<typeof fontChoice>>) => {
    const kind = await quiet(() => store.set(role === 'ui' ? { uiFont: next } : { codeFont: next }));
    setFailure(kind);
    return kind;
  };
  const close = () => {
    setOther(null);
    requestAnimationFrame(() => select.current?.focus());
  };
  const use = async () => {
    const family = other?.trim() ?? '';
    if (family === '') return;
    if ((await write({ kind: 'family', family })) === null) close();
  };
  return (
    <Row label={role === 'ui' ? A.uiFont : A.codeFont} hint={role === 'ui' ? A.uiFontHint : A.codeFontHint}>
      <div className="flex flex-col gap-1">
        <select
          ref={select}
          className="vorn-input"
          aria-label={role === 'ui' ? A.uiFont : A.codeFont}
          value={fontValue(choice)}
          onChange={(e) => {
            if (e.target.value === 'other') setOther('');
            else {
              const next = fontChoice(e.target.value);
              if (next) void write(next);
            }
          }}
        >
          {options.top.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
          {options.installed.length > 0 && (
            <optgroup label={A.installed}>
              {options.installed.map((o) => (
                <option key={o.value} value={o.value} disabled={o.disabled}>
                  {o.label}
                </option>
              ))}
            </optgroup>
          )}
          <option value={options.other.value}>{options.other.label}</option>
        </select>
        {other !== null && (
          <div className="vorn-row-gap">
            <input
              autoFocus
              className="vorn-input"
              aria-label={A.familyName}
              placeholder={A.familyName}
              value={other}
              onChange={(e) => setOther(e.target.value)}
              onKeyDown={(e) => {
                if (isComposing(e.nativeEvent)) return;
                if (e.key === 'Enter') void use();
                if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  close();
                }
              }}
            />
            <button type="button" className="vorn-button vorn-button-primary" onClick={() => void use()}>
              {A.use}
            </button>
            <button type="button" className="vorn-button" onClick={close}>
              {A.cancel}
            </button>
          </div>
        )}
        {failure && <span className="vorn-negative text-xs">{errorSentence(failure)}</span>}
        <span className={classNames('vorn-font-preview', role === 'code' && 'font-mono')} style={{ fontSize: (13 * zoom) / 100 }}>
          {role === 'ui' ? A.uiPreview : A.codePreview}
        </span>
      </div>
    </Row>
  );
}

function EditorSection({ api, prefs, store, loud, quiet }: SectionProps & { api: Pick<Api, 'detectEditors' | 'pickProgram'> }) {
  const [detected, setDetected] = useState<EditorKind[] | null>(null);
  const [form, setForm] = useState<CustomEditor | null>(null);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<VornErrorKind | null>(null);
  const select = useRef<HTMLSelectElement>(null);
  useEffect(() => {
    void detectEditors(api).then(setDetected);
  }, [api]);
  const chosen = prefs.editor;
  const offered = detected ?? EDITOR_KINDS;
  const chosenKind = typeof chosen === 'string' ? chosen : null;
  const value = typeof chosen === 'string' ? chosen : `custom:${chosen.custom}`;
  const custom = typeof chosen === 'string' ? null : (prefs.customEditors.find((c) => c.id === chosen.custom) ?? null);
  useEffect(() => {
    if (form && form.id !== '' && !prefs.customEditors.some((c) => c.id === form.id)) setForm(null);
  }, [form, prefs.customEditors]);

  const save = async () => {
    if (!form) return;
    const trimmed = { ...form, name: form.name.trim(), program: form.program.trim(), fileArgs: form.fileArgs.trim(), folderArgs: form.folderArgs.trim() };
    const isNew = form.id === '';
    const entry = isNew ? { ...trimmed, id: crypto.randomUUID() } : trimmed;
    const customEditors = isNew ? [...prefs.customEditors, entry] : prefs.customEditors.map((c) => (c.id === entry.id ? entry : c));
    setSaving(true);
    const kind = await quiet(() => store.set(isNew ? { customEditors, editor: { custom: entry.id } } : { customEditors }));
    setSaving(false);
    setFailure(kind);
    if (kind === null) setForm(null);
  };

  const field = (key: keyof CustomEditor, label: string, placeholder?: string) => (
    <label className="flex flex-col gap-1">
      <span>{label}</span>
      <input
        autoFocus={key === 'name'}
        className={classNames('vorn-input', key !== 'name' && 'font-mono')}
        placeholder={placeholder}
        value={form?.[key] ?? ''}
        onChange={(e) => {
          const value = e.target.value;
          setForm((f) => (f ? { ...f, [key]: value } : f));
        }}
      />
    </label>
  );

  return (
    <div className="vorn-settings-rows vorn-editor-section">
      <Row label={EDITOR_SETTINGS_TEXTS.openInEditor}>
        <div className="vorn-row-gap">
          <select
            ref={select}
            className="vorn-input"
            aria-label={EDITOR_SETTINGS_TEXTS.openInEditor}
            value={value}
            onChange={(e) => {
              const v = e.target.value;
              const editor = v.startsWith('custom:') ? { custom: v.slice('custom:'.length) } : (v as EditorKind);
              void loud(() => store.set({ editor }));
            }}
          >
            {chosenKind && !offered.includes(chosenKind) && <option value={chosenKind}>{EDITOR_SETTINGS_TEXTS.notFound(EDITORS[chosenKind])}</option>}
            {EDITOR_KINDS.filter((k) => offered.includes(k)).map((k) => (
              <option key={k} value={k}>
                {EDITORS[k]}
              </option>
            ))}
            {prefs.customEditors.map((c) => (
              <option key={c.id} value={`custom:${c.id}`}>
                {c.name}
              </option>
            ))}
          </select>
          {custom && (
            <>
              <button type="button" className="vorn-button" onClick={() => setForm(custom)}>
                {EDITOR_SETTINGS_TEXTS.edit}
              </button>
              <button
                type="button"
                className="vorn-button"
                onClick={() => {
                  void loud(() => store.set({ customEditors: prefs.customEditors.filter((c) => c.id !== custom.id), editor: 'vsCode' }));
                  select.current?.focus();
                }}
              >
                {EDITOR_SETTINGS_TEXTS.remove}
              </button>
            </>
          )}
        </div>
      </Row>
      <button type="button" className="vorn-button vorn-settings-add" onClick={() => setForm({ id: '', name: '', program: '', fileArgs: '{path}', folderArgs: '{path}' })}>
        {EDITOR_SETTINGS_TEXTS.add}
      </button>
      {form && (
        <form
          className="vorn-editor-form flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <h3 className="font-semibold">{form.id === '' ? EDITOR_SETTINGS_TEXTS.addTitle : EDITOR_SETTINGS_TEXTS.editTitle(form.name)}</h3>
          {field('name', EDITOR_SETTINGS_TEXTS.name, EDITOR_SETTINGS_TEXTS.namePlaceholder)}
          <div className="vorn-row-gap">
            {field('program', EDITOR_SETTINGS_TEXTS.program)}
            <button
              type="button"
              className="vorn-button"
              onClick={() =>
                void pickProgram(api).then((p) => p && setForm((f) => (f ? { ...f, program: p } : f)))
              }
            >
              {EDITOR_SETTINGS_TEXTS.browse}
            </button>
          </div>
          <span className="text-muted-foreground text-xs">{EDITOR_SETTINGS_TEXTS.programHint}</span>
          {field('fileArgs', EDITOR_SETTINGS_TEXTS.fileArgs, EDITOR_SETTINGS_TEXTS.fileArgsPlaceholder)}
          {field('folderArgs', EDITOR_SETTINGS_TEXTS.folderArgs)}
          <span className="text-muted-foreground text-xs">{EDITOR_SETTINGS_TEXTS.note}</span>
          {failure && <span className="vorn-negative">{errorSentence(failure)}</span>}
          <div className="vorn-row-gap vorn-end">
            <button type="button" className="vorn-button" onClick={() => setForm(null)}>
              {EDITOR_SETTINGS_TEXTS.cancel}
            </button>
            <button type="submit" className="vorn-button vorn-button-primary" disabled={saving || form.name.trim() === '' || form.program.trim() === ''}>
              {EDITOR_SETTINGS_TEXTS.save}
            </button>
          </div>
        </form>
      )}
    </div>
  );
}

const ABOUT = ABOUT_TEXTS;

function About(props: SettingsPageProps) {
  const [logsFailure, setLogsFailure] = useState<VornErrorKind | null>(null);
  const [detailed, setDetailed] = useState(detailedLogsOn());
  const [changing, setChanging] = useState(false);
  const [vorn, git] = ABOUT.versions(props.version, props.gitVersion);
  const updates = props.updates;
  const view = useStore(updates);
  const now = useMinuteClock();
  const card = aboutCard(view);
  const named = card.kind === 'ready' && card.collapsed ? null : cardVersion(card);
  // Each version the card shows is marked seen once.
  useEffect(() => {
    if (named !== null) updates.markSeen(named);
  }, [updates, named]);
  return (
    <div className="vorn-settings-rows">
      <header className="vorn-settings-head vorn-about-head">
        <Logo className="vorn-about-logo" />
        <div>
          <h1 className="text-xl font-semibold">{ABOUT.heading}</h1>
          <p className="text-muted-foreground">
            {ABOUT.vorn} <span className="font-mono">{vorn}</span>
            {ABOUT.usingGit} <span className="font-mono">{git}</span>
          </p>
        </div>
      </header>
      <UpdatePanel
        view={view}
        version={props.version}
        nowMs={Math.max(now, Date.now())}
        onCheck={() => updates.check()}
        onDownload={() => updates.download()}
        onCancel={() => updates.cancel()}
        onRestart={() => updates.restart()}
        onLater={() => updates.later()}
        onWhatsNew={props.onWhatsNew}
      />
      <Row label={ABOUT.showLogs} hint={logsFailure ? undefined : ABOUT.logsHint}>
        <button
          type="button"
          className="vorn-button"
          onClick={() =>
            void showLogs(props.api).then(setLogsFailure)
          }
        >
          {ABOUT.showLogs}
        </button>
        {logsFailure && <span className="vorn-negative">{errorSentence(logsFailure)}</span>}
      </Row>
      <Row label={ABOUT.detailed} hint={ABOUT.detailedHint}>
        <Switch
          label={ABOUT.detailed}
          on={detailed}
          disabled={changing}
          onChange={(on) => {
            setChanging(true);
            void setDetailedLogging(props.api, on)
              .then((done) => done && setDetailed(on))
              .finally(() => setChanging(false));
          }}
        />
      </Row>
      {props.hasNotes && named === null && (
        <button type="button" className="vorn-link" onClick={() => props.onWhatsNew(props.version)}>
          {ABOUT.whatsNew(props.version)}
        </button>
      )}
    </div>
  );
}
