// The texts of the commit graph: its column header, its rows, its empty and loading states,
// and the splitter between the graph and the diff.

export const GRAPH_TEXTS = {
  columns: {
    refs: 'Branch / Tag',
    graph: 'Graph',
    message: 'Message',
    author: 'Author',
    date: 'Date',
    sha: 'SHA',
  },
  stashes: 'Stashes',
  resizeColumn: (label: string) => `Resize ${label} column`,
  columnsMenu: 'Columns',
  stashChanges: (parent7: string) => `Changes on ${parent7}`,
  conflicts: (n: number) => (n === 1 ? '1 conflict' : `${n} conflicts`),
  loadingCommit: 'Loading commit',
  uncommitted: 'Uncommitted changes',
  noCommits: 'No commits yet',
  firstRead: 'Reading history for the first time…',
  deletingBranch: 'Deleting its branch…',
  list: 'Commits',
  backToTop: 'Back to top',
  otherWorktree: ', checked out in another worktree',
  resizeDiff: 'Resize diff',
};
