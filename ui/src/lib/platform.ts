export type Platform = 'windows' | 'macos' | 'linux';

/** The platform named by a user-agent text; the back end's own answer wins where it sends one. */
export function detectPlatform(userAgent: string): Platform {
  if (userAgent.includes('Windows')) return 'windows';
  if (userAgent.includes('Macintosh')) return 'macos';
  return 'linux';
}

export function currentPlatform(): Platform {
  return detectPlatform(typeof navigator === 'undefined' ? '' : navigator.userAgent);
}
