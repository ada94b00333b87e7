import type { Clock } from '../appDeps';

interface PendingTimer {
  handle: number;
  due: number;
  period: number | null;
  callback: () => void;
}

/** A clock whose time moves only when a test advances it; timers fire in order of their due time. */
export class FakeClock implements Clock {
  private time: number;
  private nextHandle = 1;
  private timers: PendingTimer[] = [];

  constructor(start = Date.UTC(2025, 5, 10, 12, 0, 0)) {
    this.time = start;
  }

  now = (): number => this.time;

  setTimeout = (callback: () => void, ms: number): number => this.add(callback, ms, null);

  setInterval = (callback: () => void, ms: number): number => this.add(callback, ms, ms);

  clearTimeout = (handle: number): void => {
    this.timers = this.timers.filter((timer) => timer.handle !== handle);
  };

  clearInterval = this.clearTimeout;

  /** How many timers are still pending. */
  get pendingTimers(): number {
    return this.timers.length;
  }

  /** Moves the time forward by `ms`, firing every timer that falls due on the way. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const next = this.timers.filter((timer) => timer.due <= end).sort((a, b) => a.due - b.due)[0];
      if (!next) break;
      this.time = next.due;
      if (next.period === null) this.clearTimeout(next.handle);
      else next.due += next.period;
      next.callback();
    }
    this.time = end;
  }

  private add(callback: () => void, ms: number, period: number | null): number {
    const handle = this.nextHandle++;
    this.timers.push({ handle, due: this.time + ms, period, callback });
    return handle;
  }
}
