// The profiles section: the list of profiles, the editor of one, and which profile a
// repository uses (the default, the groups' profiles and the global rules), with the
// question before the first change of ~/.gitconfig.

import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import type { Profile } from '../../api/profiles';
import { errorSentence, type VornErrorKind } from '../../lib/error';
import { classNames } from '../../lib/misc';
import { useStore } from '../../lib/store';
import { useRepoSettings, type RepoSettingsStore } from '../../model/app/repoSettings';
import { colourDot, effectiveColour, treeOrder } from '../../model/groups/groups';
import type { GithubStatus } from '../../model/settings/githubStatus';
import { MAX_PROFILES, NEW_FORM, ProfilesModel, addedRule, editedCopy, firstSelection, formOf, namedByGlobal, profileProblem, profileTags, rowTags, rulesSavable, selectionAfterRemoving, signingOf, swatchColour, withKind, withPattern, workingCopy, type KeyCheck, type LoudWrite, type ProfileForm, type ProfilesApi, type RuleRow, type RulesCopy } from '../../model/settings/profiles';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import { IdentityPicker, type IdentityOption } from '../../kit/IdentityPicker';
import { WithCode } from '../../kit/SmallViews';
import { Choices, Row } from './SettingsParts';
import { PROFILE_TEXTS as T } from '../../model/settings/texts';

export interface ProfilesSectionProps {
  api: ProfilesApi;
  store: RepoSettingsStore;
  loud: LoudWrite;
  /** Whether the page shows: each showing reads the profiles again, as files may have changed meanwhile. */
  shown: boolean;
}

/** "new" edits a new profile; otherwise the selected profile's file. */
type Selected = string | 'new';

export function ProfilesSection(p: ProfilesSectionProps) {
  const settings = useRepoSettings(p.store);
  const loud = useRef(p.loud);
  loud.current = p.loud;
  const model = useMemo(() => new ProfilesModel(p.api, p.store, () => loud.current), [p.api, p.store]);
  const writes = useStore(model.writes);
  const { profiles, global } = settings;
  const [selected, setSelected] = useState<Selected | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const rows = useRef<Record<string, HTMLButtonElement | null>>({});
  const newButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (p.shown) void p.store.refreshProfiles().catch(() => undefined);
  }, [p.store, p.shown]);

  // The default profile, else the first, until the user picks; a selection that left the list falls back the same way.
  const current: Selected = selected === 'new' ? 'new' : selected !== null && profiles.some((x) => x.file === selected) ? selected : (firstSelection(profiles, global) ?? 'new');
  const profile = current === 'new' ? null : (profiles.find((x) => x.file === current) ?? null);

  const focusSelection = (to: Selected) => requestAnimationFrame(() => (to === 'new' ? newButton.current : rows.current[to])?.focus());

  const addFile = async () => {
    const result = await model.addFile(adding ?? '');
    if (typeof result === 'string') return;
    setAdding(null);
    setSelected(result.file);
  };

  const remove = (file: string) => {
    const next = selectionAfterRemoving(profiles, file) ?? 'new';
    setSelected(next);
    focusSelection(next);
    void model.remove(file);
  };

  return (
    <div className="vorn-settings-rows vorn-profiles">
      <div className="vorn-profiles-columns">
        <div className="vorn-profile-list">
          <div role="listbox" aria-label={T.list}>
            {profiles.map((x) => (
              <button
                key={x.file}
                ref={(el) => void (rows.current[x.file] = el)}
                type="button"
                role="option"
                aria-selected={x.file === current}
                data-profile={x.file}
                data-name={x.name}
                className={classNames('vorn-profile-row', x.file === current && 'vorn-picked')}
                onClick={() => setSelected(x.file)}
              >
                <span className="vorn-swatch" style={{ background: `var(--lane-${swatchColour(x.file)})` }} aria-hidden="true" />
                <span className="vorn-profile-row-text">
                  <span className="vorn-row-gap">
                    <span className="font-semibold">{x.name}</span>
                    {rowTags(x, global).map((t) => (
                      <span key={t} className="vorn-pill">
                        {t}
                      </span>
                    ))}
                  </span>
                  <span className="text-muted-foreground text-xs">{x.email}</span>
                </span>
              </button>
            ))}
          </div>
          <button
            ref={newButton}
            type="button"
            className={classNames('vorn-button vorn-settings-add', current === 'new' && 'vorn-picked')}
            disabled={profiles.length >= MAX_PROFILES}
            onClick={() => setSelected('new')}
          >
            {T.newProfile}
          </button>
          {profiles.length >= MAX_PROFILES && <span className="text-muted-foreground text-xs">{T.limit}</span>}
          <button type="button" className="vorn-link" onClick={() => setAdding(adding === null ? '' : null)}>
            {T.addExisting}
          </button>
          {adding !== null && (
            <div className="vorn-row-gap">
              <input
                autoFocus
                className="vorn-input font-mono"
                aria-label={T.filePath}
                placeholder={T.filePlaceholder}
                value={adding}
                onChange={(e) => setAdding(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.nativeEvent.isComposing) void addFile();
                }}
              />
              <button type="button" className="vorn-button" disabled={adding.trim() === ''} onClick={() => void addFile()}>
                {T.add}
              </button>
            </div>
          )}
        </div>
        <ProfileEditor
          key={current}
          model={model}
          profile={profile}
          named={profile !== null && namedByGlobal(profile.file, global)}
          onSaved={(saved) => {
            if (current === 'new') setSelected(saved.file);
          }}
          onRemove={remove}
        />
      </div>
      <WhichProfile model={model} settings={settings} busy={writes.running} />
      {writes.asking && <ConsentBox onAllow={() => void model.writes.allow()} onCancel={() => model.writes.cancel()} />}
    </div>
  );
}

