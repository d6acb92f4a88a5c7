// Editing a commit's message and author from its details: the form, the marks of a waiting
// edit, and the bar that applies the branch's waiting edits in one rewrite.

import { useEffect, useLayoutEffect, useRef, useSyncExternalStore, type KeyboardEvent } from 'react';
import type { Profile } from '../api/profiles';
import { errorSentence } from '../lib/error';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { IdentityPicker } from '../kit/IdentityPicker';
import { useCommands } from '../kit/commands';
import { fullDate } from '../kit/time';
import { REASONS } from '../model/app/dispatcher';
import { useScope } from '../model/repo/useScope';
import { KEEP_AUTHOR, profileAuthor, type CommitEditState, type Edit, type Person } from '../model/edits/edits';
import { EDIT_TEXTS as T } from '../model/edits/texts';
import type { GraphAvatars } from '../model/graph/graphStore';

export interface CommitEditProps {
  state: CommitEditState;
  /** The waiting edit of this commit, or null. */
  pending: Edit | null;
  /** Why editing cannot start now; null when it can. Absent: the commit is on no branch. */
  startReason: string | null | undefined;
  saveReason: string | null;
  profiles: readonly Profile[];
  onStart(focus: 'summary' | 'body', profile?: string | null): void;
  onChange(fields: Partial<{ summary: string; body: string; profile: string | null }>): void;
  onSave(): void;
  onCancel(): void;
  onUndo(): void;
  /** Only the shown tab's form takes the commit form's keys. */
  active: boolean;
}

/** Where the author pictures come from: the tab's avatar store, for this repository. */
export interface AuthorAvatars {
  avatars: GraphAvatars;
  path: string;
  /** The commit, which helps find its author's picture. */
  sha: string;
}

/** "Edited" and "Undo edit" when an edit of this commit waits. */
export function EditedMark({ edit }: { edit: CommitEditProps }) {
  if (edit.pending === null) return null;
  return (
    <span className="vorn-edited">
      <span className="vorn-edited-tag" title={T.editedTitle}>
        {T.edited}
      </span>
      <button type="button" className="vorn-button vorn-button-small" onClick={edit.onUndo}>
        {T.undo}
      </button>
    </span>
  );
}

export interface AuthorPickerProps {
  /** The commit's own author. */
  author: Person;
  profiles: readonly Profile[];
  /** The picked profile's file, or null for the commit's own author. */
  selected: string | null;
  pictures: AuthorAvatars;
  look: 'inline' | 'boxed';
  disabled?: boolean;
  onPick(key: string): void;
}

/** "Keep {author}" and the profiles, each with its picture from the avatar store. */
export function AuthorPicker(p: AuthorPickerProps) {
  const chosen = p.selected === null ? null : (p.profiles.find((x) => x.file === p.selected) ?? null);
  const shown = chosen ? profileAuthor(chosen) : p.author;
  const { avatars, path, sha } = p.pictures;
  const emails = [p.author.email, ...p.profiles.map((x) => x.email ?? '')].filter((e) => e !== '');
  const key = emails.join('\n');
  useEffect(() => {
    avatars.want(path, [{ email: p.author.email, sha }, ...emails.filter((e) => e !== p.author.email).map((email) => ({ email, sha: null }))]);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the joined list, so an equal list made anew asks for nothing again
  }, [avatars, path, sha, key]);
  // Redrawn when a picture of one of these e-mails arrives.
  const urls = () => emails.map((e) => pictureOf(avatars, e) ?? '').join('\n');
  useSyncExternalStore(avatars.subscribe, urls, urls);
  return (
    <IdentityPicker
      label={T.author(shown.name, shown.email)}
      look={p.look}
      avatarSize={p.look === 'inline' ? 32 : 20}
      disabled={p.disabled}
      groups={[
        { label: '', options: [{ key: KEEP_AUTHOR, name: p.author.name, avatar: pictureOf(avatars, p.author.email), title: T.keep(p.author.name), tags: [], line2: p.author.email }] },
        { label: T.profiles, options: p.profiles.map((x) => ({ key: x.file, name: profileAuthor(x).name, avatar: x.email ? pictureOf(avatars, x.email) : null, title: x.name, tags: [], line2: x.email })) },
      ]}
      selected={p.selected ?? KEEP_AUTHOR}
      current={{ name: shown.name, avatar: shown.email ? pictureOf(avatars, shown.email) : null, tag: null, email: shown.email, via: null }}
      onPick={(k) => void p.onPick(k)}
    />
  );
}

function pictureOf(avatars: GraphAvatars, email: string): string | null {
  const v = avatars.get(email);
  return v.kind === 'image' ? v.url : null;
}

