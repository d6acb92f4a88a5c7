// The start page's rail: the actions that bring repositories in, the views of the library
// (all, missing, the groups as a tree that folds, the GitHub owners and the folders, each
// of those two shortened to three until shown whole), and the folder import at its foot.

import { useState, type CSSProperties } from 'react';
import type { RepoGroup } from '../../api/settings';
import { classNames } from '../../lib/misc';
import type { Platform } from '../../lib/platform';
import { ownerColour, ownerColourClass, sameView, type LibraryViewChoice, type RailEntry } from '../../model/app/libraryViews';
import { ancestorGroups, childGroups, colourDot, effectiveColour, groupDepth, treeOrder, type GroupIndex } from '../../model/groups/groups';
import { Icon } from '../../kit/Icon';
import * as T from '../../kit/texts';

const RAIL_FOLD = 3;

export interface LibraryRailProps {
  /** The library has no repository yet: the rail shows its actions and a hint. */
  empty: boolean;
  busy: boolean;
  hint: (command: string) => string | null;
  view: LibraryViewChoice;
  onPick: (view: LibraryViewChoice) => void;
  repositories: number;
  missing: number;
  groups: readonly RepoGroup[];
  index: GroupIndex;
  owners: readonly RailEntry[];
  folders: readonly RailEntry[];
  platform: Platform;
  onOpenFolder: () => void;
  onClone: () => void;
  onNewRepository: () => void;
  onImport: () => void;
}

export function LibraryRail(p: LibraryRailProps) {
  const { view, groups } = p;
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const [openSections, setOpenSections] = useState({ owners: false, folders: false });
  const ordered = treeOrder(groups);
  return (
    <nav className="vorn-rail" aria-label={p.empty ? undefined : T.LIBRARY_VIEWS}>
      <div className="vorn-rail-actions">
        <button type="button" className="vorn-rail-action" disabled={p.busy} onClick={p.onOpenFolder}>
          <Icon name="folder" />
          <span>{T.OPEN_FROM_DISK}</span>
          {p.hint('app.open') && <kbd className="vorn-kbd">{p.hint('app.open')}</kbd>}
        </button>
        <button type="button" className="vorn-rail-action" disabled={p.busy} onClick={p.onClone}>
          <Icon name="clone" />
          <span>{T.CLONE}</span>
          {p.hint('app.clone') && <kbd className="vorn-kbd">{p.hint('app.clone')}</kbd>}
        </button>
        <button type="button" className="vorn-rail-action" disabled={p.busy} onClick={p.onNewRepository}>
          <Icon name="plus" />
          <span>{T.NEW_REPOSITORY}</span>
        </button>
      </div>
      {p.empty ? (
        <p className="vorn-rail-hint">{T.LIBRARY_EMPTY_HINT}</p>
      ) : (
        <>
          <h2 className="vorn-rail-heading">{T.LIBRARY}</h2>
          <button type="button" className={classNames('vorn-rail-item', view.kind === 'all' && 'vorn-picked')} onClick={() => p.onPick({ kind: 'all' })}>
            <Icon name="list" size={14} />
            <span className="vorn-rail-label">{T.ALL_REPOSITORIES}</span>
            <span className="vorn-rail-count">{p.repositories}</span>
          </button>
          {p.missing > 0 && (
            <button type="button" className={classNames('vorn-rail-item', view.kind === 'missing' && 'vorn-picked')} onClick={() => p.onPick({ kind: 'missing' })}>
              <Icon name="alert" size={14} />
              <span className="vorn-rail-label">{T.MISSING}</span>
              <span className="vorn-rail-count vorn-caution">{p.missing}</span>
            </button>
          )}
          {ordered.length > 0 && (
            <section className="vorn-rail-section">
              <h3 className="vorn-rail-heading">{T.GROUPS}</h3>
              {ordered
                .filter((g) => ancestorGroups(groups, g.id).every((a) => folded[a.id] === false))
                .map((g) => {
                  const depth = groupDepth(groups, g.id);
                  const dot = colourDot(effectiveColour(groups, g.id));
                  const hasChildren = childGroups(groups, g.id).length > 0;
                  return (
                    <div key={g.id} className="vorn-rail-group" style={{ paddingLeft: 8 + 14 * depth }}>
                      {hasChildren && (
                        <button
                          type="button"
                          className="vorn-fold"
                          aria-label={T.subgroupsOf(g.name)}
                          aria-expanded={folded[g.id] === false}
                          onClick={() => setFolded((f) => ({ ...f, [g.id]: f[g.id] !== false ? false : true }))}
                        >
                          <Icon name={folded[g.id] === false ? 'chevronDown' : 'chevronRight'} size={12} />
                        </button>
                      )}
                      <button
                        type="button"
                        className={classNames('vorn-rail-item', view.kind === 'group' && view.id === g.id && 'vorn-picked')}
                        onClick={() => p.onPick({ kind: 'group', id: g.id })}
                      >
                        <span className={classNames('vorn-group-dot', depth === 0 && 'vorn-group-dot-top', dot.className)} style={dot.style as CSSProperties} />
                        <span className="vorn-rail-label">{g.name}</span>
                        <span className="vorn-rail-count">{p.index.count(g.id)}</span>
                      </button>
                    </div>
                  );
                })}
            </section>
          )}
          <RailSection
            title={T.GITHUB_OWNERS}
            entries={p.owners}
            picked={(o) => sameView(view, { kind: 'owner', owner: o.key })}
            pick={(o) => p.onPick({ kind: 'owner', owner: o.label })}
            swatch={(o) => ownerColourClass(ownerColour(o.label, groups))}
            open={openSections.owners}
            toggle={() => setOpenSections((s) => ({ ...s, owners: !s.owners }))}
            mono={false}
          />
          <RailSection
            title={T.FOLDERS}
            entries={p.folders}
            picked={(f) => view.kind === 'folder' && view.path === f.key}
            pick={(f) => p.onPick({ kind: 'folder', path: f.key })}
            swatch={() => 'vorn-swatch-framed'}
            open={openSections.folders}
            toggle={() => setOpenSections((s) => ({ ...s, folders: !s.folders }))}
            mono
          />
        </>
      )}
      <div className="vorn-rail-bottom">
        <button type="button" className="vorn-rail-action" onClick={p.onImport}>
          <Icon name="folder" />
          <span>{T.ADD_FROM_FOLDER_RAIL}</span>
        </button>
        <p className="vorn-rail-hint">{T.scanHint(T.exampleFolder(p.platform))}</p>
      </div>
    </nav>
  );
}

