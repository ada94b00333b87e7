import { Component, createRef, type ComponentChildren } from 'preact';
import { readDue } from '../service/dueInstant';
import type { Task } from '../service/task';
import { TaskCard } from './TaskCard';
import { cardAt, cardRuns, cardsInView, cardTops, ESTIMATED_CARD_HEIGHT, listHeight, CARD_GAP } from './cardWindow';
import type { TimeFormat } from './timeFormat';

/** The view's height before the engine has laid the list out (and in tests, which lay out nothing). */
const UNLAID_VIEW_HEIGHT = 800;

interface TaskListProps {
  tasks: readonly Task[];
  /** The current time, read when the board is drawn. */
  now: number;
  format: TimeFormat;
  /** Shown in place of cards when the list is empty. */
  children?: ComponentChildren;
}

interface TaskListState {
  scrollTop: number;
  viewHeight: number;
  /** The card that holds, or is about to get, the focus. */
  focused: { index: number; key: string } | null;
  /** Raised whenever a measured height changes the cards' places. */
  measured: number;
}

/** Cards are identified by task id; the type goes into the key so that 7 and "7" stay two cards. */
function cardKey(task: Task): string {
  return `${typeof task.id}:${task.id}`;
}

/** The index that an element of a card carries, or null. */
function cardIndex(target: EventTarget | null): number | null {
  const card = target instanceof Element ? target.closest('article.task-card') : null;
  const position = card?.getAttribute('aria-posinset');
  return position ? Number(position) - 1 : null;
}

/**
 * The board's cards, drawn windowed: only the cards in and near the view are in the document, with
 * spacers for the rest, so a list of any length costs the time and memory of a screenful. Each card tells
 * its place in the list (aria-posinset, aria-setsize); Tab and the arrow keys move through every card in
 * order, drawing and scrolling to the next one; Home and End go to the list's true ends.
 */
export class TaskList extends Component<TaskListProps, TaskListState> {
  state: TaskListState = { scrollTop: 0, viewHeight: 0, focused: null, measured: 0 };
  private readonly list = createRef<HTMLDivElement>();
  /**
   * Measured card heights by task id (a map keeps 7 and "7" apart), so a refreshed list keeps them; only the
   * tasks listed are kept, so tasks long gone neither pile up nor skew the mean. Their sum gives the mean, the
   * height assumed for a card not yet measured. Every card is measured again whenever it is drawn, so after a
   * resize the heights kept for the cards out of view serve as estimates until they are.
   */
  private heights = new Map<string | number, number>();
  private heightsSum = 0;
  /**
   * The heights of the cards of `heightsOf`, by index (NaN: not measured), so a scroll step works out places
   * without keys.
   */
  private heightsOf: readonly Task[] | null = null;
  private cardHeights = new Float64Array(0);
  private places: Float64Array | null = null;
  private resizes: ResizeObserver | null = null;
  /** A card to give the focus once it is drawn. */
  private focusAfterDraw: number | null = null;
  /** Where the list is to be scrolled once the spacers for newly measured heights are drawn. */
  private scrollAfterDraw: number | null = null;
  /** A card the keyboard moved to, kept in view while the heights around it are measured. */
  private reveal: number | null = null;
  // Whether the list has held tasks since it was drawn: only then is it named (see render).
  private named = false;

  componentDidMount(): void {
    const list = this.list.current!;
    if (typeof ResizeObserver === 'function') {
      this.resizes = new ResizeObserver(() => this.viewChanged());
      this.resizes.observe(list);
    }
    this.viewChanged();
    this.measure();
  }

  /** The card's index and key when a card of this list holds the focus, just before a redraw. */
  getSnapshotBeforeUpdate(previous: TaskListProps): { index: number; key: string } | null {
    const list = this.list.current;
    const active = list?.ownerDocument.activeElement;
    if (!list || !active || active === list || !list.contains(active)) return null;
    // The document still holds the cards of the previous list.
    const index = cardIndex(active);
    const task = index === null ? undefined : previous.tasks[index];
    return task ? { index: index!, key: cardKey(task) } : null;
  }

  componentDidUpdate(previous: TaskListProps, _state: TaskListState, hadFocus: { index: number; key: string } | null): void {
    if (hadFocus && previous.tasks !== this.props.tasks) this.keepFocus(hadFocus);
    const list = this.list.current;
    if (list && this.scrollAfterDraw !== null) {
      list.scrollTop = this.scrollAfterDraw;
      this.scrollAfterDraw = null;
    }
    if (!this.measure()) this.reveal = null;
    if (this.focusAfterDraw !== null) {
      const card = this.cardElement(this.focusAfterDraw);
      this.focusAfterDraw = null;
      card?.focus({ preventScroll: true });
    }
  }

