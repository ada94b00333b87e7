import { Component } from 'preact';
import type { Due } from '../service/dueInstant';
import type { Task } from '../service/task';
import { optionalText, taskStatus, taskTitle } from '../service/taskText';
import { isDueSoonAt, isOverdueAt } from '../tasks/dueSoon';
import { isSameLocalDay, type TimeFormat } from './timeFormat';

const CARD_CLASS_BY_PRIORITY = new Map([
  ['urgent', 'priority-urgent'],
  ['high', 'priority-high'],
  ['medium', 'priority-medium'],
  ['low', 'priority-low'],
]);

/** The dot's colour as words for assistive technology; any other priority looks, and reads, as medium. */
const PRIORITY_LABEL = new Map([
  ['urgent', 'Urgent priority'],
  ['high', 'High priority'],
  ['low', 'Low priority'],
]);
const MEDIUM_PRIORITY_LABEL = 'Medium priority';

/** Cards drawn so far: each card's parts get ids of their own, for the card's name and description. */
let cardsMade = 0;

/** `base`, followed by `extra` when there is one. */
function withClass(base: string, extra: string | undefined): string {
  return extra ? `${base} ${extra}` : base;
}

export interface TaskCardProps {
  task: Task;
  /** The task's due instant, read by the list from its `due_date`; null when it gives none. */
  due: Due | null;
  /** The current time, read when the board is drawn. */
  now: number;
  format: TimeFormat;
  /** The card's place in the list, from 1, and the list's length: a screen reader tells both. */
  position: number;
  setSize: number;
}

/**
 * Whether two tasks agree in every member a card shows: a refresh that changes none of them leaves the
 * card as it is. Written out member by member (not a loop over names), so that each read is a plain
 * property read: an unchanged board of thousands runs this once a card.
 */
export function showsTheSame(a: Task, b: Task): boolean {
  return (
    a === b ||
    (Object.is(a.title, b.title) &&
      Object.is(a.description, b.description) &&
      Object.is(a.chat_title, b.chat_title) &&
      Object.is(a.status, b.status) &&
      Object.is(a.suggested_eta, b.suggested_eta) &&
      Object.is(a.priority, b.priority) &&
      Object.is(a.due_date, b.due_date))
  );
}

/** What of a due label changes with the time: its mark, and whether it reads "Today". */
function dueLook(due: number, now: number): string {
  const mark = isOverdueAt(due, now) ? 'overdue' : isDueSoonAt(due, now) ? 'soon' : 'due';
  return `${mark} ${isSameLocalDay(new Date(due), new Date(now))}`;
}

/**
 * A card is drawn again only when what it shows would change: every refresh brings new task objects, and
 * a board of thousands must not redraw them all when the list stays the same.
 */
export class TaskCard extends Component<TaskCardProps> {
  private readonly id = `task-card-${++cardsMade}`;

  shouldComponentUpdate(next: TaskCardProps): boolean {
    const { task, due, now, format, position, setSize } = this.props;
    if (format !== next.format || position !== next.position || setSize !== next.setSize) return true;
    if (!showsTheSame(task, next.task)) return true;
    // The same due date in both: only the time differs.
    return due !== null && dueLook(due.at, now) !== dueLook(due.at, next.now);
  }

  render(props: TaskCardProps) {
    return drawCard(props, this.id);
  }
}

/** The ids of a card's texts after its title, in reading order, for its description. */
function describedBy(id: string, description: string, chatTitle: string, timing: boolean): string {
  let ids = description ? `${id}-text ` : '';
  if (chatTitle) ids += `${id}-chat `;
  ids += `${id}-status `;
  if (timing) ids += `${id}-timing `;
  return `${ids}${id}-priority ${id}-place`;
}

function drawCard({ task, due, now, format, position, setSize }: TaskCardProps, id: string) {
  // Absent, null or of another type: the task counts as "medium".
  const priority = typeof task.priority === 'string' ? task.priority : 'medium';
  const title = taskTitle(task.title);
  const description = optionalText(task.description);
  const chatTitle = optionalText(task.chat_title);
  // The words of a status are joined by "_": "waiting_on_reply" reads "waiting on reply".
  const status = taskStatus(task.status).replace(/_/g, ' ');
  const eta = optionalText(task.suggested_eta);
  const timing = due !== null || eta !== '';

  return (
    <article
      class={withClass('task-card', CARD_CLASS_BY_PRIORITY.get(priority))}
      aria-posinset={position}
      aria-setsize={setSize}
      // Named by its title alone and described by its other texts, each apart, then by its place in the whole
      // list: a name taken from the content would run the texts together, and a screen reader that does not
      // read aria-posinset would count only the cards drawn.
      aria-labelledby={`${id}-title`}
      aria-describedby={describedBy(id, description, chatTitle, timing)}
      // Each card is a stop of Tab and the arrow keys; the list moves the focus on and draws the next card.
      tabIndex={0}
    >
      <div class="task-card-header">
        <span
          id={`${id}-priority`}
          class={withClass('priority-dot', priority)}
          role="img"
          aria-label={PRIORITY_LABEL.get(priority) ?? MEDIUM_PRIORITY_LABEL}
        />
        <h3 id={`${id}-title`} class="task-title" dir="auto">
          {title}
        </h3>
      </div>
      {description && (
        <p id={`${id}-text`} class="task-description" dir="auto">
          {description}
        </p>
      )}
      <div class="task-meta">
        {chatTitle && (
          <span id={`${id}-chat`} class="chat-badge" dir="auto" title={chatTitle}>
            {chatTitle}
          </span>
        )}
        <span id={`${id}-status`} class="status-badge" dir="auto">
          {status}
        </span>
      </div>
      {timing && (
        <div id={`${id}-timing`} class="task-timing">
          {due !== null ? (
            dueLabel(due, now, format)
          ) : (
            <span class="eta">
              ETA: <bdi>{eta}</bdi>
            </span>
          )}
        </div>
      )}
      <span id={`${id}-place`} hidden>{`${position} of ${setSize}`}</span>
    </article>
  );
}

/** A plain call, not a component of its own: one less component per card on a board of thousands. */
function dueLabel({ at, wholeDay }: Due, now: number, format: TimeFormat) {
  // Overdue is tested first; a task due exactly now is due soon.
  const [variant, label] = isOverdueAt(at, now)
    ? ['overdue', 'Overdue']
    : isDueSoonAt(at, now)
      ? ['soon', 'Due soon']
      : [undefined, 'Due'];
  return <span class={withClass('due', variant)}>{`${label}: ${format.dueText(at, now, wholeDay)}`}</span>;
}