function ConsentBox({ onAllow, onCancel }: { onAllow: () => void; onCancel: () => void }) {
  return (
    <div
        className="vorn-popover vorn-consent"
        role="alertdialog"
        aria-label={T.consentTitle}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
      >
        <h2 className="font-semibold">{T.consentTitle}</h2>
        <p>{T.consentText}</p>
        <div className="vorn-row-gap vorn-end">
          <button type="button" className="vorn-button" onClick={onCancel}>
            {T.cancel}
          </button>
          <button autoFocus type="button" className="vorn-button vorn-button-primary" onClick={onAllow}>
            {T.allow}
          </button>
        </div>
    </div>
  );
}

interface EditorProps {
  model: ProfilesModel;
  profile: Profile | null;
  named: boolean;
  onSaved: (p: Profile) => void;
  onRemove: (file: string) => void;
}

function ProfileEditor({ model, profile, named, onSaved, onRemove }: EditorProps) {
  const isNew = profile === null;
  const [form, setForm] = useState<ProfileForm>(() => (profile ? formOf(profile) : NEW_FORM));
  const [touched, setTouched] = useState(false);
  const [saving, setSaving] = useState(false);
  const [keyNote, setKeyNote] = useState<{ key: string; check: KeyCheck } | null>(null);
  const [asking, setAsking] = useState<{ x: number; y: number } | null>(null);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  // The saved login's status shows while the field holds that login; leaving the editor stops it.
  const github = useMemo(() => model.githubStatus(), [model]);
  const githubView = useStore(github);
  const savedLogin = profile?.missing ? null : (profile?.github ?? null);
  const checkedLogin = savedLogin !== null && form.github.trim() === savedLogin ? savedLogin : null;
  useEffect(() => void github.check(checkedLogin), [github, checkedLogin]);
  useEffect(() => () => github.stop(), [github]);

  if (profile?.missing) {
    return (
      <div className="vorn-profile-editor">
        <h2 className="text-lg font-semibold">{profile.name}</h2>
        <span className="text-muted-foreground font-mono text-xs">{profile.file}</span>
        <p>{T.gone}</p>
        <Footer profile={profile} named={named} asking={asking} setAsking={setAsking} onRemove={onRemove} />
      </div>
    );
  }

  const problem = profileProblem(form, isNew);
  const set = (change: Partial<ProfileForm>) => {
    setForm((f) => ({ ...f, ...change }));
    setTouched(true);
  };
  const save = async () => {
    if (problem !== null || saving) return;
    setSaving(true);
    const sent = form;
    const result = await model.save(profile?.file ?? null, sent);
    if (!live.current) return;
    setSaving(false);
    if (typeof result === 'string') return;
    onSaved(result);
    const signing = signingOf(sent);
    if (signing === null) return;
    const check = await model.checkKey(signing);
    // The note belongs to this profile's editor and shows while the key is the one checked.
    if (live.current && check !== null && check !== 'found') setKeyNote({ key: sent.key, check });
  };

  const field = (key: 'name' | 'userName' | 'email' | 'github', label: string, extra: { placeholder?: string; hint?: string; wide?: boolean; after?: ReactNode } = {}) => {
    const labelled = (
      <label className={classNames('flex flex-col gap-1', extra.wide && 'vorn-wide')}>
        <span>
          {label} {extra.hint && <span className="text-muted-foreground text-xs font-mono">{extra.hint}</span>}
        </span>
        <input autoFocus={key === 'name' && isNew} className="vorn-input" aria-label={label} placeholder={extra.placeholder} value={form[key]} onChange={(e) => set({ [key]: e.target.value })} />
      </label>
    );
    if (extra.after === undefined) return labelled;
    return (
      <div className="flex flex-col gap-1">
        {labelled}
        {extra.after}
      </div>
    );
  };

  const aiValue = form.ai ?? 'unset';
  return (
    <form
      className="vorn-profile-editor"
      aria-label={isNew ? T.newHeading : profile.name}
      onSubmit={(e) => {
        e.preventDefault();
        void save();
      }}
    >
      <header className="flex flex-col gap-1">
        <h2 className="text-lg font-semibold">{isNew ? T.newHeading : profile.name}</h2>
        <span className={classNames('text-muted-foreground text-xs', !isNew && 'font-mono')}>{isNew ? T.newText : profile.file}</span>
      </header>
      <div className="vorn-profile-fields">
        {field('name', T.name, { wide: true })}
        {field('userName', T.userName, { hint: T.userNameHint })}
        {field('email', T.email)}
        {field('github', T.github, { placeholder: T.githubPlaceholder, after: <GithubStatusLine status={githubView} onSignIn={() => void github.signIn()} onCancel={() => void github.cancel()} /> })}
      </div>
      <Row label={T.signing} stacked>
        <div className="flex flex-col gap-2">
          <Choices
            label={T.signing}
            value={form.format}
            onChoose={(format) => set({ format })}
            options={(['none', 'openpgp', 'ssh'] as const).map((v) => ({ value: v, label: T.signingChoices[v] }))}
          />
          {form.format !== 'none' && (
            <>
              <input
                className="vorn-input font-mono"
                aria-label={T.key}
                placeholder={form.format === 'ssh' ? T.sshPlaceholder : T.gpgPlaceholder}
                value={form.key}
                onChange={(e) => set({ key: e.target.value })}
              />
              {keyNote && keyNote.key === form.key && <span className="vorn-caution text-xs">{keyNote.check === 'missing' ? T.keyMissing : T.gpgMissing}</span>}
              <label className="vorn-row-gap">
                <input type="checkbox" checked={form.signCommits} onChange={(e) => set({ signCommits: e.target.checked })} />
                {T.signCommits}
              </label>
            </>
          )}
        </div>
      </Row>
      <Row label={T.ai} hint={<span className="font-mono">{T.aiKey}</span>} stacked>
        <div className="flex flex-col gap-1">
          <Choices
            label={T.ai}
            value={aiValue}
            onChoose={(v) => set({ ai: v === 'unset' ? null : v })}
            options={(['unset', 'claude', 'copilot', 'none'] as const).map((v) => ({ value: v, label: T.aiChoices[v] }))}
          />
          <span className="text-muted-foreground text-xs">{T.aiHint}</span>
        </div>
      </Row>
      {touched && problem && <p className="vorn-caution text-xs">{errorSentence(problem)}</p>}
      <div className="vorn-row-gap">
        {profile && <Footer profile={profile} named={named} asking={asking} setAsking={setAsking} onRemove={onRemove} />}
        <button type="submit" className="vorn-button vorn-button-primary vorn-push" disabled={problem !== null || saving}>
          {T.save}
        </button>
      </div>
    </form>
  );
}

