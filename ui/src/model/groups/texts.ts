// The texts of the groups: the colour labels, the group chip and panel, the group editor.

export const NAMED_COLOUR_LABELS = {
  secondary: 'Teal',
  emphasised: 'Violet',
  'plaven-stack': 'Orange',
  'plaven-vacation': 'Yellow',
  'plaven-billable': 'Sage',
} as const;

/** Hue names by the first upper bound the hue does not exceed; above the last, red again. */
export const HUE_NAMES: ReadonlyArray<readonly [number, string]> = [
  [15, 'Red'],
  [40, 'Orange'],
  [65, 'Yellow'],
  [150, 'Green'],
  [190, 'Teal'],
  [250, 'Blue'],
  [290, 'Violet'],
  [335, 'Pink'],
];
export const HUE_NAME_ABOVE = 'Red';

export function hueLabel(name: string, hue: number): string {
  return `${name} · ${hue}°`;
}

export const PATH_SEPARATOR = ' › ';
export const PATH_ELLIPSIS = '…';

const repos = (n: number) => (n === 1 ? '1 repo' : `${n} repos`);
const subgroups = (n: number) => (n === 1 ? '1 subgroup' : `${n} subgroups`);

/** Texts of the group menus, chips, panel, editor and dialogs. */
export const GROUP_TEXTS = {
  repos,
  subgroups,
  giveName: 'Give the group a name',
  tooLong: 'Keep it to 64 characters',
  control: 'Leave out tabs and other control characters',
  tooManyTop: 'You have 32 groups, the most there can be',
  tooManyAll: 'You have 256 groups and subgroups, the most there can be',
  full: 'Holds 200 repositories, the most a group can',
  fullShort: 'Full',
  // Repository menu
  moveToGroup: 'Move to group',
  addToGroup: 'Add to group',
  newGroupItem: 'New group…',
  removeFrom: (name: string) => `Remove from ${name}`,
  profile: 'Profile',
  automatic: 'Automatic',
  currentProfile: 'Current profile',
  closeRepo: (label: string) => `Close ${label}`,
  // Group menu
  renameGroup: 'Rename group…',
  editGroup: 'Edit group…',
  colour: 'Colour',
  sameAs: (parent: string) => `Same as ${parent}`,
  currentColour: 'Current colour',
  newSubgroupItem: 'New subgroup…',
  moveInto: 'Move into',
  currentPlace: 'Current place',
  topLevel: 'Top level (its own chip)',
  openAll: (n: number) => `Open all ${n}`,
  allOpen: 'Every repo here is already open',
  opensTooMany: (n: number) => `Opens ${n}; 50 tabs is the most`,
  deleteGroup: 'Delete group…',
  // Dialogs
  newGroupTitle: 'New group',
  groupName: 'Group name',
  create: 'Create',
  renameTitle: (name: string) => `Rename ${name}`,
  rename: 'Rename',
  newSubgroupTitle: (name: string) => `New subgroup in ${name}`,
  newGroupName: 'New group',
  newSubgroupName: 'New subgroup',
  // Delete dialog
  deleteTitle: (name: string) => `Delete group ${name}?`,
  ownTop: (n: number) => (n === 1 ? 'Its own 1 repo goes to no group. Its repositories stay in your library.' : `Its own ${n} repos go to no group. Its repositories stay in your library.`),
  ownSub: (n: number, parent: string) =>
    n === 1
      ? `Its own 1 repo moves up to ${parent}, as many as fit; the rest go to no group.`
      : `Its own ${n} repos move up to ${parent}, as many as fit; the rest go to no group.`,
  subgroupList: (subs: readonly { name: string; count: number }[]) => {
    const one = (s: { name: string; count: number }) => `${s.name} (${s.count})`;
    if (subs.length === 1) return `Its subgroup, ${one(subs[0]!)}:`;
    if (subs.length === 2) return `Its subgroups, ${one(subs[0]!)} and ${one(subs[1]!)}:`;
    return `Its subgroups, ${one(subs[0]!)}, ${one(subs[1]!)} and ${subs.length - 2} more:`;
  },
  liftTop: 'Make them top-level groups',
  liftSub: (parent: string) => `Move them up to ${parent}`,
  liftOverflow: "You'd have more than 32 groups in the bar",
  dropTop: (n: number) => (n === 1 ? 'Delete them too; their 1 repo goes to no group' : `Delete them too; their ${n} repos go to no group`),
  dropSub: (n: number) => (n === 1 ? 'Delete them too; their 1 repo moves up, as many as fit' : `Delete them too; their ${n} repos move up, as many as fit`),
  cancel: 'Cancel',
  deleteButton: 'Delete group',
} as const;

