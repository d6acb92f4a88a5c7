// The terminal emulator and its WebGL renderer, in a script of their own that the first
// terminal pane loads.

export { Terminal } from '@xterm/xterm';
export { WebglAddon } from '@xterm/addon-webgl';
