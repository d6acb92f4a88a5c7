// What the squash tests share: a selection check on main, changed by the test as it needs.

import type { SquashCheck } from '../../api/squash';

export const squashCheck = (more: Partial<SquashCheck> = {}): SquashCheck => ({
  branch: 'main',
  head: 'h1',
  landing: 'a',
  members: ['a', 'b'],
  copies: [],
  shape: { kind: 'inARow' },
  upstream: null,
  checkedOut: true,
  candidates: ['main'],
  ...more,
});
