import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { Clock } from '../appDeps';
import type { HostBridge } from '../host';
import type { Task } from '../service/task';
import { CardWarmUp } from './CardWarmUp';
import { StatusRegion } from './StatusRegion';
import { TaskList } from './TaskList';
import { markStep, STEP } from '../timing';
import { localTimeFormat, type TimeFormat } from './timeFormat';

export interface TaskBoardProps {
  tasks: readonly Task[];
  loading: boolean;
  error: string | null;
  lastUpdated: Date | null;
  onRefresh(): void;
  onOpenSettings(): void;
  host: Pick<HostBridge, 'invoke'>;
  clock: Pick<Clock, 'now' | 'setTimeout' | 'clearTimeout'>;
  format?: TimeFormat;
}

function countText(count: number, loading: boolean): string {
  if (loading && count === 0) return 'Loading…';
  return `${count} active task${count === 1 ? '' : 's'}`;
}

/** The window's always-on-top state, read once per showing of the board and changed only when the host confirms. */
function usePinnedWindow(host: Pick<HostBridge, 'invoke'>): [boolean, () => void] {
  const [pinned, setPinned] = useState(false);
  const shown = useRef(true);

  useEffect(() => {
    host.invoke<boolean>('window', 'is_always_on_top').then(
      (answer) => shown.current && setPinned(answer === true),
      () => {},
    );
    return () => {
      shown.current = false;
    };
  }, []);

  const toggle = () => {
    const next = !pinned;
    host.invoke('window', 'set_always_on_top', { value: next }).then(
      () => shown.current && setPinned(next),
      () => {},
    );
  };
  return [pinned, toggle];
}

export function TaskBoard(props: TaskBoardProps) {
  markStep(STEP.boardRender);
  // Runs after every drawing of the board, once its cards are in the document.
  useLayoutEffect(() => markStep(STEP.boardDrawn));
  const { tasks, loading, error, lastUpdated, onRefresh, onOpenSettings, format = localTimeFormat } = props;
  const [pinned, togglePinned] = usePinnedWindow(props.host);
  const pinTitle = pinned ? 'Disable always on top' : 'Always on top';
  const now = props.clock.now();
  const counting = loading && tasks.length === 0;
  const count = countText(tasks.length, loading);
  // Whether this board has told a count yet; a refresh of an empty board counts again under the same element.
  const counted = useRef(false);
  if (!counting) counted.current = true;

  return (
    <div class="sticky-tasks">
      <header class="toolbar">
        {/* A landmark named by the heading and the count, and described by the error: it takes the focus when
            the board opens, so a screen reader says where the user now is and what the list holds. Drawn anew
            once the first count is known, before it takes the focus: Orca keeps the first name it learns of an
            element. After that it stays, so the focus it holds survives every refresh; only its name changes. */}
        <div
          key={counted.current ? 'counted' : 'counting'}
          role="region"
          aria-label={`Nuvra OS, ${count}`}
          aria-describedby={error ? 'board-error-message' : undefined}
          tabIndex={-1}
        >
          <h1 class="brand compact">Nuvra OS</h1>
          <div id="board-count" class="task-count">
            {count}
          </div>
        </div>
        <div class="toolbar-actions">
          {/* Named by its visible word; the title describes it and aria-pressed tells its state. */}
          <button
            type="button"
            class={pinned ? 'icon-btn active' : 'icon-btn'}
            title={pinTitle}
            aria-pressed={pinned}
            onClick={togglePinned}
          >
            Pin
          </button>
          <button type="button" class="icon-btn" title="Refresh tasks" aria-label="Refresh tasks" onClick={onRefresh}>
            ↻
          </button>
          <button type="button" class="icon-btn" title="Settings" aria-label="Settings" onClick={onOpenSettings}>
            ⚙
          </button>
        </div>
      </header>
      {/* Told with the count, which says that the list is now empty. */}
      <StatusRegion
        id="board-alert"
        role="alert"
        banner={error ? { kind: 'error', text: error } : null}
        labelledBy="board-error-message"
        describedBy="board-count"
      >
        {/* A long text is cut to a few lines, so the way out below it stays in view; the whole text is the title. */}
        <span id="board-error-message" class="banner-message" title={error ?? undefined}>
          {error}
        </span>
        <button type="button" class="link-btn" onClick={onOpenSettings}>
          Check settings
        </button>
      </StatusRegion>
      <TaskList tasks={tasks} now={now} format={format}>
        {!loading && !error && (
          <div class="empty-state">
            <p>No active tasks</p>
            <small>Tasks extracted from WhatsApp will appear here.</small>
          </div>
        )}
      </TaskList>
      {loading && tasks.length === 0 && <CardWarmUp now={now} format={format} />}
      {lastUpdated && <footer class="footer">{`Updated ${format.timeOfDay(lastUpdated)}`}</footer>}
    </div>
  );
}
