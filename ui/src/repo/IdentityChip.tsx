// The commit form's identity chip ("Commit as") with its list of profiles and the question
// of where a picked profile applies, and the warnings under the chips.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { errorSentence } from '../lib/error';
import { useStore } from '../lib/store';
import { IdentityPicker } from '../kit/IdentityPicker';
import type { Draft } from '../model/repo/commitFlow';
import { AUTOMATIC, chipLabel, chipOptions, chipPick, chipShown, identityWarnings, requestProfile, selectedEntry, type IdentityStore } from '../model/repo/identity';
import type { GraphAvatars } from '../model/graph/graphStore';
import { IDENTITY_TEXTS as T } from '../model/repo/texts';

export interface IdentityChipProps {
  identity: IdentityStore;
  draft: Draft;
  branch: string | null;
  onDraft: (draft: Draft) => void;
  /** The tab's avatar store and repository: the pictures of the listed and the shown e-mails. */
  avatars: GraphAvatars;
  path: string;
}

export function IdentityChip({ identity, draft, branch, onDraft, avatars, path }: IdentityChipProps) {
  const view = useStore(identity);
  const [asking, setAsking] = useState<{ file: string; name: string } | null>(null);
  useEffect(() => identity.mount(), [identity]);
  const { listing } = view;
  const own = draft.profile ?? null;

  // A profile for this commit that the listing no longer holds is let go.
  useEffect(() => {
    if (own && listing && requestProfile(own, listing) === null) onDraft({ ...draft, profile: null });
  }, [own, listing, draft, onDraft]);

  const shown = chipShown(view.identity, listing, own);
  const setOwn = (profile: string | null) => onDraft({ ...draft, profile });
  const options = chipOptions(view.identity, listing, own, branch);
  // "Automatic" stands for the repository's identity; a profile for its own e-mail.
  const emailOf = (key: string) => (key === AUTOMATIC ? (view.identity?.email ?? null) : (listing?.profiles.find((x) => x.file === key)?.email ?? null));
  const emails = [...new Set([shown.email, ...options.map((o) => emailOf(o.key))].filter((e): e is string => !!e))];
  const wanted = emails.join('\n');
  useEffect(() => {
    if (emails.length > 0) avatars.want(path, emails.map((email) => ({ email, sha: null })));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the joined list, so an equal list made anew asks for nothing again
  }, [avatars, path, wanted]);
  const picture = (email: string | null) => {
    if (!email) return null;
    const v = avatars.get(email);
    return v.kind === 'image' ? v.url : null;
  };
  // Redrawn when one of these pictures arrives.
  const urls = () => emails.map((e) => picture(e) ?? '').join('\n');
  useSyncExternalStore(avatars.subscribe, urls, urls);
  const choose = (scope: Parameters<IdentityStore['choose']>[0], file: string, close: () => void) => {
    setOwn(null);
    setAsking(null);
    close();
    void identity.choose(scope, file);
  };

  return (
    <IdentityPicker
      label={chipLabel(shown)}
      look="chip"
      groups={[{ label: T.profiles, options: options.map((o) => ({ key: o.key, name: o.person, avatar: picture(emailOf(o.key)), title: o.title, tags: o.tags, line2: o.line2 })) }]}
      selected={selectedEntry(view.identity, listing, own)}
      current={{ name: shown.name, avatar: picture(shown.email), tag: shown.tag, email: shown.email, via: shown.via }}
      onPick={(key) => {
        const pick = chipPick(key, view.identity, listing, own);
        setAsking(null);
        if (pick.kind === 'automatic') {
          if (own) setOwn(null);
          if (pick.clearScope) void identity.choose({ kind: 'repo' }, null);
        } else if (pick.kind === 'clearCommit') setOwn(null);
        else {
          setAsking({ file: pick.file, name: pick.name });
          return true;
        }
      }}
      footer={(close) =>
        asking && (
          <div className="vorn-identity-ask" role="group" aria-label={T.labelUseFor(asking.name)}>
            <span>{T.labelUseFor(asking.name)}</span>
            <div className="vorn-row-gap">
              <button
                type="button"
                className="vorn-button vorn-button-small"
                disabled={view.applying}
                onClick={() => {
                  setOwn(asking.file);
                  setAsking(null);
                  close();
                }}
              >
                {T.thisCommit}
              </button>
              {branch && (
                <button type="button" className="vorn-button vorn-button-small" disabled={view.applying} onClick={() => choose({ kind: 'branch', branch }, asking.file, close)}>
                  {T.branch(branch)}
                </button>
              )}
              <button type="button" className="vorn-button vorn-button-small" disabled={view.applying} onClick={() => choose({ kind: 'repo' }, asking.file, close)}>
                {T.thisRepository}
              </button>
              <button type="button" className="vorn-button vorn-button-small vorn-button-quiet" onClick={() => setAsking(null)}>
                {T.cancel}
              </button>
            </div>
          </div>
        )
      }
    />
  );
}

export function IdentityWarnings({ identity }: { identity: IdentityStore }) {
  const view = useStore(identity);
  const warnings = identityWarnings(view.identity, view.error, (kind) => errorSentence(kind));
  if (warnings.length === 0) return null;
  return (
    <div className="vorn-identity-warnings">
      {warnings.map((w) => (
        <div key={w.text} className="vorn-diff-note vorn-row-gap">
          <span>{w.text}</span>
          {w.removable && (
            <button type="button" className="vorn-link" disabled={view.applying} onClick={() => void identity.removeHandSet()}>
              {T.removeIt}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