/** The form; `date` is the commit's author date (seconds), which an edit keeps. */
export function EditForm({ edit, author, date, pictures }: { edit: CommitEditProps; author: Person; date: number; pictures: AuthorAvatars }) {
  const s = edit.state;
  const { dispatcher, scoped } = useCommands();
  const formKey = scoped('commitForm');
  const form = useRef<HTMLFormElement>(null);
  // The commit form's keys while a commit is edited: Commit saves the edit, Commit & Push has no meaning here.
  useScope(
    dispatcher,
    'commitForm',
    {
      contains: (el) => el !== null && form.current !== null && form.current.contains(el),
      enabled: (id) => (id === 'commit.commit' ? (edit.saveReason ?? true) : id === 'commit.commitPush' ? REASONS.editingCommit : REASONS.commitForm),
      run: (id) => {
        if (id === 'commit.commit') edit.onSave();
      },
    },
    edit.active && s.kind === 'editing',
  );
  useEffect(() => dispatcher.changed(), [dispatcher, edit.saveReason]);
  const summary = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLTextAreaElement>(null);
  const focus = s.kind === 'editing' ? s.focus : null;
  useEffect(() => {
    if (focus === 'body') body.current?.focus();
    else if (focus === 'summary') summary.current?.focus();
  }, [focus]);
  if (s.kind !== 'editing') return null;
  const left = 72 - s.summary.length;
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && !e.nativeEvent.isComposing) {
      e.preventDefault();
      e.stopPropagation();
      edit.onCancel();
      return;
    }
    const id = formKey(e.nativeEvent);
    if (id === null) return;
    e.preventDefault();
    if (!e.repeat) dispatcher.run(id, e.target as Element);
  };
  return (
    <form
      ref={form}
      className="vorn-edit-form"
      aria-label={T.editTitle}
      onKeyDown={onKey}
      onSubmit={(e) => {
        e.preventDefault();
        edit.onSave();
      }}
    >
      <strong>{T.editTitle}</strong>
      <label className="vorn-edit-field">
        <span>{T.summary}</span>
        <input
          ref={summary}
          className="vorn-input"
          value={s.summary}
          onChange={(e) => edit.onChange({ summary: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
              e.preventDefault();
              body.current?.focus();
            }
          }}
        />
        <span className="vorn-edit-count" data-tone={left < 0 ? 'caution' : undefined}>
          {left}
        </span>
      </label>
      <label className="vorn-edit-field">
        <span>{T.description}</span>
        <textarea ref={body} className="vorn-input" rows={5} placeholder={T.addDescription} value={s.body} onChange={(e) => edit.onChange({ body: e.target.value })} />
      </label>
      <AuthorPicker author={author} profiles={edit.profiles} selected={s.profile} pictures={pictures} look="boxed" onPick={(key) => edit.onChange({ profile: key === KEEP_AUTHOR ? null : key })} />
      <div className="vorn-edit-field" data-edit-date="">
        <span>{T.date}</span>
        <span className="vorn-edit-date">{fullDate(date)}</span>
      </div>
      {s.upstream !== null && <p className="vorn-edit-warning">{T.pushedWarning(s.upstream)}</p>}
      <div className="vorn-edit-buttons">
        <button type="button" className="vorn-button" onClick={edit.onCancel}>
          {T.cancel}
        </button>
        <button type="submit" className="vorn-button vorn-button-primary" disabled={edit.saveReason !== null} title={edit.saveReason ?? undefined}>
          {T.save}
        </button>
      </div>
    </form>
  );
}

export interface EditBarProps {
  count: number;
  branch: string;
  applying: boolean;
  error: string | null;
  confirm: string | null;
  /** Why Apply waits, or null. */
  reason: string | null;
  onApply(allowPushed: boolean): void;
  onDiscard(): void;
  onDismiss(): void;
  /** The bar went away while it held the focus. */
  onLeaveFocused?(): void;
}

/** The branch's waiting edits, with Discard and Apply. */
export function EditBar(p: EditBarProps) {
  const apply = useRef<HTMLButtonElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const leave = useRef(p.onLeaveFocused);
  leave.current = p.onLeaveFocused;
  // A layout effect's clean-up runs while the bar is still in the page, so the focus is still inside it.
  useLayoutEffect(() => {
    const el = bar.current;
    return () => {
      if (el?.contains(document.activeElement)) leave.current?.();
    };
  }, []);
  const r = apply.current?.getBoundingClientRect();
  return (
    <div ref={bar} className="vorn-edit-bar" data-edit-bar="">
      <span>{T.bar(p.count, p.branch)}</span>
      <button type="button" className="vorn-button vorn-button-small" disabled={p.applying} onClick={p.onDiscard}>
        {T.discard}
      </button>
      {/* While applying, Apply stays focusable: a disabled button would drop the focus to the page. */}
      <button
        ref={apply}
        type="button"
        className="vorn-button vorn-button-small vorn-button-primary"
        disabled={p.reason !== null}
        aria-disabled={p.applying || undefined}
        title={p.reason ?? undefined}
        onClick={() => {
          if (!p.applying) p.onApply(false);
        }}
      >
        {p.applying ? T.applying : T.apply}
      </button>
      {p.error !== null && (
        <span className="vorn-edit-warning" role="alert">
          {errorSentence(p.error)}
        </span>
      )}
      {p.confirm !== null && (
        <ConfirmPopover text={T.question(p.branch, p.confirm)} confirmLabel={T.rewrite} at={{ x: r?.left ?? 16, y: (r?.bottom ?? 96) + 4 }} onConfirm={() => p.onApply(true)} onCancel={p.onDismiss} onDismiss={p.onDismiss} />
      )}
    </div>
  );
}
