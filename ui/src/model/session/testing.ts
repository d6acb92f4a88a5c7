// The tests' stand-in for the back end of a repository tab.

import type { Api } from '../../api/client';
import type { RepoChange } from '../../api/types';

/**
 * An API that records every call and answers it from `answers`; a call without an answer
 * gets null when `others` is 'null' and stays on its way when it is 'pending'. `change`
 * sends the "repo-changed" events of the back end's watch.
 */
export function eventApi(answers: Record<string, unknown>, others: 'null' | 'pending') {
  const calls: string[] = [];
  const listeners = new Set<(c: RepoChange) => void>();
  const api = new Proxy({}, {
    get: (_, name: string) => {
      if (name === 'onRepoChanged')
        return (handler: (c: RepoChange) => void) => {
          listeners.add(handler);
          return () => void listeners.delete(handler);
        };
      return (...args: unknown[]) => {
        calls.push(`${name} ${String(args[0])}`);
        if (name in answers) return Promise.resolve(answers[name]);
        return others === 'null' ? Promise.resolve(null) : new Promise(() => undefined);
      };
    },
  }) as Api;
  const change = (path: string, what: Partial<Omit<RepoChange, 'path'>>) => {
    for (const l of [...listeners]) l({ path, refs: false, index: false, worktree: false, ...what } as RepoChange);
  };
  return { api, calls, change };
}
