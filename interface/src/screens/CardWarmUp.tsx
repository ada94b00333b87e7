import { readDue } from '../service/dueInstant';
import type { Task } from '../service/task';
import { TaskCard } from './TaskCard';
import type { TimeFormat } from './timeFormat';

/** Uses every part of a card, so that each of its fonts and each path of its drawing code is readied. */
const SAMPLE_TASK: Task = {
  id: 'sample',
  title: 'Sample task',
  description: 'Drawn out of sight',
  priority: 'high',
  status: 'in_progress',
  due_date: '2000-01-01T00:00:00Z',
  chat_title: 'Sample chat',
};
const SAMPLE_DUE = readDue(SAMPLE_TASK.due_date);

/**
 * A card drawn out of sight while the board waits for a list. The first card drawn in a web process loads
 * the cards' fonts and runs their drawing code cold, which held the first cards of a list back by some
 * 20 ms; done here, that happens while the request is on its way. Hidden from sight, pointer, keyboard
 * and assistive technology, and outside the task list.
 */
export function CardWarmUp({ now, format }: { now: number; format: TimeFormat }) {
  return (
    <div class="card-warm-up" aria-hidden="true" inert>
      <TaskCard task={SAMPLE_TASK} due={SAMPLE_DUE} now={now} format={format} position={1} setSize={1} />
    </div>
  );
}
