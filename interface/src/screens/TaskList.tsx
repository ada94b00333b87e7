import { Component } from 'preact';
import type { Clock } from '../appDeps';
import { readDue } from '../service/dueInstant';
import type { Task } from '../service/task';
import { nextDueMarkChange } from '../tasks/dueSoon';
import { markStep, STEP } from '../timing';
import { showsTheSame, TaskCard } from './TaskCard';
import { nextLocalMidnight, type TimeFormat } from './timeFormat';

/** Cards drawn with the list: more than the window shows. */
export const FIRST_CARDS = 40;
/** Cards added at each later turn of the event loop: the window stays responsive while a long list fills in. */
export const MORE_CARDS = 100;

interface TaskListProps {
  tasks: readonly Task[];
  /** The current time, read when the board is drawn. */
  now: number;
  format: TimeFormat;
  clock: Pick<Clock, 'setTimeout' | 'clearTimeout'>;
}

interface TaskListState {
  /** How many of the tasks, from the first, have cards. */
  drawn: number;
}

/** Cards are identified by task id; the type goes into the key so that 7 and "7" stay two cards. */
function cardKey(task: Task): string {
  return `${typeof task.id}:${task.id}`;
}

interface CardGroupProps {
  tasks: readonly Task[];
  /** The group's cards are those of `tasks[start]` up to, not including, `tasks[end]`. */
  start: number;
  end: number;
  now: number;
  format: TimeFormat;
}

/**
 * A run of consecutive cards, skipped as a whole when nothing it shows would change. Each step of a long
 * list adds a group and leaves the groups before it untouched, so drawing every card stays linear in
 * their number; every refresh brings a new list, and a group compares only its own tasks.
 */
class CardGroup extends Component<CardGroupProps> {
  private drawnAt = -Infinity;
  /** The first instant at which some card's due label would read differently. */
  private stillTrueUntil = Infinity;

  shouldComponentUpdate(next: CardGroupProps): boolean {
    // A clock set back counts as a change of time too.
    if (next.now < this.drawnAt || next.now >= this.stillTrueUntil) return true;
    const { tasks, start, end, format } = this.props;
    if (next.format !== format || next.end - next.start !== end - start) return true;
    if (next.tasks === tasks && next.start === start) return false;
    for (let offset = 0; offset < end - start; offset++) {
      if (!showsTheSame(tasks[start + offset], next.tasks[next.start + offset])) return true;
    }
    return false;
  }

  render({ tasks, start, end, now, format }: CardGroupProps) {
    // A due label reads "Today" by the local day, which changes at midnight.
    const midnight = nextLocalMidnight(now);
    let stillTrueUntil = Infinity;
    const cards = [];
    for (let index = start; index < end; index++) {
      const task = tasks[index];
      const due = readDue(task.due_date);
      if (due !== null) stillTrueUntil = Math.min(stillTrueUntil, midnight, nextDueMarkChange(due.at, now));
      cards.push(<TaskCard key={cardKey(task)} task={task} due={due} now={now} format={format} />);
    }
    this.drawnAt = now;
    this.stillTrueUntil = stillTrueUntil;
    return cards;
  }
}

/**
 * The board's cards. A long list is drawn in steps, the first screenful at once and the rest at the
 * following turns, so that no single drawing holds the window for long; every card ends up in the
 * document, for find-in-page, screen readers and the keyboard. The cards are drawn in groups of one step
 * each, without an element of their own: the list stays a flat column of cards.
 */
export class TaskList extends Component<TaskListProps, TaskListState> {
  state = { drawn: FIRST_CARDS };
  private nextStep: number | null = null;

  /** A shorter list gives up its extra cards, so that a long list that comes later starts again in steps. */
  static getDerivedStateFromProps({ tasks }: TaskListProps, { drawn }: TaskListState): TaskListState {
    return { drawn: Math.max(FIRST_CARDS, Math.min(drawn, tasks.length)) };
  }

  componentDidMount(): void {
    this.drawMoreLater();
  }

  componentDidUpdate(): void {
    this.drawMoreLater();
  }

  componentWillUnmount(): void {
    if (this.nextStep !== null) this.props.clock.clearTimeout(this.nextStep);
  }

  private drawMoreLater(): void {
    if (this.nextStep !== null || this.state.drawn >= this.props.tasks.length) return;
    this.nextStep = this.props.clock.setTimeout(() => {
      this.nextStep = null;
      markStep(STEP.moreCardsRender);
      this.setState(
        ({ drawn }) => ({ drawn: drawn + MORE_CARDS }),
        () => markStep(STEP.moreCardsDrawn),
      );
    }, 0);
  }

  render({ tasks, now, format }: TaskListProps, { drawn }: TaskListState) {
    const shown = Math.min(drawn, tasks.length);
    const groups = [];
    for (let start = 0; start < shown; ) {
      const end = Math.min(shown, start === 0 ? FIRST_CARDS : start + MORE_CARDS);
      groups.push(<CardGroup key={start} tasks={tasks} start={start} end={end} now={now} format={format} />);
      start = end;
    }
    return groups;
  }
}
