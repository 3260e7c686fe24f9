// The lint of the viewer's JavaScript: the recommended rules, with the
// globals of each place the files run (the page, node, the classic scripts'
// shared tables).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'test-output/'] },
  js.configs.recommended,
  {
    files: ['*.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser },
    },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: {
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser },
    },
  },
  {
    // 1e400 stands for a number beyond the double range, as a message may hold.
    files: ['test/*.mjs'],
    rules: { 'no-loss-of-precision': 'off' },
  },
];
