// Texts of the launch screen and the splash page.

export const STARTING = 'Starting…';
export const openingRepo = (name: string) => `Opening ${name}…`;
export const BACKEND_DID_NOT_START = "Vorn's backend didn't start.";
export const RETRY = 'Retry';
export const WORDMARK_MUTED = 'Tamsk';
export const WORDMARK = 'Git';
export const LOGO_LABEL = 'Vorn';
export const SPLASH_ROOT_MISSING = '#root is missing from splash.html';
