// Writes the messages the page's bridge posts for the calls the stand-in's
// scenarios make, one "name<TAB>message" a line, by running the bridge itself
// (src/core/services/bridge.js). The key is "@KEY@"; the stand-in puts the
// run's own key in its place.
import { readFileSync, writeFileSync } from 'node:fs';

const [bridgeFile, outputFile] = process.argv.slice(2);
globalThis.window = {};
const bridge = (0, eval)(readFileSync(bridgeFile, 'utf8'));
let posted = null;
bridge('@KEY@', () => (text) => {
  posted = text;
});
const { invoke, listen } = window.__NUVRA__;

const calls = [
  ['title', () => invoke('window', 'title', { label: 'main' })],
  ['close', () => invoke('window', 'close', { label: 'main' })],
  ['load', () => invoke('store', 'load', { path: 'settings.json', options: { defaults: {}, autoSave: false } })],
  ['set-token', () => invoke('store', 'set', { rid: 1, key: 'extensionToken', value: 'token-under-test' })],
  ['set-pinned', () => invoke('store', 'set', { rid: 1, key: 'pinned', value: true })],
  ['save', () => invoke('store', 'save', { rid: 1 })],
  ['keys', () => invoke('store', 'keys', { rid: 1 })],
  ['listen-focus', () => listen('focus', () => {})],
  ['listen-blur', () => listen('blur', () => {})],
];
const lines = calls.map(([name, call]) => {
  posted = null;
  call();
  if (posted === null) throw new Error(`the bridge posted nothing for ${name}`);
  return `${name}\t${posted}`;
});
writeFileSync(outputFile, `${lines.join('\n')}\n`);
