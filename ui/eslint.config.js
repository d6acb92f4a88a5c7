// The hooks linter: React's rules of hooks and the effects' dependency lists, over src/
// (the browser tests hold no hooks). TypeScript is only parsed here; tsc checks the types.
// A deliberate exception stands on the line before the hook's list, with its reason:
//   // eslint-disable-next-line react-hooks/exhaustive-deps -- <why the list leaves it out>
// A disable comment that no longer silences anything fails the lint too.
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default defineConfig([
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: {
      parser: tseslint.parser,
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    plugins: { 'react-hooks': reactHooks },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
]);
