// The branches view: in the graph's place, a table of the repository's branches compared
// with a base branch, in the sections of the row model, with the scope tabs, the base menu
// and the bulk deletion of merged branches.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { BranchReport, RefList, TrackingRecord } from '../api/types';
import { classNames } from '../lib/misc';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { ContextMenu, type MenuEntry } from '../kit/ContextMenu';
import { Icon } from '../kit/Icon';
import { relativeTime, useMinuteClock } from '../kit/time';
import { TAB_ORDER, branchTable, askChecks, checkRequest, setBase, type BranchesApi, deletableMerged, deleteInTurn, type BranchRow, type CheckOutcome, type Scope } from '../model/branches/model';
import './branches.css';
import { BRANCHES_TEXTS as T } from '../model/branches/texts';

export type { BranchesApi };

export interface BranchesViewProps {
  api: BranchesApi;
  path: string;
  focusId?: string;
  report: BranchReport | null;
  reportFailed: boolean;
  refs: RefList | null;
  tracking: ReadonlyMap<string, TrackingRecord> | null;
  scope: Scope;
  onScope: (scope: Scope) => void;
  /** Names of local branches being deleted. */
  leaving?: ReadonlySet<string>;
  onClose: () => void;
  onBaseChanged: () => void;
  onBaseFailed: (kind: string) => void;
  onAction: (row: BranchRow, point: { x: number; y: number }, squashed: boolean) => void;
  /** The row's menu; without one the "More actions" button is left out. */
  onMenu?: (row: BranchRow, point: { x: number; y: number }, element: HTMLElement) => void;
  /** Actions this tab cannot run yet: their buttons are left out. */
  /** Resolves true once the branch is deleted. */
  onDelete: (name: string, force: boolean) => Promise<boolean>;
}

const NONE: ReadonlySet<string> = new Set();
const isTextField = (el: Element | null) => el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement || (el as HTMLElement | null)?.isContentEditable === true;

/** The merge checks of the rows that get one, asked again whenever their key changes. */
function useChecks(api: BranchesApi, path: string, report: BranchReport | null, tracking: ReadonlyMap<string, TrackingRecord> | null): ReadonlyMap<string, CheckOutcome> {
  const request = checkRequest(path, report, tracking);
  const [checks, setChecks] = useState<{ key: string; map: ReadonlyMap<string, CheckOutcome> } | null>(null);
  const key = request?.key ?? null;
  useEffect(() => {
    if (request === null) return;
    let live = true;
    const refs = request.refs;
    setChecks({ key: request.key, map: new Map(refs.map((r) => [r, { kind: 'checking' } as CheckOutcome])) });
    void askChecks(api, path, refs).then((map) => live && setChecks({ key: request.key, map }));
    return () => {
      live = false;
    };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- asks once per request key: a request made anew with the same key asks nothing again
  }, [key]);
  return checks !== null && checks.key === key ? checks.map : new Map();
}

