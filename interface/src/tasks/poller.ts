import type { Clock, FetchActiveTasks } from '../appDeps';
import type { HostBridge } from '../host';
import type { Task } from '../service/task';
import type { Settings } from '../settings/settingsAccess';

/** The period of the automatic refresh while the board shows. */
export const POLL_INTERVAL_MS = 60_000;

export interface TaskPollerDeps {
  readSettings(): Promise<Settings>;
  fetchActiveTasks: FetchActiveTasks;
  host: Pick<HostBridge, 'listen'>;
  clock: Pick<Clock, 'now' | 'setInterval' | 'clearInterval'>;
}

interface PollerState {
  tasks: readonly Task[];
  loading: boolean;
  error: string | null;
  lastUpdated: Date | null;
}

/** One subscription to the window's "focus" event; `active` turns false when it is given up. */
interface FocusSubscription {
  active: boolean;
  unlisten: (() => Promise<void>) | null;
}

const ignore = (): void => {};

/**
 * Keeps the list of active tasks current while enabled: a refresh at once, then every POLL_INTERVAL_MS,
 * on every window focus and on request. At most one refresh is outstanding; a trigger that comes while
 * one is outstanding is dropped, never queued.
 *
 * A refresh that changes the number of tasks restarts the schedule with a refresh at once, but only one in a
 * row: when that refresh changes the number again, the timer, a focus or the button comes next. A service
 * whose answers alternate (one server of two failing) would otherwise be asked back to back without end.
 */
export class TaskPoller {
  private state: PollerState = { tasks: [], loading: true, error: null, lastUpdated: null };
  private outstanding = false;
  private isEnabled = false;
  private timer: number | null = null;
  private focus: FocusSubscription | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: TaskPollerDeps) {}

  /** The list of the last completed refresh, in the service's order; a new array each time it is set. */
  get tasks(): readonly Task[] {
    return this.state.tasks;
  }

  /** True while a refresh that began with an empty list is outstanding and polling is enabled. */
  get loading(): boolean {
    return this.state.loading;
  }

  /** The error text of the last completed refresh, or null after a successful one. */
  get error(): string | null {
    return this.state.error;
  }

  /** When the last successful refresh ended (client clock). */
  get lastUpdated(): Date | null {
    return this.state.lastUpdated;
  }

  get enabled(): boolean {
    return this.isEnabled;
  }

  /** Calls `listener` after every change of the state above; answers the function that unsubscribes. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Enabling starts the schedule with an immediate refresh. Disabling stops the timer and the focus trigger
   * and clears `loading`, but lets an outstanding refresh run to its end and apply its result.
   *
   * `justRead` is a settings record the caller read an instant ago, with no chance of a save since: that
   * first refresh sends its request with it at once instead of reading the same record again.
   */
  setEnabled(flag: boolean, justRead?: Settings): void {
    if (!flag) {
      this.isEnabled = false;
      this.stopTimer();
      this.stopListeningForFocus();
      if (this.state.loading) this.update({ loading: false });
      return;
    }
    if (this.isEnabled) return;
    this.isEnabled = true;
    this.listenForFocus();
    this.startSchedule(justRead);
  }

  /** Requests a refresh; dropped while disabled or while another refresh is outstanding. */
  readonly refresh = (): void => {
    void this.runRefresh();
  };

  private async runRefresh(justRead?: Settings, afterCountChange = false): Promise<void> {
    if (!this.isEnabled || this.outstanding) return;
    // Marked before the first wait, so no second refresh can slip in while this one waits.
    this.outstanding = true;
    if (this.state.tasks.length === 0 && !this.state.loading) this.update({ loading: true });

    let result: Partial<PollerState> = {};
    try {
      // Read afresh at each refresh but a first one handed a record just read, so settings saved meanwhile
      // take effect at once.
      const { apiBaseUrl, extensionToken } = justRead ?? (await this.deps.readSettings());
      const fetched = await this.deps.fetchActiveTasks(apiBaseUrl, extensionToken);
      result = fetched.error
        ? { tasks: [], error: fetched.error }
        : { tasks: fetched.tasks, error: null, lastUpdated: new Date(this.deps.clock.now()) };
    } catch {
      // The settings could not be read: the list stays as it was, and the next trigger tries again.
    }

    const countBefore = this.state.tasks.length;
    this.outstanding = false;
    this.update({ ...result, loading: false });
    // The period counts from the latest change in the number of tasks.
    if (this.isEnabled && this.state.tasks.length !== countBefore && !afterCountChange) {
      this.startSchedule(undefined, true);
    }
  }

  private startSchedule(justRead?: Settings, afterCountChange = false): void {
    this.stopTimer();
    void this.runRefresh(justRead, afterCountChange);
    this.timer = this.deps.clock.setInterval(this.refresh, POLL_INTERVAL_MS);
  }

  private stopTimer(): void {
    if (this.timer === null) return;
    this.deps.clock.clearInterval(this.timer);
    this.timer = null;
  }

  private listenForFocus(): void {
    const subscription: FocusSubscription = { active: true, unlisten: null };
    this.focus = subscription;
    this.deps.host.listen('focus', () => {
      if (subscription.active) this.refresh();
    }).then((unlisten) => {
      if (subscription.active) subscription.unlisten = unlisten;
      else unlisten().catch(ignore);
    }, ignore);
  }

  private stopListeningForFocus(): void {
    const subscription = this.focus;
    if (!subscription) return;
    this.focus = null;
    subscription.active = false;
    subscription.unlisten?.().catch(ignore);
  }

  private update(change: Partial<PollerState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }
}
