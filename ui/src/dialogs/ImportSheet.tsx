// "Add repositories from a folder": the running scan, the found repositories with their
// ticks, and the add button.

import { useEffect, useRef, useState, type CSSProperties } from 'react';
import './dialogs.css';
import { errorSentence } from '../lib/error';
import { folderName } from '../lib/names';
import { displayPath } from '../lib/paths';
import type { Platform } from '../lib/platform';
import { useEscape, useFocusTrap } from '../kit/dialog';
import { DiscardQuestion, useDiscardQuestion } from '../kit/SmallViews';
import { inLibraryCount, newCount, selectedPaths, sheetChanged, useImportRun, type ImportRun, type ImportState } from '../model/dialogs/importRun';
import type { RepoGroup } from '../api/types';
import { GROUP_REPO_LIMIT, colourDot, effectiveColour, findGroup, groupDepth, treeOrder } from '../model/groups/groups';
import { classNames } from '../lib/misc';
import { IMPORT_TEXTS } from '../model/dialogs/texts';

export interface GroupOption {
  id: string | null;
  name: string;
  /** Indentation in units: 12 per level. */
  indent: number;
  full: boolean;
}

/** "No group", then every group in tree order, indented by level; a group listing 200 is full. */
export function groupOptions(groups: readonly RepoGroup[]): GroupOption[] {
  return [
    { id: null, name: IMPORT_TEXTS.noGroup, indent: 0, full: false },
    ...treeOrder(groups).map((g) => ({ id: g.id, name: g.name, indent: 12 * groupDepth(groups, g.id), full: g.repos.length >= GROUP_REPO_LIMIT })),
  ];
}

/** The subgroup box shows with a group chosen and at least two subfolders. */
export const offersSubgroups = (s: Pick<ImportState, 'group' | 'subfolders'>) => s.group !== null && s.subfolders >= 2;

const number = (n: number) => n.toLocaleString('en-US');

export function importStatus(s: Pick<ImportState, 'phase' | 'folders' | 'repos'>): string {
  const folders = `${number(s.folders)} ${IMPORT_TEXTS.folders(s.folders)}`;
  const repos = `${number(s.repos)} ${IMPORT_TEXTS.repos(s.repos)}`;
  return `${IMPORT_TEXTS.phase[s.phase]} · ${folders} · ${repos}`;
}

export function unreadableText(list: ImportState['unreadable'], home: string | null, platform: Platform): string | null {
  const first = list[0];
  if (!first) return null;
  const n = list.length;
  const head = IMPORT_TEXTS.unreadable(n);
  const more = n > 1 ? IMPORT_TEXTS.more(n - 1) : '';
  return `${head}${displayPath(first.path, home, platform)} (${IMPORT_TEXTS.reasons[first.reason]})${more}.`;
}

const ROW = 36;
const OVERSCAN = 8;

export function ImportSheet({ run, home, platform, groups }: { run: ImportRun; home: string | null; platform: Platform; groups: readonly RepoGroup[] }) {
  const s = useImportRun(run);
  if (!s.sheet) return null;
  return <Sheet run={run} s={s} home={home} platform={platform} groups={groups} />;
}