/** The saved GitHub login's status under its field, with signing in and its cancel. */
function GithubStatusLine({ status, onSignIn, onCancel }: { status: GithubStatus; onSignIn: () => void; onCancel: () => void }) {
  const G = T.githubStatus;
  const button = (text: string, onClick: () => void) => (
    <button type="button" className="vorn-button vorn-button-small" onClick={onClick}>
      {text}
    </button>
  );
  let content: ReactNode;
  switch (status.kind) {
    case 'none':
      return null;
    case 'checking':
      content = <span className="text-muted-foreground">{G.checking}</span>;
      break;
    case 'signedIn':
      content = <span className="vorn-positive">{G.signedIn}</span>;
      break;
    case 'signedOut':
      content = (
        <>
          <span className="vorn-github-state">{G.signedOut}</span>
          {status.canSignIn ? (
            button(G.signIn, onSignIn)
          ) : (
            <span className="text-muted-foreground">
              <WithCode text={G.noSignIn} />
            </span>
          )}
        </>
      );
      break;
    case 'signingIn':
      content = (
        <>
          <span className="vorn-github-state">{G.signingIn}</span>
          {button(G.cancel, onCancel)}
          {status.error !== null && <span className="vorn-caution">{errorSentence(status.error as VornErrorKind)}</span>}
        </>
      );
      break;
    case 'signInFailed':
      content = (
        <>
          <span className="vorn-caution">{errorSentence(status.error as VornErrorKind)}</span>
          {button(G.signIn, onSignIn)}
        </>
      );
      break;
    case 'checkFailed':
      content = <span className="vorn-caution">{G.checkFailed}</span>;
      break;
  }
  return (
    <div className="vorn-github-account-status vorn-row-gap text-xs" role="status" data-github-status={status.kind}>
      {content}
    </div>
  );
}

