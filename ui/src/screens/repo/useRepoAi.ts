// The tab's AI conflict help as its views take it: the banner's and the notice's resolve
// status with their buttons, the conflicts view's AI, which notice the strip shows, and the
// element the consent question hangs from.

import { useRef } from 'react';
import { aiUnavailable } from '../../model/ai/identity';
import { acceptLabel, stripCounts } from '../../model/conflicts/ai';
import { aiResolveNotice, continuable } from '../../model/conflicts/accept';
import { regionsOf } from '../../model/conflicts/model';
import type { Controls } from '../../model/repo/operations';
import type { BannerAi } from '../../repo/OperationBanner';
import type { NoticeAi } from '../../repo/RepoChrome';
import type { ConflictsAi } from '../../conflicts/ConflictsView';
import type { RepoTab } from './useRepoTab';
import type { RepoSession } from '../../model/session/session';

export function useRepoAi(t: { session: RepoSession } & Pick<RepoTab, 'current' | 'ai'>, controls: Controls) {
  const { session, current, ai } = t;
  const { conflicts, acceptAi } = session;
  const opener = useRef<HTMLElement | null>(null);
  const name = ai.name;
  const reason = aiUnavailable(ai);
  const status = conflicts.background();
  const canContinue = continuable(controls.continue);
  const operation = current?.operation ?? null;
  const accept = status?.state === 'ready' ? acceptLabel(status, operation, canContinue) : null;
  const onAccept = () => void acceptAi.run(name, status?.state === 'ready' && status.complete && canContinue && operation !== null);
  const resolve = (el: HTMLElement | null, open: boolean) => {
    opener.current = el;
    conflicts.resolveAll({ open });
  };
  const bannerAi: BannerAi = {
    name,
    status,
    reason,
    accept,
    onResolve: (el) => resolve(el, false),
    onAccept,
    onReview: () => conflicts.show(),
    onStop: () => conflicts.stop(),
    onDiscard: () => conflicts.discard(),
  };
  const conflictsAi: ConflictsAi = {
    name,
    reason,
    onAcceptAll: () => void acceptAi.run(name, false),
  };
  const noticeAi: NoticeAi = {
    name,
    reason,
    onResolve: (el) => resolve(el, false),
    onAccept,
    onStop: () => conflicts.stop(),
    onDiscard: () => conflicts.discard(),
  };
  const loaded = conflicts.file();
  const paths = current?.conflicted.map((c) => c.path) ?? [];
  const counts = stripCounts(paths, (f) => conflicts.suggestions(f), loaded ? { file: loaded.file, regions: regionsOf(loaded).length } : null);
  const aiNotice = aiResolveNotice(name, status, counts, operation, canContinue);
  return { aiName: name, aiReason: reason, bannerAi, conflictsAi, noticeAi, aiNotice, consentOpener: opener };
}
