// The texts of the repository switcher.

export const SWITCHER_TEXTS = {
  label: 'Switch repository',
  search: 'Search repositories',
  none: 'No matching repositories',
  full: '50 tabs are open. Close one first',
  folderNotFound: 'Folder not found',
  open: 'Open',
  footer: 'Searches your whole library, group paths included',
  enter: '⏎ open',
  shiftEnter: '⇧⏎ open in the background',
  cloneAgain: 'Clone again…',
  remove: 'Remove from library',
  noCloneUrl: 'No clone URL on record',
};