function Footer({ profile, named, asking, setAsking, onRemove }: { profile: Profile; named: boolean; asking: { x: number; y: number } | null; setAsking: (at: { x: number; y: number } | null) => void; onRemove: (file: string) => void }) {
  const opener = useRef<HTMLButtonElement>(null);
  if (named) return <span className="text-muted-foreground text-xs">{T.staysListed}</span>;
  return (
    <>
      <button
        ref={opener}
        type="button"
        className="vorn-button vorn-button-quiet"
        onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setAsking({ x: r.left, y: r.bottom + 4 });
        }}
      >
        {T.removeFromList}
      </button>
      {asking && (
        <ConfirmPopover
          text={T.removeQuestion(profile.name)}
          confirmLabel={T.remove}
          at={asking}
          onConfirm={() => {
            setAsking(null);
            onRemove(profile.file);
          }}
          onCancel={() => {
            setAsking(null);
            opener.current?.focus();
          }}
          onDismiss={() => setAsking(null)}
        />
      )}
    </>
  );
}

function profileOptions(profiles: readonly Profile[], global: Parameters<typeof profileTags>[1]): IdentityOption[] {
  return profiles
    .filter((x) => !x.missing)
    .map((x) => ({ key: x.file, name: x.userName ?? x.name, avatar: null, title: x.name, tags: profileTags(x.file, global), line2: x.email ?? x.userName }));
}

