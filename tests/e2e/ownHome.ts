// Runs before each browser test file: the file gets a HOME and XDG folders of its own,
// empty until a test writes into them, and none of the machine's git configuration.
// The git the tests run themselves (to build and check repositories) and every program
// they start then see nothing of the account that runs the suite: its identity,
// commit.gpgsign, core.hooksPath or init.defaultBranch change no result.

import { chmodSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const root = mkdtempSync(join(tmpdir(), 'vorn-e2e-home-'));
const home = join(root, 'home');
const runtime = join(root, 'run');
mkdirSync(home);
mkdirSync(runtime);
chmodSync(runtime, 0o700);
// git's variables of the shell that started the suite would stand in for what HOME no
// longer gives (GIT_CONFIG_GLOBAL, GIT_AUTHOR_NAME) or point git elsewhere (GIT_DIR).
for (const name of Object.keys(process.env)) if (name.startsWith('GIT_')) delete process.env[name];
delete process.env.EMAIL;
Object.assign(process.env, {
  HOME: home,
  XDG_CONFIG_HOME: join(home, '.config'),
  XDG_DATA_HOME: join(home, '.local/share'),
  XDG_CACHE_HOME: join(home, '.cache'),
  XDG_STATE_HOME: join(home, '.local/state'),
  XDG_RUNTIME_DIR: runtime,
  GIT_CONFIG_NOSYSTEM: '1',
});

afterAll(() => rmSync(root, { recursive: true, force: true }));
