// The group editor (a working copy of every group, with the colour picker and the library
// picker) and the delete dialog.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { GroupColour, LibraryEntry, RepoGroup } from '../../api/types';
import type { Profile } from '../../api/profiles';
import { useLatest } from '../../lib/latest';
import { classNames } from '../../lib/misc';
import { folderName } from '../../lib/names';
import { displayPath } from '../../lib/paths';
import type { Platform } from '../../lib/platform';
import { useEscape, useFocusTrap } from '../../kit/dialog';
import { DiscardQuestion, useDiscardQuestion } from '../../kit/SmallViews';
import { Icon } from '../../kit/Icon';
import {
  GROUP_REPO_LIMIT,
  NAMED_COLOURS,
  addSubgroup,
  ancestorGroups,
  buildGroupIndex,
  childGroups,
  colourDot,
  colourHue,
  colourLabel,
  effectiveColour,
  findGroup,
  nextTopColour,
  placeRepo,
  removeRepo,
  renameGroup,
  rootGroup,
  setGroupColour,
  treeOrder,
  groupDepth,
} from '../../model/groups/groups';
import { groupProblem, groupsDiffer, hueClusters, libraryCandidates, stepHue, wheelHue, type DeleteImpact } from '../../model/groups/editing';
import type { EditorRequest } from '../../model/app/workspace';
import { EDITOR_TEXTS as E, GROUP_TEXTS as G, NAMED_COLOUR_LABELS } from '../../model/groups/texts';

type Edit = (groups: readonly RepoGroup[]) => readonly RepoGroup[];

const dotStyle = (c: GroupColour) => colourDot(c);
const paint = (c: GroupColour) => {
  const d = dotStyle(c);
  return { className: d.className, style: d.style as CSSProperties | undefined };
};

export interface GroupEditorProps {
  request: EditorRequest;
  groups: readonly RepoGroup[];
  profiles: readonly Profile[];
  entries: readonly LibraryEntry[];
  platform: Platform;
  home: string | null;
  label: (path: string) => string;
  onClose: () => void;
  onSave: (edits: readonly Edit[], selected: string | null) => void;
  onImport: (id: string) => void;
}