  /**
   * After a refresh, gives the focus back to where it was: the card that had it, wherever its task now stands
   * (a moved card loses the focus when the engine moves its element), else the card now at its place, else the
   * list itself. A screen reader user thus keeps their place.
   */
  private keepFocus(had: { index: number; key: string }): void {
    const { tasks } = this.props;
    const list = this.list.current;
    if (!list) return;
    if (tasks.length === 0) {
      list.focus({ preventScroll: true });
      return;
    }
    const atPlace = tasks[had.index];
    let index = atPlace && cardKey(atPlace) === had.key ? had.index : tasks.findIndex((task) => cardKey(task) === had.key);
    if (index === -1) index = Math.min(had.index, tasks.length - 1);
    const card = this.cardElement(index);
    if (card && card.contains(list.ownerDocument.activeElement)) return;
    this.focusCard(index);
  }

  componentWillUnmount(): void {
    this.resizes?.disconnect();
  }

  private tops(): Float64Array {
    const { tasks } = this.props;
    if (this.heightsOf !== tasks) {
      // A refresh that left every task in its place keeps the heights by index as they are.
      if (this.heightsOf === null || !sameIdsInPlace(this.heightsOf, tasks)) {
        this.cardHeights = this.heightsByIndex(tasks);
        this.places = null;
      }
      this.heightsOf = tasks;
    }
    if (this.places === null) {
      const { size } = this.heights;
      this.places = cardTops(this.cardHeights, size > 0 ? this.heightsSum / size : ESTIMATED_CARD_HEIGHT);
    }
    return this.places;
  }

  /** The heights of `tasks` by index; the heights of tasks no longer listed are dropped. */
  private heightsByIndex(tasks: readonly Task[]): Float64Array<ArrayBuffer> {
    const byIndex = new Float64Array(tasks.length).fill(NaN);
    const heights = this.heights;
    if (heights.size === 0) return byIndex;
    const kept = new Map<string | number, number>();
    let sum = 0;
    for (let index = 0; index < tasks.length; index++) {
      const { id } = tasks[index];
      const height = heights.get(id);
      if (height === undefined) continue;
      byIndex[index] = height;
      if (!kept.has(id)) sum += height;
      kept.set(id, height);
    }
    this.heights = kept;
    this.heightsSum = sum;
    return byIndex;
  }

  private recordHeight(id: string | number, height: number): void {
    this.heightsSum += height - (this.heights.get(id) ?? 0);
    this.heights.set(id, height);
  }

  private viewChanged(): void {
    const list = this.list.current;
    if (!list) return;
    this.setState({ viewHeight: list.clientHeight, scrollTop: list.scrollTop });
  }

  private cardElement(index: number): HTMLElement | null {
    return this.list.current?.querySelector<HTMLElement>(`:scope > [aria-posinset="${index + 1}"]`) ?? null;
  }

  /**
   * Records the heights of the cards drawn. When they differ from what was assumed, the cards' places are
   * worked out anew, keeping the card at the top of the view where it is on the screen.
   */
  private measure(): boolean {
    const list = this.list.current;
    if (!list) return false;
    const { tasks } = this.props;
    const before = this.tops();
    let changed = false;
    for (const card of list.querySelectorAll<HTMLElement>(':scope > article.task-card')) {
      const index = cardIndex(card);
      const height = card.offsetHeight;
      // Zero: not laid out (hidden, or a test without layout); the estimate stands.
      if (index === null || height === 0 || index >= tasks.length || this.cardHeights[index] === height) continue;
      this.recordHeight(tasks[index].id, height);
      this.cardHeights[index] = height;
      changed = true;
    }
    if (!changed) return false;
    const anchor = cardAt(before, list.scrollTop);
    const offsetInAnchor = list.scrollTop - before[anchor];
    this.places = null;
    const after = this.tops();
    const viewHeight = list.clientHeight || UNLAID_VIEW_HEIGHT;
    let scrollTop = list.scrollTop;
    if (this.reveal !== null && this.reveal < tasks.length) {
      scrollTop = scrollToShow(after, this.reveal, scrollTop, viewHeight);
    } else if (scrollTop > 0 && anchor < tasks.length) {
      scrollTop = after[anchor] + offsetInAnchor;
    }
    // Applied once the spacers have their new heights: before that the engine could cut the offset short.
    this.scrollAfterDraw = scrollTop;
    this.setState({ measured: this.state.measured + 1, scrollTop });
    return true;
  }

  private onScroll = (): void => {
    const list = this.list.current;
    if (list && list.scrollTop !== this.state.scrollTop) this.setState({ scrollTop: list.scrollTop });
  };

  private onFocusIn = (event: FocusEvent): void => {
    const index = cardIndex(event.target);
    const task = index === null ? undefined : this.props.tasks[index];
    if (index === null || !task) return;
    // Compared by task: after a refresh another task can stand at the index that the focus had before.
    const key = cardKey(task);
    const { focused } = this.state;
    if (focused?.key !== key || focused.index !== index) this.setState({ focused: { index, key } });
  };

