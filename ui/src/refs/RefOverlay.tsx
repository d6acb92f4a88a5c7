// Draws the one overlay of the reference actions: a menu, a drop menu, the choice after a
// remote checkout, a confirmation, or the new branch, rename and new tag dialogs.

import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { ConfirmPopover } from '../kit/ConfirmPopover';
import { ContextMenu } from '../kit/ContextMenu';
import { useEscape } from '../kit/dialog';
import { UpstreamPicker } from '../remotes/RemoteDialog';
import { ChangePrompt } from './ChangePrompt';
import { checkName, type RefActions } from './refActions';
import { dropEntries, menuEntries, rebaseChoiceEntries, remoteChoiceEntries, type MenuContext } from './refMenus';
import { DIALOG_TEXTS, MENU_TEXTS } from '../model/refs/texts';

export interface RefOverlayProps {
  actions: RefActions;
  /** The menu context without the drop options, which the controller holds. */
  context: Omit<MenuContext, 'drop'>;
  branches: ReadonlySet<string>;
  tags: ReadonlySet<string>;
}

export function RefOverlay({ actions, context, branches, tags }: RefOverlayProps) {
  const view = useSyncExternalStore(actions.subscribe, actions.get);
  const o = view.overlay;
  // The menu's anchor is marked while it is open.
  useEffect(() => {
    const el = o?.layer === 'menu' ? o.opener : null;
    el?.setAttribute('data-menu-target', '');
    return () => el?.removeAttribute('data-menu-target');
  }, [o]);
  if (o === null) return null;
  const onClose = (how: 'choice' | 'key' | 'outside') => {
    if (how !== 'choice') actions.close(how === 'key');
  };
  switch (o.layer) {
    case 'menu':
      return <ContextMenu key={o.epoch} entries={menuEntries(o.subject, { ...context, drop: view.drop })} at={o.at} label={MENU_TEXTS.label} opener={o.opener} onChoose={actions.choose} onClose={onClose} />;
    case 'drop':
      return <ContextMenu key={o.epoch} entries={dropEntries(o.source, o.target, o.options, { ...context, drop: null })} at={o.at} label={MENU_TEXTS.label} opener={o.opener} onChoose={actions.choose} onClose={onClose} />;
    case 'remoteChoice':
      return <ContextMenu key={o.epoch} entries={remoteChoiceEntries(o)} at={o.at} label={MENU_TEXTS.label} opener={o.opener} onChoose={(how) => actions.chooseRemote(how, o.local)} onClose={onClose} />;
    case 'rebaseChoice':
      return <ContextMenu key={o.epoch} entries={rebaseChoiceEntries(o.branch, o.onto, context, o.reason)} at={o.at} label={MENU_TEXTS.label} opener={o.opener} onChoose={actions.choose} onClose={onClose} />;
    case 'confirm':
      return (
        <ConfirmPopover
          key={o.epoch}
          text={o.text}
          confirmLabel={o.button}
          at={o.at}
          onConfirm={() => {
            actions.close(true);
            o.run();
          }}
          onCancel={() => actions.close(true)}
          onDismiss={() => actions.close()}
        />
      );
    case 'create':
      return <NameForm key={o.epoch} kind="branch" title={DIALOG_TEXTS.newBranch(o.short)} at={o.at} existing={branches} initial="" submit={DIALOG_TEXTS.create} checkout onClose={() => actions.close(true)} onSubmit={(name, checkout) => void actions.submitBranch(name, o.sha, checkout)} />;
    case 'rename':
      return <NameForm key={o.epoch} kind="branch" title={DIALOG_TEXTS.rename(o.name)} at={o.at} existing={branches} initial={o.name} submit={DIALOG_TEXTS.renameButton} onClose={() => actions.close(true)} onSubmit={(name) => void actions.submitRename(o.name, name)} />;
    case 'upstream':
      return (
        <UpstreamPicker
          key={o.epoch}
          branch={o.branch}
          branches={context.remoteBranches.filter((b) => b.name !== 'HEAD')}
          at={o.at}
          opener={o.opener}
          onPick={(upstream) => actions.pickUpstream(o.branch, upstream)}
          onCancel={() => actions.close(true)}
          onDismiss={() => actions.close()}
        />
      );
    case 'remote':
      // Drawn by the repository view, which keeps the save's state.
      return null;
    case 'change':
      return (
        <ChangePrompt
          key={o.epoch}
          request={o.request}
          ai={context.ai?.name ?? ''}
          reason={context.change?.off ?? null}
          picks={context.change?.picks ?? []}
          at={o.at}
          opener={o.opener}
          onSend={(text) => actions.sendChange(o.request, text)}
          onCancel={() => actions.close(true)}
          onDismiss={() => actions.close()}
        />
      );
    case 'tag':
      return <NameForm key={o.epoch} kind="tag" title={DIALOG_TEXTS.newTag(o.short)} at={o.at} existing={tags} initial="" submit={DIALOG_TEXTS.create} message onClose={() => actions.close(true)} onSubmit={(name, _c, message) => void actions.submitTag(name, o.sha, message)} />;
  }
}

