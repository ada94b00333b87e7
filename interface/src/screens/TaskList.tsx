import { Component } from 'preact';
import { dueInstant } from '../service/dueInstant';
import type { Task } from '../service/task';
import { nextDueMarkChange } from '../tasks/dueSoon';
import { showsTheSame, TaskCard } from './TaskCard';
import { nextLocalMidnight, type TimeFormat } from './timeFormat';

interface TaskListProps {
  tasks: readonly Task[];
  /** The current time, read when the board is drawn. */
  now: number;
  format: TimeFormat;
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
 * The board's cards. Every refresh brings a new list; when it shows the same tasks, and no due label has
 * reached its next mark or day since the cards were drawn, the cards are not visited at all.
 */
export class TaskList extends Component<TaskListProps> {
  private drawnAt = -Infinity;
  /** The first instant at which some card's due label would read differently. */
  private stillTrueUntil = Infinity;

  shouldComponentUpdate(next: TaskListProps): boolean {
    // A clock set back counts as a change of time too.
    if (next.now < this.drawnAt || next.now >= this.stillTrueUntil) return true;
    return next.format !== this.props.format || !listsTheSame(this.props.tasks, next.tasks);
  }

  render({ tasks, now, format }: TaskListProps) {
    // A due label reads "Today" by the local day, which changes at midnight.
    const midnight = nextLocalMidnight(now);
    let stillTrueUntil = Infinity;
    const cards = tasks.map((task) => {
      const due = dueInstant(task.due_date);
      if (due !== null) stillTrueUntil = Math.min(stillTrueUntil, midnight, nextDueMarkChange(due, now));
      return <TaskCard key={cardKey(task)} task={task} due={due} now={now} format={format} />;
    });
    this.drawnAt = now;
    this.stillTrueUntil = stillTrueUntil;
    return cards;
  }
}
