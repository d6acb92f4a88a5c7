// What a branch label dropped on another (or a branch's menu, against the checked-out
// branch) offers, read from the back end; a read that fails is reported and answers
// 'failed', which the drop menu shows as such.

import type { Api } from '../../api/client';
import type { DropOptions } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';

export function readDropOptions(api: Pick<Api, 'dropOptions'>, path: string, source: string, target: string): Promise<DropOptions | 'failed'> {
  return api.dropOptions(path, source, target).then(
    (options) => options,
    (e) => {
      reportFailure('dropOptions', toApiError(e).kind);
      return 'failed' as const;
    },
  );
}
