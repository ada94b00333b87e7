// The floor's page: it asks the development task service for the active tasks as soon as it runs,
// as the program's page does once it knows its settings, and again every minute, as the program's
// board does, so that the idle figures compare like with like. With a fragment such as
// "#round-trip&batches=5&calls=1000&settle=2000" it then waits `settle` ms and measures the engine's
// own reply-capable message round trip, and reports through the handler ("report {...}").
const root = document.getElementById('root');

const POLL_MS = 60_000;

function listTasks() {
  fetch('http://localhost:3000/api/extension/tasks?filter=active', {
    headers: { 'x-nuvra-extension-token': 'dev-token' },
  })
    .then((response) => response.json())
    .then((body) => {
      root.textContent = `${body.tasks.length} active tasks, updated ${new Date().toLocaleTimeString()}`;
    })
    .catch((error) => {
      root.textContent = String(error);
    });
}
listTasks();
setInterval(listTasks, POLL_MS);

// Absent in Chromium, which the benchmark also starts on this page: it then only lists the tasks.
const channel = window.webkit?.messageHandlers.floor;
// The same shape and size of message the program's bridge sends for app/name (its key is 64 hex digits).
const KEY = '0'.repeat(64);
const call = () => channel.postMessage(JSON.stringify({ key: KEY, service: 'app', operation: 'name', args: {} }));

const options = new URLSearchParams(location.hash.slice(1));
if (channel && options.has('round-trip')) {
  const number = (name, fallback) => Number(options.get(name) ?? fallback);
  setTimeout(async () => {
    // Loaded only now, so that it plays no part in the start-up.
    const { measureRoundTrips } = await import('./round-trip.js');
    const means = await measureRoundTrips(call, {
      batches: number('batches', 5),
      calls: number('calls', 1000),
      warmUp: number('warm-up', 50),
    });
    const entries = (type) => performance.getEntriesByType(type).map((entry) => entry.toJSON());
    const report = { means, paint: entries('paint'), resources: entries('resource'), timeOrigin: performance.timeOrigin };
    channel.postMessage(`report ${JSON.stringify(report)}`);
  }, number('settle', 2000));
}
