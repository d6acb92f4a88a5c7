// The commands the client calls that the back end does not have yet, by subsystem. The
// contract test holds every other command of the client to the back end's table, and
// fails once a command listed here exists in the back end: building a command takes it
// off this list.

export const NOT_YET_IN_BACK_END: readonly string[] = [];