function Picker({ label, first, profiles, global, value, onPick, disabled }: { label: string; first: { title: string; line2: string } | null; profiles: readonly Profile[]; global: Parameters<typeof profileTags>[1]; value: string | null; onPick: (file: string | null) => void; disabled?: boolean }) {
  const chosen = profiles.find((x) => x.file === value) ?? null;
  const options = profileOptions(profiles, global);
  const head: IdentityOption[] = first ? [{ key: '', name: first.title, avatar: null, title: first.title, tags: [], line2: first.line2 }] : [];
  return (
    <IdentityPicker
      label={label}
      look="boxed"
      disabled={disabled}
      groups={[{ label: T.list, options: [...head, ...options] }]}
      selected={value ?? ''}
      current={{ name: chosen ? chosen.name : (first?.title ?? T.pickProfile), avatar: null, tag: null, email: chosen?.email ?? null, via: null }}
      onPick={(key) => void onPick(key === '' ? null : key)}
    />
  );
}

function WhichProfile({ model, settings, busy }: { model: ProfilesModel; settings: ReturnType<typeof useRepoSettings>; busy: boolean }) {
  const { profiles, global, groups } = settings;
  const [copy, setCopy] = useState<RulesCopy | null>(null);
  const [moving, setMoving] = useState<string | null>(null);
  const live = workingCopy(copy, global.rules);
  const rules = live ? live.rules : editedCopy(null, global.rules, (r) => r).rules;
  const edit = (change: (rules: RuleRow[]) => RuleRow[]) => setCopy((c) => editedCopy(c, global.rules, change));
  const editAt = (i: number, change: (rule: RuleRow) => RuleRow) => edit((rs) => rs.map((r, j) => (j === i ? change(r) : r)));
  const nameOf = (file: string | null, none: string) => profiles.find((x) => x.file === file)?.name ?? none;
  const defaultName = nameOf(global.default, T.noneTitle);

  return (
    <section className="vorn-which-profile flex flex-col gap-2" aria-label={T.whichHeading}>
      <h2 className="text-lg font-semibold">{T.whichHeading}</h2>
      <p className="text-muted-foreground">{T.whichText}</p>
      <Row label={T.defaultRow} hint={T.defaultHint}>
        <Picker label={T.defaultLabel(defaultName)} first={{ title: T.noneTitle, line2: T.noneLine }} profiles={profiles} global={global} value={global.default} disabled={busy} onPick={(file) => void model.setDefault(file)} />
      </Row>
      {global.setsUser && (
        <div className="vorn-card vorn-caution-box flex flex-col gap-2">
          <span className="vorn-caution">{T.setsUser}</span>
          {moving === null ? (
            <button type="button" className="vorn-button" disabled={busy} onClick={() => setMoving('')}>
              {T.moveUser}
            </button>
          ) : (
            <div className="vorn-row-gap">
              <input autoFocus className="vorn-input" aria-label={T.moveName} placeholder={T.moveName} value={moving} onChange={(e) => setMoving(e.target.value)} />
              <button type="button" className="vorn-button vorn-button-primary" disabled={busy || moving.trim() === ''} onClick={() => void model.moveUser(moving, () => setMoving(null))}>
                {T.move}
              </button>
              <button type="button" className="vorn-button" onClick={() => setMoving(null)}>
                {T.cancel}
              </button>
            </div>
          )}
        </div>
      )}
      {groups.length > 0 && (
        <Row label={T.groups} hint={T.groupsHint} stacked>
          <div className="flex flex-col gap-1">
            {treeOrder(groups).map((g) => {
              const dot = colourDot(effectiveColour(groups, g.id));
              return (
                <div key={g.id} className="vorn-row-gap vorn-group-profile" data-group={g.id}>
                  <span className={`vorn-group-dot ${dot.className}`} style={dot.style as CSSProperties} aria-hidden="true" />
                  <span className="font-semibold">{g.name}</span>
                  <span className="text-muted-foreground text-xs">{T.repoCount(g.repos.length)}</span>
                  <span className="vorn-push" />
                  <Picker
                    label={T.groupLabel(g.name, nameOf(g.profile, T.automatic))}
                    first={{ title: T.automatic, line2: T.noGroupProfile }}
                    profiles={profiles}
                    global={global}
                    value={g.profile}
                    onPick={(file) => void model.setGroupProfile(g.id, file)}
                  />
                </div>
              );
            })}
          </div>
        </Row>
      )}
      <Row label={T.rules} hint={T.rulesHint} stacked>
        <div className="flex flex-col gap-2" data-working-copy={live ? '' : undefined}>
          {rules.map((r, i) => (
            <RuleLine key={i} n={i + 1} rule={r} profiles={profiles} global={global} onChange={(change) => editAt(i, change)} onRemove={() => edit((rs) => rs.filter((_, j) => j !== i))} />
          ))}
          <div className="vorn-row-gap">
            <button type="button" className="vorn-button" onClick={() => edit(addedRule)}>
              {T.addRule}
            </button>
            {live && (
              <>
                <button
                  type="button"
                  className="vorn-button vorn-button-primary"
                  disabled={busy || !rulesSavable(live.rules)}
                  onClick={() => void model.saveRules(live.rules, () => setCopy(null))}
                >
                  {T.saveRules}
                </button>
                <button type="button" className="vorn-button" onClick={() => setCopy(null)}>
                  {T.discard}
                </button>
              </>
            )}
          </div>
        </div>
      </Row>
    </section>
  );
}

