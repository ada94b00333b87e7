// Writes the messages the page's bridge posts for the calls the stand-in's
// scenarios make, one "name<TAB>message" a line, by running the bridge itself
// (src/core/services/bridge.js) and, for notifications, the notification
// facade (src/core/notification/notification_facade.js) on top of it. The
// key is "@KEY@" and the document "@DOC@"; the stand-in puts the run's key and
// the posting document's own name in their places.
import { webcrypto } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const [bridgeFile, facadeFile, outputFile] = process.argv.slice(2);
globalThis.window = {};
globalThis.crypto ??= webcrypto;
const bridge = (0, eval)(readFileSync(bridgeFile, 'utf8'));
let posted = null;
bridge('@KEY@', () => (text) => {
  posted = text;
});
const { invoke, listen } = window.__NUVRA__;
(0, eval)(readFileSync(facadeFile, 'utf8'))(true);
const { Notification } = window;

// The page's alerts at their most: twenty single ones, then the summary of the rest.
const flood = Array.from({ length: 20 }, (_, i) => [
  `notify-${i + 1}`,
  () => new Notification('New task', { body: `Flooded task ${i + 1}` }),
]);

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
  ['notify', () => new Notification(`Tom & Jerry <b>"quoted"</b> 'x'`, { body: 'Call <the> bank & co' })],
  ...flood,
  ['notify-summary', () => new Notification('New tasks', { body: '480 more new tasks in Nuvra OS Tasks' })],
];
const lines = calls.map(([name, call]) => {
  posted = null;
  call();
  if (posted === null) throw new Error(`the bridge posted nothing for ${name}`);
  const { document } = JSON.parse(posted);
  return `${name}\t${posted.replace(`"document":"${document}"`, '"document":"@DOC@"')}`;
});
writeFileSync(outputFile, `${lines.join('\n')}\n`);
