import { windowHost, type InjectedHostBridge } from './host';

describe('windowHost', () => {
  afterEach(() => {
    delete window.__NUVRA__;
  });

  test('forwards calls and subscriptions to the injected bridge, as its methods', async () => {
    const calls: unknown[] = [];
    const bridge: InjectedHostBridge = {
      invoke(service, operation, args) {
        calls.push([this === bridge, service, operation, args]);
        return Promise.resolve(true);
      },
      listen(event) {
        calls.push([this === bridge, event]);
        return Promise.resolve(async () => {});
      },
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main', windowLabel: 'main' } },
    };
    window.__NUVRA__ = bridge;
    const host = windowHost();
    await expect(host.invoke<boolean>('window', 'is_always_on_top', {})).resolves.toBe(true);
    await host.listen('focus', () => {});
    expect(calls).toEqual([
      [true, 'window', 'is_always_on_top', {}],
      [true, 'focus'],
    ]);
  });

  test('without the host, calls fail with an error text instead of throwing', async () => {
    const host = windowHost();
    await expect(host.invoke('store', 'load')).rejects.toBe('The desktop host is not available');
    await expect(host.listen('focus', () => {})).rejects.toBe('The desktop host is not available');
  });
});
