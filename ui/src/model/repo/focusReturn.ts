// Where the focus goes when a panel holding it goes away: removing a focused element leaves
// the focus on the page body, where keys reach nothing. One microtask later (when whatever
// replaced the panel had its chance to take the focus) the named element takes it.

export interface Focusable {
  focus(): void;
}

export interface FocusDocument {
  readonly activeElement: unknown;
  readonly body: unknown;
}

/** Gives the focus to `target` once `root` has left the page, unless something else has it. */
export function returnFocusLater(root: { readonly isConnected: boolean } | null, target: () => Focusable | null, doc: FocusDocument = document): Promise<void> {
  return Promise.resolve().then(() => {
    if (root?.isConnected) return;
    if (doc.activeElement !== null && doc.activeElement !== doc.body) return;
    target()?.focus();
  });
}

/** The element of that id, focused without scrolling it into view. */
export const byId = (id: string | undefined) => (): Focusable | null => {
  const el = id ? document.getElementById(id) : null;
  return el ? { focus: () => el.focus({ preventScroll: true }) } : null;
};
