// Editing a commit's message and author from its details: the form, the marks of a waiting
// edit, and the bar that applies the branch's waiting edits in one rewrite.

import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { Profile } from '../api/profiles';
import { errorSentence } from '../lib/error';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { IdentityPicker } from '../kit/IdentityPicker';
import { useCommands } from '../kit/commands';
import { REASONS } from '../model/app/dispatcher';
import { useScope } from '../model/repo/useScope';
import { type CommitEditState, type Edit } from '../model/edits/edits';
import { EDIT_TEXTS as T } from '../model/edits/texts';

const KEEP = 'keep';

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

/** "Edited" and "Undo edit" when an edit of this commit waits. */
export function EditedMark({ edit }: { edit: CommitEditProps }) {
  if (edit.pending === null) return null;
  return (
    <span className="vorn-edited">
      <span className="vorn-edited-tag" title={T.editedTitle}>
        {T.edited}
      </span>
      <button type="button" className="vorn-link-button" onClick={edit.onUndo}>
        {T.undo}
      </button>
    </span>
  );
}

export function EditForm({ edit, author }: { edit: CommitEditProps; author: { name: string; email: string } }) {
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
  useEffect(() => dispatcher.changed(), [edit.saveReason]);
  const summary = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLTextAreaElement>(null);
  const focus = s.kind === 'editing' ? s.focus : null;
  useEffect(() => {
    if (focus === 'body') body.current?.focus();
    else if (focus === 'summary') summary.current?.focus();
  }, [focus]);
  if (s.kind !== 'editing') return null;
  const left = 72 - s.summary.length;
  const chosen = s.profile === null ? null : (edit.profiles.find((p) => p.file === s.profile) ?? null);
  const shown = chosen ? { name: chosen.userName ?? chosen.name, email: chosen.email ?? '' } : author;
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
      <IdentityPicker
        label={T.author(shown.name, shown.email)}
        look="boxed"
        groups={[
          { label: '', options: [{ key: KEEP, name: T.keep(author.name), avatar: null, title: T.keep(author.name), tags: [], line2: author.email }] },
          { label: T.profiles, options: edit.profiles.map((p) => ({ key: p.file, name: p.userName ?? p.name, avatar: null, title: p.name, tags: [], line2: p.email })) },
        ]}
        selected={s.profile ?? KEEP}
        current={{ name: shown.name, avatar: null, tag: null, email: shown.email, via: null }}
        onPick={(key) => edit.onChange({ profile: key === KEEP ? null : key })}
      />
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
}

/** The branch's waiting edits, with Discard and Apply. */
export function EditBar(p: EditBarProps) {
  const apply = useRef<HTMLButtonElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = bar.current;
    return () => {
      if (el?.contains(document.activeElement)) (document.querySelector('[data-edit-message]') as HTMLElement | null)?.focus();
    };
  }, []);
  const r = apply.current?.getBoundingClientRect();
  return (
    <div ref={bar} className="vorn-edit-bar" data-edit-bar="">
      <span>{T.bar(p.count, p.branch)}</span>
      <button type="button" className="vorn-button vorn-button-small" disabled={p.applying} onClick={p.onDiscard}>
        {T.discard}
      </button>
      <button ref={apply} type="button" className="vorn-button vorn-button-small vorn-button-primary" disabled={p.applying || p.reason !== null} title={p.reason ?? undefined} onClick={() => p.onApply(false)}>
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
