// The texts of the remote dialog.

export const REMOTE_TEXTS = {
  addTitle: 'Add remote',
  editTitle: (name: string) => `Edit ${name}`,
  url: 'URL',
  name: 'Name',
  pushUrl: 'Push URL (optional)',
  useSsh: 'Use SSH',
  useHttps: 'Use HTTPS',
  credentialsNote: 'This URL has sign-in details. Vorn keeps them unless you change the URL.',
  cannotTest: "Change the URL to test it. Vorn can't test the stored one without its sign-in details.",
  test: 'Test connection',
  cancel: 'Cancel',
  testing: 'Testing\u2026',
  reached: (heads: number) => (heads === 0 ? 'Reached it. No branches yet.' : heads === 1 ? 'Reached it. 1 branch.' : `Reached it. ${heads} branches.`),
  add: 'Add',
  save: 'Save',
  addUpstream: (fullName: string) => `Add upstream: ${fullName}`,
  pickerTitle: (branch: string) => `Set upstream of ${branch}`,
  pickerFilter: 'Filter remote branches',
  keepTyping: 'Keep typing to narrow the list',
  noMatch: 'No remote branch matches',
};