export function GroupEditor(p: GroupEditorProps) {
  const [work, setWork] = useState(() => {
    if (p.request.mode === 'edit') return { groups: p.groups, selected: p.request.id, edits: [] as Edit[], create: null as Edit | null };
    const id = crypto.randomUUID();
    const parent = p.request.parent;
    const create: Edit =
      parent === null
        ? (gs) => [...gs, { id, name: E.titleNew, color: nextTopColour(gs), parent: null, repos: [], profile: null }]
        : (gs) => addSubgroup(gs, { id, name: G.newSubgroupName, parent });
    return { groups: create(p.groups), selected: id, edits: [] as Edit[], create };
  });
  const start = useRef(work.groups);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [wheel, setWheel] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const nameInput = useRef<HTMLInputElement>(null);
  const changed = groupsDiffer(start.current, work.groups);
  const discard = useDiscardQuestion(changed, p.onClose);
  useFocusTrap(ref, !discard.asking);
  useEscape(() => (wheel ? setWheel(false) : discard.request()), !discard.asking);

  const apply = (edit: Edit) => setWork((w) => ({ ...w, groups: edit(w.groups), edits: [...w.edits, edit] }));
  const groups = work.groups;
  const index = useMemo(() => buildGroupIndex(groups, p.platform), [groups, p.platform]);
  const sel = findGroup(groups, work.selected) ?? groups[0] ?? null;
  const problem = groupProblem(groups, sel?.id ?? null);
  const select = (id: string) => {
    setWheel(false);
    setFolded((f) => new Set([...f].filter((x) => !ancestorGroups(groups, id).some((a) => a.id === x))));
    setWork((w) => ({ ...w, selected: id }));
  };
  useLayoutEffect(() => {
    nameInput.current?.focus();
    nameInput.current?.select();
  }, [work.selected]);

  const save = () => {
    if (problem) return;
    if (!changed && !work.create) {
      p.onClose();
      return;
    }
    const create = work.create;
    const parent = p.request.mode === 'create' ? p.request.parent : null;
    const edits: Edit[] = create ? [(gs) => (parent === null || findGroup(gs, parent) ? create(gs) : gs), ...work.edits] : work.edits;
    p.onSave(edits, sel?.id ?? null);
  };

  const count = sel ? index.count(sel.id) : 0;
  const descendants = sel ? treeOrder(groups).filter((g) => ancestorGroups(groups, g.id).some((a) => a.id === sel.id)).length : 0;
  const top = sel ? rootGroup(groups, sel.id) : null;
  const visible = treeOrder(groups).filter((g) => !ancestorGroups(groups, g.id).some((a) => folded.has(a.id)));

  return (
    <div className="vorn-backdrop" onMouseDown={() => discard.request()}>
      <div
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={p.request.mode === 'create' ? E.titleNew : E.titleEdit}
        className="vorn-dialog vorn-group-editor"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <header className="vorn-row-gap">
          <h2 className="text-lg font-semibold">{p.request.mode === 'create' ? E.titleNew : E.titleEdit}</h2>
          <span style={{ flex: 1 }} />
          <span className="vorn-muted text-xs">{E.total(count, descendants)}</span>
        </header>
        <div className="vorn-editor-body">
          <nav className="vorn-editor-tree">
            <div className="vorn-row-gap">
              <span className="font-semibold text-xs">{E.groups}</span>
              <span style={{ flex: 1 }} />
              <button
                type="button"
                className="vorn-icon-button"
                aria-label={E.newGroup}
                onClick={() => {
                  const id = crypto.randomUUID();
                  apply((gs) => [...gs, { id, name: E.titleNew, color: nextTopColour(gs), parent: null, repos: [], profile: null }]);
                  setWork((w) => ({ ...w, selected: id }));
                }}
              >
                <Icon name="plus" size={12} />
              </button>
            </div>
            {visible.map((g) => {
              const depth = groupDepth(groups, g.id);
              const kids = childGroups(groups, g.id).length > 0;
              const dot = paint(effectiveColour(groups, g.id));
              return (
                <div key={g.id} className={classNames('vorn-tree-row', sel?.id === g.id && 'vorn-picked')} style={{ paddingLeft: 4 + depth * 14 }}>
                  {kids ? (
                    <button
                      type="button"
                      className="vorn-icon-button"
                      aria-label={E.subgroupsOf(g.name)}
                      aria-expanded={!folded.has(g.id)}
                      onClick={() => setFolded((f) => (f.has(g.id) ? new Set([...f].filter((x) => x !== g.id)) : new Set([...f, g.id])))}
                    >
                      <Icon name={folded.has(g.id) ? 'chevronRight' : 'chevronDown'} size={10} />
                    </button>
                  ) : (
                    <span style={{ width: 18 }} />
                  )}
                  <button type="button" className="vorn-tree-item" aria-current={sel?.id === g.id || undefined} onClick={() => select(g.id)}>
                    <span className={classNames('vorn-group-dot', dot.className, g.color === null && 'vorn-muted')} style={dot.style} />
                    <span className="vorn-tree-name">{g.name}</span>
                    <span className="vorn-muted">{index.count(g.id)}</span>
                  </button>
                </div>
              );
            })}
          </nav>
          {sel && (
            <section className="vorn-editor-main">
              <div className="vorn-field">
                <span className="vorn-field-label">{E.where}</span>
                <div className="vorn-row-gap text-sm">
                  {collapse(ancestorGroups(groups, sel.id)).map((a, i) =>
                    a === null ? (
                      <span key={`gap${i}`} title={ancestorGroups(groups, sel.id).slice(1, -1).map((x) => x.name).join(', ')}>
                        … ›
                      </span>
                    ) : (
                      <span key={a.id}>
                        <button type="button" className="vorn-link" onClick={() => select(a.id)}>
                          {a.name}
                        </button>{' '}
                        ›
                      </span>
                    ),
                  )}
                  <span className="font-semibold">{sel.name.trim() || (findGroup(p.groups, sel.id)?.name ?? (sel.parent === null ? E.titleNew : G.newSubgroupName))}</span>
                  {sel.parent !== null && <span className="vorn-tag">{E.subgroupTag}</span>}
                </div>
              </div>
              <label className="vorn-field">
                <span className="vorn-field-label">{E.name}</span>
                <input
                  ref={nameInput}
                  className="vorn-input"
                  value={sel.name}
                  onChange={(e) => {
                    const name = e.target.value;
                    const id = sel.id;
                    apply((gs) => renameGroup(gs, id, name));
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                      e.preventDefault();
                      save();
                    }
                  }}
                />
              </label>
              <div className="vorn-field">
                <span className="vorn-field-label">{E.colour}</span>
                <ColourPicker
                  groups={groups}
                  group={sel}
                  wheel={wheel}
                  setWheel={setWheel}
                  onChoose={(c) => {
                    const id = sel.id;
                    apply((gs) => setGroupColour(gs, id, c));
                  }}
                />
              </div>
              {sel.parent !== null && top ? (
                <div className="vorn-field">
                  <span className="vorn-field-label">{E.profileAndAi}</span>
                  <div className="vorn-dashed text-sm">
                    {p.profiles.find((x) => x.file === top.profile)?.name ?? E.automatic} · {E.from}{' '}
                    <button type="button" className="vorn-link" onClick={() => select(top.id)}>
                      {top.name}
                    </button>
                  </div>
                </div>
              ) : (
                <label className="vorn-field">
                  <span className="vorn-field-label">{E.profile}</span>
                  <select
                    className="vorn-input"
                    value={sel.profile ?? ''}
                    onChange={(e) => {
                      const file = e.target.value === '' ? null : e.target.value;
                      const id = sel.id;
                      apply((gs) => gs.map((g) => (g.id === id ? { ...g, profile: file } : g)));
                    }}
                  >
                    <option value="">{E.automatic}</option>
                    {p.profiles
                      .filter((x) => !x.missing)
                      .map((x) => (
                        <option key={x.file} value={x.file}>
                          {x.name}
                        </option>
                      ))}
                  </select>
                  <span className="vorn-muted text-xs">{sel.profile === null ? `${E.eachKeeps}. ${E.groupProfile}` : E.groupProfile}</span>
                </label>
              )}
              <div className="vorn-field">
                <span className="vorn-field-label">{E.subgroups}</span>
                <div className="vorn-row-gap" style={{ flexWrap: 'wrap' }}>
                  {childGroups(groups, sel.id).map((c) => {
                    const d = paint(effectiveColour(groups, c.id));
                    return (
                      <button key={c.id} type="button" className="vorn-pill" onClick={() => select(c.id)}>
                        <span className={classNames('vorn-group-dot', d.className)} style={d.style} />
                        {c.name} <span className="vorn-muted">{index.count(c.id)}</span>
                      </button>
                    );
                  })}
                  {childGroups(groups, sel.id).length === 0 && <span className="vorn-muted text-xs">{E.noSubgroups(sel.name, top?.name ?? sel.name)}</span>}
                  <button
                    type="button"
                    className="vorn-pill"
                    onClick={() => {
                      const id = crypto.randomUUID();
                      const parent = sel.id;
                      apply((gs) => addSubgroup(gs, { id, name: G.newSubgroupName, parent }));
                      setWork((w) => ({ ...w, selected: id }));
                    }}
                  >
                    <Icon name="plus" size={10} /> {E.newSubgroup}
                  </button>
                </div>
              </div>
              <div className="vorn-editor-columns">
                <div className="vorn-editor-col">
                  <div className="vorn-row-gap">
                    <span className="font-semibold text-sm">{E.inGroup(sel.name)}</span>
                    <span className="vorn-muted">{index.direct(sel.id).length}</span>
                    <span style={{ flex: 1 }} />
                    <button type="button" className="vorn-button" disabled={changed} title={changed ? E.saveFirst : undefined} onClick={() => p.onImport(sel.id)}>
                      {E.importFolder}
                    </button>
                  </div>
                  {index.direct(sel.id).length === 0 ? (
                    <p className="vorn-muted text-sm">{E.noRepos}</p>
                  ) : (
                    <ul className="vorn-editor-repos">
                      {index.direct(sel.id).map((r) => (
                        <li key={r} className="vorn-editor-repo">
                          <span className="font-medium">{folderName(r)}</span>
                          <span className="vorn-muted text-xs">{displayPath(r, p.home, p.platform)}</span>
                          <button type="button" className="vorn-button vorn-show-on-hover" onClick={() => apply((gs) => removeRepo(gs, r, p.platform))}>
                            {E.remove}
                          </button>
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
                <LibraryPicker
                  entries={p.entries}
                  groups={groups}
                  group={sel}
                  platform={p.platform}
                  home={p.home}
                  onAdd={(path) => {
                    const id = sel.id;
                    apply((gs) => placeRepo(gs, path, id, p.platform));
                  }}
                />
              </div>
            </section>
          )}
        </div>
        <footer className="vorn-row-gap">
          {problem ? (
            <span className="vorn-negative text-sm">
              {problem.text}
              {problem.group !== null && problem.group !== sel?.id && (
                <>
                  {' · '}
                  <button type="button" className="vorn-link" onClick={() => select(problem.group!)}>
                    {findGroup(groups, problem.group)?.name || findGroup(p.groups, problem.group)?.name || G.newGroupName}
                  </button>
                </>
              )}
            </span>
          ) : (
            <span className="vorn-muted text-xs">{E.oneGroup}</span>
          )}
          <span style={{ flex: 1 }} />
          <button type="button" className="vorn-button" onClick={() => discard.request()}>
            {E.cancel}
          </button>
          <button type="button" className="vorn-button vorn-button-primary" disabled={problem !== null} onClick={save}>
            {E.save}
          </button>
        </footer>
      </div>
      {discard.asking && <DiscardQuestion onKeep={discard.keep} onDiscard={discard.discard} />}
    </div>
  );
}

/** More than three ancestors collapse to the first, a gap (null) and the last. */
function collapse<T>(list: readonly T[]): (T | null)[] {
  return list.length > 3 ? [list[0]!, null, list[list.length - 1]!] : [...list];
}

function LibraryPicker(p: { entries: readonly LibraryEntry[]; groups: readonly RepoGroup[]; group: RepoGroup; platform: Platform; home: string | null; onAdd: (path: string) => void }) {
  const [filter, setFilter] = useState('');
  const [scroll, setScroll] = useState(0);
  const [height, setHeight] = useState(320);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const index = useMemo(() => buildGroupIndex(p.groups, p.platform), [p.groups, p.platform]);
  const all = libraryCandidates(p.entries, p.group.id, index, '');
  const shown = filter === '' ? all : libraryCandidates(p.entries, p.group.id, index, filter);
  const full = p.group.repos.length >= GROUP_REPO_LIMIT;
  useEffect(() => {
    if (box.current && box.current.clientHeight > 0) setHeight(box.current.clientHeight);
  }, []);
  const ROW = 44;
  const first = Math.max(0, Math.floor(scroll / ROW) - 8);
  const last = Math.min(shown.length, Math.ceil((scroll + height) / ROW) + 8);
  const empty = p.entries.length === 0 ? E.libraryEmpty : filter !== '' ? E.noMatch : E.allHere;
  return (
    <div className="vorn-editor-col">
      <div className="vorn-row-gap">
        <span className="font-semibold text-sm">{E.addFromLibrary}</span>
        <span className="vorn-muted">{all.length}</span>
      </div>
      <input ref={input} className="vorn-input" aria-label={E.filterLibrary(all.length)} placeholder={E.filterLibrary(all.length)} value={filter} onChange={(e) => setFilter(e.target.value)} />
      {shown.length === 0 ? (
        <p className="vorn-muted text-sm">{empty}</p>
      ) : (
        <div ref={box} className="vorn-picker-list" onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
          <div style={{ height: shown.length * ROW, position: 'relative' }}>
            {shown.slice(first, last).map((c, i) => {
              const g = c.group === null ? null : findGroup(p.groups, c.group);
              const d = g ? paint(effectiveColour(p.groups, g.id)) : null;
              return (
                <div key={c.path} className="vorn-picker-row" style={{ position: 'absolute', top: (first + i) * ROW, height: ROW, left: 0, right: 0 }}>
                  <span className="font-medium">{folderName(c.path)}</span>
                  {g && d && (
                    <span className="vorn-tag">
                      <span className={classNames('vorn-group-dot', d.className)} style={d.style} />
                      {[...ancestorGroups(p.groups, g.id).map((a) => a.name), g.name].join(' › ')}
                    </span>
                  )}
                  <span className="vorn-muted text-xs">{displayPath(c.path, p.home, p.platform)}</span>
                  <span style={{ flex: 1 }} />
                  <button
                    type="button"
                    className="vorn-button"
                    disabled={full}
                    onClick={() => {
                      p.onAdd(c.path);
                      input.current?.focus();
                    }}
                  >
                    {full ? E.full : g ? E.moveHere : E.add}
                  </button>
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

export function ColourPicker(p: { groups: readonly RepoGroup[]; group: RepoGroup; wheel: boolean; setWheel: (open: boolean) => void; onChoose: (c: GroupColour | null) => void }) {
  const { groups, group } = p;
  const parent = group.parent === null ? null : findGroup(groups, group.parent);
  const siblings = groups.filter((g) => g.parent === group.parent && g.id !== group.id);
  const used = siblings.map((s) => ({ hue: effectiveColour(groups, s.id), name: s.name })).filter((u): u is { hue: number; name: string } => typeof u.hue === 'number');
  const clusters = hueClusters(used);
  const shownColour: GroupColour = group.color ?? (parent ? effectiveColour(groups, parent.id) : 'secondary');
  const anyPressed = p.wheel || (typeof group.color === 'number' && !clusters.some((c) => c.hue === group.color));
  const root = useRef<HTMLDivElement>(null);
  const any = useRef<HTMLButtonElement>(null);
  const setWheel = useLatest(p.setWheel);
  useEffect(() => {
    if (!p.wheel) return;
    const outside = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) setWheel.current(false);
    };
    window.addEventListener('pointerdown', outside, true);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      const at = document.activeElement;
      // Where the focus is as the wheel closes: inside the picker it goes back to "Any".
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the picker as it stands when the wheel closes, not when it opened
      if (!at || at === document.body || root.current?.contains(at)) any.current?.focus();
    };
  }, [p.wheel, setWheel]);
  const choose = (c: GroupColour | null) => {
    if (c === null && group.parent === null) return;
    p.onChoose(c);
  };
  const swatch = (key: string, c: GroupColour, label: string, pressed: boolean, title = label) => {
    const d = paint(c);
    return (
      <button key={key} type="button" className={classNames('vorn-swatch', d.className)} style={d.style} aria-label={label} title={title} aria-pressed={pressed} onClick={() => choose(c)} />
    );
  };
  return (
    <div ref={root} className="vorn-colour-picker">
      <div className="vorn-row-gap">
        {parent && (
          <>
            <button type="button" className="vorn-pill vorn-dashed" aria-pressed={group.color === null} onClick={() => choose(null)}>
              <span className={classNames('vorn-group-dot', paint(effectiveColour(groups, parent.id)).className)} style={paint(effectiveColour(groups, parent.id)).style} />
              {E.sameAs(parent.name)}
            </button>
            <span className="vorn-divider" />
          </>
        )}
        {NAMED_COLOURS.map((c) => swatch(c, c, NAMED_COLOUR_LABELS[c], group.color === c))}
        {clusters.length > 0 && <span className="vorn-divider" />}
        {clusters.map((c) => swatch(`hue${c.hue}`, c.hue, colourLabel(c.hue), group.color === c.hue, E.usedBy(colourLabel(c.hue), c.names)))}
        <button ref={any} type="button" className="vorn-swatch vorn-swatch-rainbow" aria-label={E.anyColour} title={E.anyColour} aria-pressed={anyPressed} onClick={() => p.setWheel(!p.wheel)} />
      </div>
      {p.wheel && <HueWheel hue={colourHue(shownColour)} colour={shownColour} marks={siblings.map((s) => colourHue(effectiveColour(groups, s.id)))} subgroup={group.parent !== null} onHue={(h) => p.onChoose(h)} onDone={() => p.setWheel(false)} />}
    </div>
  );
}

const RING = 176;

function HueWheel(p: { hue: number; colour: GroupColour; marks: number[]; subgroup: boolean; onHue: (h: number) => void; onDone: () => void }) {
  const ring = useRef<HTMLDivElement>(null);
  const at = (e: { clientX: number; clientY: number }) => {
    const r = ring.current!.getBoundingClientRect();
    return { dx: e.clientX - (r.left + r.width / 2), dy: e.clientY - (r.top + r.height / 2) };
  };
  const point = (deg: number, radius: number) => {
    const a = (deg * Math.PI) / 180;
    return { left: RING / 2 + radius * Math.sin(a), top: RING / 2 - radius * Math.cos(a) };
  };
  const fill = paint(p.colour);
  return (
    <div role="dialog" aria-label={E.anyColour} className="vorn-hue-wheel">
      <div className="vorn-row-gap">
        <span className="font-semibold text-sm">{E.anyColour}</span>
        <span className="vorn-muted">{E.degrees(p.hue)}</span>
      </div>
      <div
        ref={ring}
        className="vorn-hue-ring"
        style={{ width: RING, height: RING }}
        onPointerDown={(e) => {
          const { dx, dy } = at(e);
          if (Math.hypot(dx, dy) < 66) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          p.onHue(wheelHue(dx, dy));
        }}
        onPointerMove={(e) => {
          if (!e.currentTarget.hasPointerCapture?.(e.pointerId)) return;
          const { dx, dy } = at(e);
          p.onHue(wheelHue(dx, dy));
        }}
      >
        <div className={classNames('vorn-hue-disc', fill.className)} style={fill.style}>
          <span className="text-xs">{colourLabel(p.colour)}</span>
        </div>
        {p.marks.map((m, i) => (
          <span key={i} className="vorn-hue-mark" style={point(m, 58)} />
        ))}
        <span
          role="slider"
          tabIndex={0}
          aria-label={E.anyColour}
          aria-valuemin={0}
          aria-valuemax={359}
          aria-valuenow={p.hue}
          aria-valuetext={colourLabel(p.hue)}
          className="vorn-hue-thumb"
          style={point(p.hue, 77)}
          onKeyDown={(e) => {
            const next = stepHue(p.hue, e.key, e.shiftKey);
            if (next === null) return;
            e.preventDefault();
            p.onHue(next);
          }}
        />
      </div>
      <div className="vorn-row-gap">
        <span className={classNames('vorn-hue-sample', fill.className)} style={fill.style}>
          {E.light}
        </span>
        <span className={classNames('vorn-hue-sample dark', fill.className)} style={fill.style}>
          {E.dark}
        </span>
      </div>
      <p className="vorn-muted text-xs">{E.dotsNote(p.subgroup)}</p>
      <button type="button" className="vorn-button" onClick={p.onDone}>
        {E.done}
      </button>
    </div>
  );
}

export function DeleteGroupDialog(p: { group: RepoGroup; parent: RepoGroup | null; impact: DeleteImpact; at: { x: number; y: number }; onCancel: () => void; onDelete: (lift: boolean) => void }) {
  const { impact } = p;
  const top = p.group.parent === null;
  const [lift, setLift] = useState(!(top && impact.overflow));
  const cancel = useRef<HTMLButtonElement>(null);
  const ref = useRef<HTMLDivElement>(null);
  useEscape(p.onCancel);
  useFocusTrap(ref);
  useEffect(() => cancel.current?.focus(), []);
  const onCancel = useLatest(p.onCancel);
  useEffect(() => {
    const outside = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onCancel.current();
    };
    window.addEventListener('pointerdown', outside, true);
    return () => window.removeEventListener('pointerdown', outside, true);
  }, [onCancel]);
  const hasSubs = impact.subgroups.length > 0;
  return (
    <div
      ref={ref}
      role="alertdialog"
      aria-label={G.deleteTitle(p.group.name)}
      className="vorn-menu vorn-delete-dialog"
      style={{ position: 'fixed', left: p.at.x, top: p.at.y, zIndex: 70, padding: 12, width: 360, display: 'flex', flexDirection: 'column', gap: 8 }}
    >
      <h3 className="font-semibold text-sm">{G.deleteTitle(p.group.name)}</h3>
      <p className="text-sm">{top ? G.ownTop(impact.own) : G.ownSub(impact.own, p.parent?.name ?? '')}</p>
      {hasSubs && (
        <>
          <p className="text-sm">{G.subgroupList(impact.subgroups)}</p>
          <label className="vorn-row-gap text-sm" title={top && impact.overflow ? G.liftOverflow : undefined}>
            <input type="radio" name="vorn-delete-subs" checked={lift} disabled={top && impact.overflow} onChange={() => setLift(true)} />
            {top ? G.liftTop : G.liftSub(p.parent?.name ?? '')}
          </label>
          {top && impact.overflow && <span className="vorn-muted text-xs">{G.liftOverflow}</span>}
          <label className="vorn-row-gap text-sm">
            <input type="radio" name="vorn-delete-subs" checked={!lift} onChange={() => setLift(false)} />
            {top ? G.dropTop(impact.lifted) : G.dropSub(impact.lifted)}
          </label>
        </>
      )}
      <div className="vorn-row-gap vorn-end">
        <button ref={cancel} type="button" className="vorn-button" onClick={p.onCancel}>
          {G.cancel}
        </button>
        <button type="button" className="vorn-button vorn-button-danger" onClick={() => p.onDelete(hasSubs ? lift : true)}>
          {G.deleteButton}
        </button>
      </div>
    </div>
  );
}