export function BranchesView(p: BranchesViewProps) {
  const leaving = p.leaving ?? NONE;
  const now = useMinuteClock();
  const checks = useChecks(p.api, p.path, p.report, p.tracking);
  const section = useRef<HTMLElement>(null);
  const baseButton = useRef<HTMLButtonElement>(null);
  const [baseMenu, setBaseMenu] = useState<{ x: number; y: number } | null>(null);
  const [confirm, setConfirm] = useState<{ at: { x: number; y: number }; rows: BranchRow[] } | null>(null);
  const [bulk, setBulk] = useState(false);
  const opened = useRef(false);
  const base = p.report?.base?.short ?? 'base';

  const table = useMemo(
    () => (p.report ? branchTable({ report: p.report, refs: p.refs, tracking: p.tracking, checks, now: now / 1000 }, p.scope) : null),
    [p.report, p.refs, p.tracking, checks, now, p.scope],
  );

  useEffect(() => section.current?.focus(), []);

  const openBaseMenu = () => {
    const r = baseButton.current?.getBoundingClientRect();
    if (r) setBaseMenu({ x: r.left, y: r.bottom + 4 });
  };
  // Without a base, the menu to pick one opens by itself, once.
  useEffect(() => {
    if (opened.current || p.report === null || p.report.base !== null) return;
    opened.current = true;
    openBaseMenu();
  }, [p.report]);

  const close = useRef(p.onClose);
  close.current = p.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing || isTextField(document.activeElement)) return;
      e.preventDefault();
      close.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  const chooseBase = (refName: string | null) => {
    setBaseMenu(null);
    void setBase(p.api, p.path, refName).then((kind) => (kind === null ? p.onBaseChanged() : p.onBaseFailed(kind)));
  };

  const baseEntries = (): MenuEntry<string | null>[] => {
    const r = p.report;
    const current = r?.base?.auto === false ? r.base.refName : null;
    const entries: MenuEntry<string | null>[] = [
      { kind: 'item', key: 'auto', label: T.automatic(r?.detected?.short ?? null), action: null, checked: current === null },
    ];
    for (const b of p.refs?.local ?? []) entries.push({ kind: 'item', key: `l:${b.name}`, label: b.name, action: `refs/heads/${b.name}`, checked: current === `refs/heads/${b.name}` });
    const remote = p.refs?.remote ?? [];
    if (remote.length > 0) entries.push({ kind: 'separator', key: 'sep' });
    for (const b of remote) {
      const ref = `refs/remotes/${b.remote}/${b.name}`;
      entries.push({ kind: 'item', key: `r:${b.remote}/${b.name}`, label: `${b.remote}/${b.name}`, action: ref, checked: current === ref });
    }
    return entries;
  };

  const runBulk = async (rows: BranchRow[]) => {
    setConfirm(null);
    setBulk(true);
    try {
      await deleteInTurn(rows, p.onDelete);
    } finally {
      setBulk(false);
    }
  };

  const tabKeys = (e: ReactKeyboardEvent, scope: Scope) => {
    const at = TAB_ORDER.indexOf(scope);
    const to =
      e.key === 'ArrowRight' ? TAB_ORDER[(at + 1) % TAB_ORDER.length] : e.key === 'ArrowLeft' ? TAB_ORDER[(at + TAB_ORDER.length - 1) % TAB_ORDER.length] : e.key === 'Home' ? TAB_ORDER[0] : e.key === 'End' ? TAB_ORDER[TAB_ORDER.length - 1] : null;
    if (!to) return;
    e.preventDefault();
    p.onScope(to);
    requestAnimationFrame(() => section.current?.querySelector<HTMLElement>(`[data-scope="${to}"]`)?.focus());
  };

  let body;
  if (p.report === null) body = <div className="vorn-branches-message">{p.reportFailed ? T.failed : T.loading}</div>;
  else if (p.report.base === null) body = <div className="vorn-branches-message">{T.noBase}</div>;
  else if (table === null || table.sections.length === 0) body = <div className="vorn-branches-message">{T.noRows}</div>;
  else {
    const titles = T.sections(base);
    const labels = T.actions(base);
    body = (
      <table className="vorn-branches-table">
        <colgroup>
          <col />
          <col style={{ width: '9rem' }} />
          <col style={{ width: '8rem' }} />
          <col style={{ width: '13rem' }} />
          <col style={{ width: '7rem' }} />
          <col style={{ width: '16rem' }} />
          <col style={{ width: '14rem' }} />
        </colgroup>
        <thead>
          <tr>
            {T.columns(base).map((c) => (
              <th key={c} scope="col">
                {c}
              </th>
            ))}
          </tr>
        </thead>
        {table.sections.map((s) => {
          const deletable = s.id === 'merged' ? deletableMerged(s.rows, leaving) : [];
          return (
            <tbody key={s.id} data-section={s.id}>
              <tr className="vorn-branches-heading">
                <th colSpan={7} scope="colgroup" className={classNames(s.id === 'needs' && 'vorn-tone-caution')}>
                  {titles[s.id]}
                  {deletable.length >= 2 && (
                    <button
                      type="button"
                      className="vorn-button vorn-button-small"
                      disabled={bulk}
                      onClick={(e) => {
                        const r = e.currentTarget.getBoundingClientRect();
                        setConfirm({ at: { x: r.left, y: r.bottom + 4 }, rows: deletable });
                      }}
                    >
                      {T.deleteMerged(deletable.length)}
                    </button>
                  )}
                </th>
              </tr>
              {s.rows.map((r) => {
                const busy = bulk || (r.local && leaving.has(r.name));
                return (
                  <tr key={r.refName} data-branch={r.refName} className={classNames(r.local && leaving.has(r.name) && 'vorn-leaving vorn-sheen')}>
                    <td>
                      <span className="vorn-branches-name" title={r.name}>
                        <span className={classNames('vorn-mono', r.current && 'vorn-toolbar-branch')}>{r.name}</span>
                        {r.owner !== null && <span className="vorn-chip">{T.owner(r.owner)}</span>}
                      </span>
                    </td>
                    <td>
                      <span className="vorn-share" aria-hidden="true">
                        <span style={{ width: `${Math.round(r.share * 100)}%` }} />
                      </span>
                      {r.commits}
                    </td>
                    <td className="vorn-mono">
                      {`\u2191${r.ahead} `}
                      <span className={classNames(r.behindWarn && 'vorn-tone-caution')}>{`\u2193${r.behind}`}</span>
                    </td>
                    <td className={classNames(r.upstream?.tone && `vorn-branches-${r.upstream.tone}`)}>{r.upstream?.text ?? ''}</td>
                    <td>{relativeTime(r.last, now)}</td>
                    <td className={classNames(r.status.tone && `vorn-branches-${r.status.tone}`)} title={r.status.title ?? undefined}>
                      {r.status.text}
                    </td>
                    <td>
                      <span className="vorn-branches-actions">
                        <button
                          type="button"
                          className={classNames('vorn-button vorn-button-small', r.action === 'delete' && 'vorn-branches-danger')}
                          disabled={busy}
                          onClick={(e) => {
                            const b = e.currentTarget.getBoundingClientRect();
                            p.onAction(r, { x: b.left, y: b.bottom + 4 }, r.squashed);
                          }}
                        >
                          {labels[r.action]}
                        </button>
                        {p.onMenu && (
                          <button
                            type="button"
                            className="vorn-icon-button"
                            aria-label={T.more}
                            title={T.more}
                            disabled={busy}
                            onClick={(e) => {
                              const b = e.currentTarget.getBoundingClientRect();
                              p.onMenu?.(r, { x: b.left, y: b.bottom + 4 }, e.currentTarget);
                            }}
                          >
                            <Icon name="more" size={14} />
                          </button>
                        )}
                      </span>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          );
        })}
      </table>
    );
  }

  return (
    <section ref={section} className="vorn-branches" aria-label={T.title} tabIndex={-1} id={p.focusId}>
      <header className="vorn-branches-head">
        <h2>{T.title}</h2>
        <div role="tablist" aria-label={T.scopeLabel} className="vorn-segmented">
          {TAB_ORDER.map((s) => (
            <button
              key={s}
              type="button"
              role="tab"
              data-scope={s}
              aria-selected={p.scope === s}
              tabIndex={p.scope === s ? 0 : -1}
              onClick={() => p.onScope(s)}
              onKeyDown={(e) => tabKeys(e, s)}
            >
              {T.scopes[s]} <span className="vorn-changes-count">{table?.counts[s] ?? ''}</span>
            </button>
          ))}
        </div>
        <button ref={baseButton} type="button" className="vorn-button vorn-button-small" aria-haspopup="menu" onClick={openBaseMenu}>
          {`${T.comparedWith} ${p.report?.base?.short ?? '\u2014'}`}
          <Icon name="chevronDown" size={12} />
        </button>
        <span className="vorn-toolbar-spacer" />
        <button type="button" className="vorn-button vorn-button-small" onClick={p.onClose}>
          {T.close} <kbd>{T.esc}</kbd>
        </button>
      </header>
      <div className="vorn-branches-body">{body}</div>
      {baseMenu && (
        <ContextMenu
          entries={baseEntries()}
          at={baseMenu}
          label={T.comparedWith}
          opener={baseButton.current}
          onChoose={chooseBase}
          onClose={(how) => {
            setBaseMenu(null);
            if (how !== 'outside') baseButton.current?.focus();
          }}
        />
      )}
      {confirm && (
        <ConfirmPopover
          text={T.deleteQuestion(confirm.rows.length, base, confirm.rows.some((r) => r.squashed))}
          confirmLabel={T.deleteConfirm(confirm.rows.length)}
          at={confirm.at}
          onConfirm={() => void runBulk(confirm.rows)}
          onCancel={() => setConfirm(null)}
          onDismiss={() => setConfirm(null)}
        />
      )}
    </section>
  );
}
