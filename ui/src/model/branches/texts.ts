// The texts of the branches view and its lens strip, and the names they are keyed by: the
// branch scopes, the sections of the table and the rows' actions.

export type Scope = 'all' | 'mine' | 'contributed';
export type RowAction = 'rebase' | 'delete' | 'checkout' | 'show' | 'pull';
export type SectionId = 'needs' | 'active' | 'merged' | 'stale';

export const BRANCHES_TEXTS = {
  title: 'Branches',
  comparedWith: 'Compared with',
  close: 'Close',
  esc: 'Esc',
  more: 'More actions',
  loading: 'Loading branches\u2026',
  failed: "Couldn't load branches.",
  noBase: 'No base branch found.',
  noRows: 'No branches to show.',
  columns: (base: string) => ['Branch', 'Commits', `vs ${base}`, 'Upstream', 'Last', 'Status', 'Actions'],
  sections: (base: string): Record<SectionId, string> => ({ needs: 'Needs you', active: 'Active', merged: `Merged into ${base}`, stale: 'Stale' }),
  actions: (base: string): Record<RowAction, string> => ({ rebase: `Rebase on ${base}`, delete: 'Delete', checkout: 'Check out', show: 'Show in graph', pull: 'Pull' }),
  deleteMerged: (n: number) => `Delete ${n} merged\u2026`,
  deleteQuestion: (n: number, base: string, squashed: boolean) =>
    `Delete ${n} merged branches? Their changes are already in ${base}.` +
    (squashed ? " git doesn't see squashed branches as merged; they'll be force-deleted." : ''),
  deleteConfirm: (n: number) => `Delete ${n}`,
  automatic: (detected: string | null) => (detected === null ? 'Automatic' : `Automatic (${detected})`),
  scopeLabel: 'Show branches',
  scopes: { all: 'All', mine: 'Mine', contributed: '+ Contributed' } as Record<Scope, string>,
  owner: (author: string) => `with ${author.trim().split(/\s+/)[0] ?? author}`,
  couldNotCheck: "Couldn't check this branch",
};

export const LENS_TEXTS = { next: 'Next mine', showAll: 'Show all' };
