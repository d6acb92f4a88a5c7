// The texts of the update check, the update panel and the crash notice, and the workspace's
// refusals of a tab.

export const FULL_TABS = '50 tabs are open. Close one first';
export const FINISH_OPERATION = 'Finish the current operation first';

// ---- The update check ---------------------------------------------------------------------

export const UPDATE_TEXTS = {
  available: (v: string) => `Vorn ${v} is available`,
  youHave: (v: string) => `You have ${v}`,
  downloadInstall: 'Download and install',
  whatsNew: (v: string) => `What's new in ${v}`,
  downloading: (v: string, percent: number | null) => (percent === null ? `Downloading ${v}…` : `Downloading ${v}… ${percent}%`),
  cancel: 'Cancel',
  downloadFailed: "The update couldn't be downloaded.",
  installFailed: "The update couldn't be installed.",
  unchanged: (v: string) => `Vorn ${v} is unchanged.`,
  tryAgain: 'Try again',
  ready: (v: string) => `Vorn ${v} is ready`,
  restartDetail: 'Restart Vorn to finish. Your tabs open again after the restart.',
  refused: 'Finish the running fetch, pull or push first.',
  restartToUpdate: 'Restart to update',
  later: 'Later',
  installing: (v: string) => `Installing Vorn ${v}. Vorn closes and opens again.`,
  restarting: 'Restarting…',
  check: 'Check for updates…',
  checking: 'Checking…',
  upToDate: "You're up to date.",
  checkFailed: "Couldn't check for updates.",
  keepsRestart: 'The status bar keeps a Restart button.',
  auto: 'Vorn checks by itself at launch and every 6 hours, and downloads what it finds.',
  justNow: 'Checked just now',
  checked: (relative: string) => `Checked ${relative}`,
  downloadingNotice: (v: string) => `Downloading Vorn ${v}…`,
  viewProgress: 'View progress',
  view: 'View',
  restart: 'Restart',
  settingsWaiting: (v: string) => `Vorn ${v} is waiting`,
  settingsVersion: (v: string) => `Vorn ${v}`,
};

// ---- The crash notice ---------------------------------------------------------------------

export const CRASH_TEXTS = {
  relaunched: 'Vorn restarted after a problem.',
  quit: 'Vorn quit unexpectedly.',
  showLogs: 'Show logs',
  dismiss: 'Dismiss',
};
