// Console texts of the command client and the shell facilities (never shown in views).

export const couldNotListenFor = (what: string) => `could not listen for ${what}`;
export const COULD_NOT_LISTEN_FOR_DROPS = 'could not listen for drops';
export const COULD_NOT_READ_WINDOW_STATE = 'could not read the window state';
export const WINDOW_RESIZE = 'window resize';
export const WINDOW_FOCUS = 'window focus';
export const unexpectedShape = (command: string) => `${command} returned an unexpected shape`;