function RuleLine({ n, rule, profiles, global, onChange, onRemove }: { n: number; rule: RuleRow; profiles: readonly Profile[]; global: Parameters<typeof profileTags>[1]; onChange: (change: (r: RuleRow) => RuleRow) => void; onRemove: () => void }): ReactNode {
  const c = rule.condition;
  const remove = (
    <button type="button" className="vorn-button vorn-button-quiet" aria-label={T.removeRule(n)} onClick={onRemove}>
      ×
    </button>
  );
  if (c.kind !== 'folder' && c.kind !== 'branch' && c.kind !== 'remote') {
    return (
      <div className="vorn-row-gap vorn-rule" data-rule={n}>
        <span className="font-mono">{T.other(c.kind === 'other' ? c.raw : c.kind)}</span>
        <span className="text-muted-foreground text-xs">{T.otherNote}</span>
      </div>
    );
  }
  return (
    <div className="vorn-row-gap vorn-rule" data-rule={n}>
      <select className="vorn-input" aria-label={T.ruleKind(n)} value={c.kind} onChange={(e) => onChange((r) => withKind(r, e.target.value as 'folder' | 'branch' | 'remote'))}>
        {(['folder', 'branch', 'remote'] as const).map((k) => (
          <option key={k} value={k}>
            {T.kinds[k]}
          </option>
        ))}
      </select>
      <input className="vorn-input font-mono" aria-label={T.rulePattern(n)} placeholder={T.patternPlaceholders[c.kind]} value={c.pattern} onChange={(e) => onChange((r) => withPattern(r, e.target.value))} />
      <Picker
        label={T.ruleProfile(n, profiles.find((x) => x.file === rule.file)?.name ?? T.pickProfile)}
        first={{ title: T.pickProfile, line2: '' }}
        profiles={profiles}
        global={global}
        value={rule.file === '' ? null : rule.file}
        onPick={(file) => file && onChange((r) => ({ ...r, file }))}
      />
      {remove}
    </div>
  );
}