function NameForm(p: {
  kind: 'branch' | 'tag';
  title: string;
  at: { x: number; y: number };
  existing: ReadonlySet<string>;
  initial: string;
  submit: string;
  checkout?: boolean;
  message?: boolean;
  onClose(): void;
  onSubmit(name: string, checkout: boolean, message: string): void;
}) {
  const [name, setName] = useState(p.initial);
  const [checkout, setCheckout] = useState(true);
  const [message, setMessage] = useState('');
  const form = useRef<HTMLFormElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const close = useRef(p.onClose);
  close.current = p.onClose;
  useEscape(p.onClose);
  useEffect(() => {
    input.current?.select();
    const outside = (e: Event) => {
      if (form.current && e.target instanceof Node && !form.current.contains(e.target)) close.current();
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, []);
  const check = checkName(p.kind, name, p.existing, p.initial === '' ? null : p.initial);
  const send = () => {
    if (check.ok) p.onSubmit(name, checkout, message);
  };
  const field = p.kind === 'branch' ? DIALOG_TEXTS.branchName : DIALOG_TEXTS.tagName;
  let extra: ReactNode = null;
  if (p.checkout) {
    extra = (
      <label className="vorn-row-gap text-sm">
        <input type="checkbox" checked={checkout} onChange={(e) => setCheckout(e.target.checked)} />
        {DIALOG_TEXTS.checkout}
      </label>
    );
  } else if (p.message) {
    extra = (
      <textarea
        className="vorn-input"
        rows={3}
        aria-label={DIALOG_TEXTS.message}
        placeholder={DIALOG_TEXTS.message}
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.metaKey || e.ctrlKey) && !e.nativeEvent.isComposing) {
            e.preventDefault();
            send();
          }
        }}
      />
    );
  }
  return (
    <form
      ref={form}
      role="dialog"
      aria-label={p.title}
      className="vorn-menu vorn-name-dialog"
      style={{ position: 'fixed', left: Math.max(8, Math.min(p.at.x, window.innerWidth - 300)), top: Math.max(8, Math.min(p.at.y, window.innerHeight - 220)), zIndex: 70, padding: 12, display: 'flex', flexDirection: 'column', gap: 8, width: 280 }}
      onSubmit={(e) => {
        e.preventDefault();
        send();
      }}
    >
      <h3 className="font-semibold text-sm">{p.title}</h3>
      <input ref={input} className="vorn-input" aria-label={field} placeholder={field} value={name} onChange={(e) => setName(e.target.value)} />
      {check.problem && (
        <span className="text-xs" role="alert" style={{ color: 'var(--negative)' }}>
          {check.problem}
        </span>
      )}
      {extra}
      <button type="submit" className="vorn-button vorn-button-primary" disabled={!check.ok}>
        {p.submit}
      </button>
    </form>
  );
}