function GroupRow({ run, s, groups, menu, setMenu }: { run: ImportRun; s: ImportState; groups: readonly RepoGroup[]; menu: boolean; setMenu: (open: boolean) => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const chosen = s.group === null ? null : findGroup(groups, s.group);
  const dot = (id: string) => {
    const d = colourDot(effectiveColour(groups, id));
    return <span className={classNames('vorn-group-dot', d.className)} style={d.style as CSSProperties | undefined} />;
  };
  const close = () => {
    setMenu(false);
    button.current?.focus();
  };
  return (
    <span className="vorn-push vorn-row-gap" style={{ position: 'relative' }}>
      <span>{IMPORT_TEXTS.groupThem}</span>
      <button ref={button} type="button" className="vorn-button" aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)}>
        {chosen && dot(chosen.id)}
        {chosen ? chosen.name : IMPORT_TEXTS.noGroup}
      </button>
      {menu && (
        <div role="menu" aria-label={IMPORT_TEXTS.groupThem} className="vorn-menu vorn-import-groups" style={{ position: 'absolute', right: 0, top: '100%', zIndex: 5 }}>
          {groupOptions(groups).map((o) => (
            <button
              key={o.id ?? ''}
              type="button"
              role="menuitem"
              className="vorn-menu-item"
              style={{ paddingLeft: 8 + o.indent }}
              aria-disabled={o.full || undefined}
              title={o.full ? IMPORT_TEXTS.full : undefined}
              onClick={() => {
                if (o.full) return;
                run.setGroup(o.id);
                close();
              }}
            >
              {o.id !== null && dot(o.id)}
              {o.name}
              {o.full && <span className="vorn-muted"> {IMPORT_TEXTS.full}</span>}
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

function Sheet({ run, s, home, platform, groups }: { run: ImportRun; s: ImportState; home: string | null; platform: Platform; groups: readonly RepoGroup[] }) {
  const [menu, setMenu] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const add = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const [height, setHeight] = useState(400);
  const discard = useDiscardQuestion(sheetChanged(s), () => run.cancel());
  useEscape(() => (menu ? setMenu(false) : discard.request()), !discard.asking);
  useFocusTrap(ref, !discard.asking);
  useEffect(() => add.current?.focus(), []);
  useEffect(() => {
    if (list.current) setHeight(list.current.clientHeight || 400);
  }, []);

  const fresh = newCount(s);
  const ticked = selectedPaths(s).length;
  const first = Math.max(0, Math.floor(scroll / ROW) - OVERSCAN);
  const last = Math.min(s.found.length, Math.ceil((scroll + height) / ROW) + OVERSCAN);
  const unreadable = unreadableText(s.unreadable, home, platform);

  return (
    <div className="vorn-backdrop" onMouseDown={(e) => e.target === e.currentTarget && discard.request()}>
      <div ref={ref} className="vorn-dialog vorn-import" role="dialog" aria-modal="true" aria-label={IMPORT_TEXTS.title}>
        <header>
          <h2 className="font-semibold">{IMPORT_TEXTS.title}</h2>
          <span className="vorn-push text-muted-foreground vorn-import-status" aria-live="polite">
            {importStatus(s)}
          </span>
        </header>
        <div className="vorn-import-line">
          <span className="font-mono vorn-dest" title={s.root ?? undefined}>
            <bdi dir="ltr">{s.root ? displayPath(s.root, home, platform) : ''}</bdi>
          </span>
          <span className="text-muted-foreground text-xs">{IMPORT_TEXTS.rule}</span>
          <button type="button" className="vorn-button vorn-push" onClick={() => void run.choose()}>
            {IMPORT_TEXTS.choose}
          </button>
        </div>
        <div className="vorn-import-line">
          <label className="vorn-row-gap">
            <input
              type="checkbox"
              checked={fresh > 0 && ticked > 0}
              ref={(el) => {
                if (el) el.indeterminate = ticked > 0 && ticked < fresh;
              }}
              disabled={fresh === 0}
              onChange={() => run.setAllNew(!(ticked === fresh))}
            />
            {IMPORT_TEXTS.newCount(fresh)}
          </label>
          <span className="text-muted-foreground">{IMPORT_TEXTS.inLibrary(inLibraryCount(s))}</span>
          {groups.length > 0 && <GroupRow run={run} s={s} groups={groups} menu={menu} setMenu={setMenu} />}
        </div>
        {offersSubgroups(s) && (
          <label className="vorn-import-line vorn-row-gap">
            <input type="checkbox" checked={s.subgroups} onChange={(e) => run.setSubgroups(e.target.checked)} />
            {IMPORT_TEXTS.subgroups(s.subfolders)}
          </label>
        )}
        {unreadable && <p className="vorn-import-line vorn-caution">{unreadable}</p>}
        {s.failed && (
          <p className="vorn-alert-line" role="alert">
            {errorSentence(s.failed)}
            <button type="button" className="vorn-button vorn-button-small" onClick={() => run.dismissFailure()}>
              {IMPORT_TEXTS.dismiss}
            </button>
          </p>
        )}
        <div ref={list} className="vorn-import-list" role="list" aria-label={IMPORT_TEXTS.list} onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
          <div style={{ height: s.found.length * ROW, position: 'relative' }}>
            {s.found.slice(first, last).map((f, i) => {
              const ticked = !f.inLibrary && !s.unticked.has(f.path);
              return (
                <div key={f.path} role="listitem" className={f.inLibrary ? 'vorn-import-row vorn-muted' : 'vorn-import-row'} style={{ top: (first + i) * ROW }} data-path={f.path}>
                  <input type="checkbox" aria-label={folderName(f.path)} checked={ticked} disabled={f.inLibrary} onChange={() => run.toggle(f.path)} />
                  <span className="font-semibold">{folderName(f.path)}</span>
                  <span className="text-muted-foreground font-mono">{displayPath(f.path, home, platform)}</span>
                  {f.inLibrary && <span className="vorn-push">{IMPORT_TEXTS.already}</span>}
                </div>
              );
            })}
          </div>
        </div>
        <footer>
          <span className="text-muted-foreground">{IMPORT_TEXTS.footer}</span>
          <button type="button" className="vorn-button vorn-push" onClick={discard.request}>
            {IMPORT_TEXTS.cancel}
          </button>
          <button ref={add} type="button" className="vorn-button vorn-button-primary" onClick={() => void run.add()}>
            {IMPORT_TEXTS.add(ticked)}
          </button>
        </footer>
      </div>
      {discard.asking && <DiscardQuestion onKeep={discard.keep} onDiscard={discard.discard} />}
    </div>
  );
}
