// Records the branch tests build their cases from.

import type { BranchReport, BranchReportRow } from '../../api/types';

/** A local branch row of the report, one own commit ahead, committed an hour ago. */
export const reportRow = (short: string, more: Partial<BranchReportRow> = {}): BranchReportRow => ({
  refName: `refs/heads/${short}`,
  short,
  remote: null,
  tip: 't',
  ahead: 1,
  behind: 0,
  aheadCapped: false,
  behindCapped: false,
  commitsTotal: 1,
  commitsMine: 1,
  tipMine: true,
  ownership: 'mine',
  otherAuthor: null,
  lastTime: Math.floor(Date.now() / 1000) - 3600,
  myCommits: [],
  ...more,
});

/** A report of these rows, compared with main unless `base` is false. */
export const branchReport = (rows: BranchReportRow[], base = true): BranchReport => ({
  base: base ? { refName: 'refs/heads/main', short: 'main', branch: 'main', tip: 'b', auto: true } : null,
  detected: null,
  rows,
  truncated: false,
});
