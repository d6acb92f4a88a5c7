// Records that travel between the interface and the back end, in their JSON form. Each
// subsystem's module owns its records; this collects them for the pages.

import type { AiProvider } from '../lib/errorTexts';
import type { ClientLog } from '../lib/error';

export type { AiProvider, ClientLog };
export type * from './common';
export type * from './app';
export type * from './credentials';
export type * from './settings';
export type * from './library';
export type * from './workingTree';
export type * from './graph';
export type * from './commits';
export type * from './branches';
export type * from './remotes';
export type * from './operations';
export type * from './squash';
export type * from './profiles';
export type * from './ai';
export type * from './aiReview';
export type * from './github';
export type * from './terminal';
export type * from './desktop';