  /** Draws card `index`, scrolls it into view and gives it the focus. */
  private focusCard(index: number): void {
    const list = this.list.current!;
    list.scrollTop = scrollToShow(this.tops(), index, list.scrollTop, list.clientHeight || UNLAID_VIEW_HEIGHT);
    this.reveal = index;
    const drawn = this.cardElement(index);
    const key = cardKey(this.props.tasks[index]);
    if (drawn && this.state.focused?.key === key) {
      drawn.focus({ preventScroll: true });
      return;
    }
    this.focusAfterDraw = index;
    this.setState({ focused: { index, key }, scrollTop: list.scrollTop });
  }

  private onKeyDown = (event: KeyboardEvent): void => {
    const count = this.props.tasks.length;
    if (count === 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const list = this.list.current!;
    const current = cardIndex(event.target);
    let next: number | null = null;
    if (current === null) {
      // From the list itself, Tab goes on to the first card in view; other keys scroll it as usual.
      if (event.target === list && event.key === 'Tab' && !event.shiftKey) {
        next = Math.min(count - 1, cardAt(this.tops(), list.scrollTop));
      }
    } else if (event.key === 'ArrowDown' || (event.key === 'Tab' && !event.shiftKey)) {
      // Past the last card, Tab leaves the list as usual.
      if (current + 1 < count) next = current + 1;
      else if (event.key === 'ArrowDown') next = current;
    } else if (event.key === 'ArrowUp' || (event.key === 'Tab' && event.shiftKey)) {
      if (current > 0) next = current - 1;
      else if (event.key === 'ArrowUp') next = current;
    } else if (event.key === 'Home') {
      next = 0;
    } else if (event.key === 'End') {
      next = count - 1;
    }
    if (next === null) return;
    event.preventDefault();
    this.focusCard(next);
  };

  /** The focused card's index in this list, following its task when the list has changed. */
  private focusedIndex(): number | null {
    const { focused } = this.state;
    const { tasks } = this.props;
    if (focused === null) return null;
    const atIndex = tasks[focused.index];
    if (atIndex && cardKey(atIndex) === focused.key) return focused.index;
    const found = tasks.findIndex((task) => cardKey(task) === focused.key);
    return found === -1 ? null : found;
  }

  render({ tasks, now, format, children }: TaskListProps, { scrollTop, viewHeight }: TaskListState) {
    const count = tasks.length;
    const tops = this.tops();
    const runs = cardRuns(cardsInView(tops, scrollTop, viewHeight || UNLAID_VIEW_HEIGHT), this.focusedIndex());
    const drawn = [];
    let drawnTo = 0;
    runs.forEach(([start, end], run) => {
      // A spacer holds the place of the cards before the run; with the gaps around it, it ends where they end.
      // Keyed by its place among the runs, so scrolling resizes it rather than replacing it.
      if (start > drawnTo) drawn.push(spacer(`before-${run}`, tops[start] - tops[drawnTo] - CARD_GAP));
      for (let index = start; index < end; index++) {
        const task = tasks[index];
        drawn.push(
          <TaskCard
            key={cardKey(task)}
            task={task}
            due={readDue(task.due_date)}
            now={now}
            format={format}
            position={index + 1}
            setSize={count}
          />,
        );
      }
      drawnTo = end;
    });
    if (count > drawnTo) drawn.push(spacer('after', listHeight(tops) - tops[drawnTo]));
    // Orca keeps the first name it learns of an element: a list named while its first answer is awaited would be
    // told as empty for good. Once named it stays so, for the focus that the last card leaving hands to it.
    if (count > 0) this.named = true;

    return (
      <div
        ref={this.list}
        class="task-list"
        // Focusable while it holds cards, so that a long list can be scrolled with the keyboard; when empty, only
        // from the page, for the focus of a card that left it.
        tabIndex={count > 0 ? 0 : -1}
        // A region of articles, each telling its place, named with the number of tasks it holds, rather than a
        // list: a screen reader counts a list's items, and only the cards near the view are drawn.
        role={this.named ? 'region' : undefined}
        aria-label={this.named ? `Active tasks, ${count}` : undefined}
        onScroll={this.onScroll}
        onKeyDown={this.onKeyDown}
        onFocusIn={this.onFocusIn}
      >
        {count === 0 ? children : drawn}
      </div>
    );
  }
}

/** Whether two lists hold the same task ids in the same places. */
function sameIdsInPlace(first: readonly Task[], second: readonly Task[]): boolean {
  if (first.length !== second.length) return false;
  for (let index = 0; index < first.length; index++) if (first[index].id !== second[index].id) return false;
  return true;
}

/** The least scroll from `scrollTop` that shows card `index` whole (its top, when it is taller than the view). */
function scrollToShow(tops: Float64Array, index: number, scrollTop: number, viewHeight: number): number {
  const top = tops[index];
  const bottom = tops[index + 1] - CARD_GAP;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return Math.max(top, bottom - viewHeight);
  return scrollTop;
}

function spacer(key: string, height: number) {
  return <div key={key} class="task-list-spacer" role="none" aria-hidden="true" style={{ height: `${height}px` }} />;
}
