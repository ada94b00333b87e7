import { Component } from 'preact';
import type { Clock } from '../appDeps';
import { dueInstant } from '../service/dueInstant';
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

function listsTheSame(a: readonly Task[], b: readonly Task[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) {
    if (!showsTheSame(a[index], b[index])) return false;
  }
  return true;
}

/**
 * The board's cards. A long list is drawn in steps, the first screenful at once and the rest at the
 * following turns, so that no single drawing holds the window for long; every card ends up in the
 * document, for find-in-page, screen readers and the keyboard. Every refresh brings a new list: when it
 * shows the same tasks and no due label has reached its next mark or day, the cards are not visited.
 */
export class TaskList extends Component<TaskListProps, TaskListState> {
  state = { drawn: FIRST_CARDS };
  private drawnAt = -Infinity;
  /** The first instant at which some card's due label would read differently. */
  private stillTrueUntil = Infinity;
  private nextStep: number | null = null;
  /** Due instants already read, by task: each step of a long list visits every card drawn so far. */
  private readonly dueOf = new WeakMap<Task, number | null>();

  /** A shorter list gives up its extra cards, so that a long list that comes later starts again in steps. */
  static getDerivedStateFromProps({ tasks }: TaskListProps, { drawn }: TaskListState): TaskListState {
    return { drawn: Math.max(FIRST_CARDS, Math.min(drawn, tasks.length)) };
  }

  shouldComponentUpdate(next: TaskListProps, nextState: TaskListState): boolean {
    if (nextState.drawn !== this.state.drawn) return true;
    // A clock set back counts as a change of time too.
    if (next.now < this.drawnAt || next.now >= this.stillTrueUntil) return true;
    return next.format !== this.props.format || !listsTheSame(this.props.tasks, next.tasks);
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

  private due(task: Task): number | null {
    let due = this.dueOf.get(task);
    if (due === undefined) {
      due = dueInstant(task.due_date);
      this.dueOf.set(task, due);
    }
    return due;
  }

  render({ tasks, now, format }: TaskListProps, { drawn }: TaskListState) {
    // A due label reads "Today" by the local day, which changes at midnight.
    const midnight = nextLocalMidnight(now);
    let stillTrueUntil = Infinity;
    const cards = tasks.slice(0, drawn).map((task) => {
      const due = this.due(task);
      if (due !== null) stillTrueUntil = Math.min(stillTrueUntil, midnight, nextDueMarkChange(due, now));
      return <TaskCard key={cardKey(task)} task={task} due={due} now={now} format={format} />;
    });
    this.drawnAt = now;
    this.stillTrueUntil = stillTrueUntil;
    return cards;
  }
}