/** A section of owners or folders: three entries, and the picked one, until shown whole. */
function RailSection(p: {
  title: string;
  entries: readonly RailEntry[];
  picked: (e: RailEntry) => boolean;
  pick: (e: RailEntry) => void;
  swatch: (e: RailEntry) => string;
  open: boolean;
  toggle: () => void;
  mono: boolean;
}) {
  const { entries } = p;
  if (entries.length === 0) return null;
  const pickedAt = entries.findIndex(p.picked);
  const shown = p.open ? entries : [...entries.slice(0, RAIL_FOLD), ...(pickedAt >= RAIL_FOLD ? [entries[pickedAt]!] : [])];
  return (
    <section className="vorn-rail-section">
      <h3 className="vorn-rail-heading">{p.title}</h3>
      {shown.map((e) => (
        <button key={e.key} type="button" className={classNames('vorn-rail-item', p.picked(e) && 'vorn-picked')} title={p.mono ? e.key : undefined} onClick={() => p.pick(e)}>
          <span className={classNames('vorn-swatch', p.swatch(e))} />
          <span className={classNames('vorn-rail-label', p.mono && 'font-mono')}>{e.label}</span>
          <span className="vorn-rail-count">{e.count}</span>
        </button>
      ))}
      {entries.length > RAIL_FOLD && (
        <button type="button" className="vorn-rail-toggle" onClick={p.toggle}>
          {p.open ? T.showFewer(entries.length) : T.showAll(entries.length)}
        </button>
      )}
    </section>
  );
}
