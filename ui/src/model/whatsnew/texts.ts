// The texts of the release notes dialog.

import type { NoteKind } from './notes';

export const WHATS_NEW = {
  title: (version: string) => `What's new in Vorn ${version}`,
  close: 'Close',
  closeLabel: "Close what's new",
  body: 'Release notes',
  unreadable: "Couldn't load the release notes.",
  tryAgain: 'Try again',
  updatedFrom: (version: string) => `Updated from ${version}`,
  headings: { new: 'New', improved: 'Improved', fixed: 'Fixed' } satisfies Record<NoteKind, string>,
};