/** Texts of the group editor and its colour picker. */
export const EDITOR_TEXTS = {
  titleNew: 'New group',
  titleEdit: 'Edit group',
  total: (n: number, k: number) => `${repos(n)}${k > 0 ? ` · ${subgroups(k)}` : ''}`,
  groups: 'Groups',
  newGroup: 'New group',
  subgroupsOf: (name: string) => `Subgroups of ${name}`,
  where: 'Where this group sits',
  subgroupTag: 'Subgroup',
  name: 'Name',
  colour: 'Colour',
  profileAndAi: 'Profile and AI',
  from: 'from',
  profile: 'Profile',
  automatic: 'Automatic',
  eachKeeps: 'Each repo keeps its own',
  groupProfile: 'Group profile, as today.',
  subgroups: 'Subgroups',
  newSubgroup: 'New subgroup',
  noSubgroups: (name: string, top: string) => `None yet. A subgroup starts with ${name}'s colour and gets ${top}'s profile.`,
  inGroup: (name: string) => `In ${name}`,
  importFolder: 'Import a folder…',
  saveFirst: 'Save or cancel first',
  remove: 'Remove',
  noRepos: 'No repos yet. Add them from your library on the right, or import a folder.',
  addFromLibrary: 'Add from your library',
  filterLibrary: (n: number) => `Filter ${n} repositories`,
  add: 'Add',
  moveHere: 'Move here',
  full: 'Full',
  libraryEmpty: 'Your library is empty.',
  allHere: 'Every repository is already in this group.',
  noMatch: 'No repository matches.',
  oneGroup: 'A repo is in one group at a time. Adding it here moves it from its other group.',
  cancel: 'Cancel',
  save: 'Save',
  sameAs: (parent: string) => `Same as ${parent}`,
  anyColour: 'Any colour',
  usedBy: (label: string, names: readonly string[]) => `${label} · used by ${names.join(', ')}`,
  degrees: (hue: number) => `${hue}°`,
  light: 'Light',
  dark: 'Dark',
  dotsNote: (sub: boolean) => `Small dots on the ring are the colours ${sub ? 'sibling subgroups' : 'other groups'} use.`,
  done: 'Done',
};

export const GROUP_PANEL_TEXTS = {
  itself: (name: string) => `In ${name} itself`,
  more: (n: number) => `${n} more`,
  moreIn: (n: number, section: string) => `${n} more in ${section}`,
  groupsHint: (k: number) => `› ${k} groups`,
  folderNotFound: 'Folder not found',
  newSortMe: 'New · sort me',
  head: 'HEAD',
  tooManyTabs: '50 tabs are open. Close one first',
};

export const PANEL_HEAD_TEXTS = {
  summary: (k: number, n: number, m: number) => `${k === 1 ? '1 subgroup' : `${k} subgroups`} · ${n === 1 ? '1 repo' : `${n} repos`} · ${m} open`,
  flatSummary: (n: number, m: number) => `${n === 1 ? '1 repo' : `${n} repos`} · ${m} open`,
  filterLabel: (name: string) => `Filter ${name}`,
  filterPlaceholder: (n: number, name: string) => `Filter ${n} in ${name}`,
  back: (parent: string) => `Back to ${parent}`,
  hintColumns: '←→ subgroups',
  hintRows: '↑↓ repos',
  hintOpen: '⏎ open',
  dropHint: (name: string, path: string) => `Drop to move ${name} into ${path}. Esc cancels.`,
  flatBack: '← goes back.',
  flatReorder: 'Drag to reorder.',
  columnsHint: 'Click a column title to drill in. Drag a repo or tab onto a column to move it.',
  columnsBack: '← on the first column goes back.',
};
