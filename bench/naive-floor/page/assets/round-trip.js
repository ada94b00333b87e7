// Mean time of one call, for sequential calls of `call` (a function answering a Promise): `warmUp`
// calls first, then `batches` batches of `calls` calls, one mean in milliseconds per batch.
// The benchmark runs this same text in the program's page, with the program's bridge as `call`.
export async function measureRoundTrips(call, { batches, calls, warmUp }) {
  for (let i = 0; i < warmUp; i += 1) await call();
  const means = [];
  for (let batch = 0; batch < batches; batch += 1) {
    const start = performance.now();
    for (let i = 0; i < calls; i += 1) await call();
    means.push((performance.now() - start) / calls);
  }
  return means;
}
