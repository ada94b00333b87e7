import { readDue } from '../service/dueInstant';
import type { Task } from '../service/task';
import { DUE_SOON_WINDOW_MS } from '../tasks/dueSoon';
import { mount } from '../testing/render';
import { TaskCard } from './TaskCard';
import { createTimeFormat } from './timeFormat';

const format = createTimeFormat('en-GB');
const now = new Date(2025, 5, 10, 14, 0).getTime();

/** A local date-time text without zone, which reads as local time. */
function localIso(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(
    d.getMinutes(),
  )}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

/** An element's HTML without the ids that tie a card's texts to its name and description. */
function html(element: Element): string {
  return element.outerHTML.replace(/ id="[^"]*"/g, '');
}

/** The texts that the ids in an element's attribute point to, in order (an image's by its label). */
function referenced(element: Element, attribute: string): string[] {
  const ids = element.getAttribute(attribute)?.split(' ') ?? [];
  return ids.map((id) => {
    const target = document.getElementById(id);
    return target?.getAttribute('aria-label') ?? target?.textContent ?? `missing ${id}`;
  });
}

async function card(
  task: Partial<Task> | Record<string, unknown>,
  place: { position: number; setSize: number } = { position: 1, setSize: 1 },
): Promise<HTMLElement> {
  const shown = { id: 1, title: 'Call Ana', status: 'open', ...task } as Task;
  const container = await mount(
    <TaskCard task={shown} due={readDue(shown.due_date)} now={now} format={format} {...place} />,
  );
  return container.querySelector('article')!;
}

describe('TaskCard', () => {
  it('draws every part in order', async () => {
    const article = await card({
      priority: 'high',
      description: 'Ask about the invoice',
      chat_title: 'Family',
      status: 'waiting_on_reply',
      due_date: localIso(now + 2 * DUE_SOON_WINDOW_MS),
    });
    expect(article.className).toBe('task-card priority-high');
    expect([...article.children].map((child) => `${child.tagName} ${child.className}`)).toEqual([
      'DIV task-card-header',
      'P task-description',
      'DIV task-meta',
      'DIV task-timing',
      // Its place, for assistive technology alone.
      'SPAN ',
    ]);
    const header = article.querySelector('.task-card-header')!;
    expect(html(header.children[0])).toBe('<span class="priority-dot high" role="img" aria-label="High priority"></span>');
    expect(html(header.children[1])).toBe('<h3 class="task-title" dir="auto">Call Ana</h3>');
    expect(html(article.querySelector('.task-description')!)).toBe(
      '<p class="task-description" dir="auto">Ask about the invoice</p>',
    );
    expect(html(article.querySelector('.task-meta')!)).toBe(
      '<div class="task-meta"><span class="chat-badge" dir="auto" title="Family">Family</span><span class="status-badge" dir="auto">waiting on reply</span></div>',
    );
    expect(article.querySelector('.task-timing')!.innerHTML).toBe('<span class="due">Due: Today 16:00</span>');
    expect(html(article.lastElementChild!)).toBe('<span hidden="">1 of 1</span>');
  });

  it.each([
    [
      'every text',
      { description: 'Ask about the invoice', chat_title: 'Family', due_date: localIso(now - 60_000) },
      ['Ask about the invoice', 'Family', 'open', 'Overdue: Today 13:59', 'Medium priority', '3 of 30'],
    ],
    ['only a title and a status', {}, ['open', 'Medium priority', '3 of 30']],
    ['an ETA', { priority: 'low', suggested_eta: 'Friday' }, ['open', 'ETA: Friday', 'Low priority', '3 of 30']],
  ])(
    'with %s is named by its title and described by its other texts apart, then its place in the list',
    async (_name, task, description) => {
      const article = await card(task, { position: 3, setSize: 30 });
      expect(referenced(article, 'aria-labelledby')).toEqual(['Call Ana']);
      expect(referenced(article, 'aria-describedby')).toEqual(description);
      expect([article.getAttribute('aria-posinset'), article.getAttribute('aria-setsize')]).toEqual(['3', '30']);
    },
  );

  it('gives the texts of each card ids of their own', async () => {
    const first = await card({});
    const second = await card({});
    expect(first.getAttribute('aria-labelledby')).not.toBe(second.getAttribute('aria-labelledby'));
    expect(document.querySelectorAll(`[id="${second.getAttribute('aria-labelledby')}"]`)).toHaveLength(1);
  });

  it.each([
    ['urgent', 'task-card priority-urgent', 'priority-dot urgent'],
    ['high', 'task-card priority-high', 'priority-dot high'],
    ['medium', 'task-card priority-medium', 'priority-dot medium'],
    ['low', 'task-card priority-low', 'priority-dot low'],
    [null, 'task-card priority-medium', 'priority-dot medium'],
    [undefined, 'task-card priority-medium', 'priority-dot medium'],
    ['critical', 'task-card', 'priority-dot critical'],
    ['constructor', 'task-card', 'priority-dot constructor'],
  ])('priority %s gives the card "%s" and the dot "%s"', async (priority, cardClass, dotClass) => {
    const article = await card({ priority });
    expect(article.className).toBe(cardClass);
    expect(article.querySelector('.priority-dot')!.className).toBe(dotClass);
  });

  it.each([
    ['urgent', 'Urgent priority'],
    ['high', 'High priority'],
    ['medium', 'Medium priority'],
    ['low', 'Low priority'],
    [null, 'Medium priority'],
    ['critical', 'Medium priority'],
  ])('the priority dot of %s reads "%s" to assistive technology', async (priority, label) => {
    const dot = (await card({ priority })).querySelector('.priority-dot')!;
    expect([dot.getAttribute('role'), dot.getAttribute('aria-label')]).toEqual(['img', label]);
  });

  it.each([
    ['empty', ''],
    ['blank', ' \n '],
  ])('an %s title or status still draws the title and the status badge', async (_name, text) => {
    const article = await card({ title: text, status: text });
    expect(article.querySelector('.task-title')!.textContent).toBe('Untitled task');
    expect(html(article.querySelector('.task-meta')!)).toBe(
      '<div class="task-meta"><span class="status-badge" dir="auto">unknown</span></div>',
    );
  });

  it('leaves out an empty description, chat and ETA', async () => {
    const article = await card({ description: '', chat_title: null, suggested_eta: '' });
    expect(article.querySelector('.task-description')).toBeNull();
    expect(article.querySelector('.chat-badge')).toBeNull();
    expect(article.querySelector('.task-timing')).toBeNull();
  });

  it.each([
    ['30 minutes ahead', 30 * 60_000, 'due soon', 'Due soon: Today 14:30'],
    ['exactly one hour ahead', DUE_SOON_WINDOW_MS, 'due soon', 'Due soon: Today 15:00'],
    ['one millisecond past the hour', DUE_SOON_WINDOW_MS + 1, 'due', 'Due: Today 15:00'],
    ['exactly now', 0, 'due soon', 'Due soon: Today 14:00'],
    ['a millisecond past due', -1, 'due overdue', 'Overdue: Today 13:59'],
    ['a minute ago', -60_000, 'due overdue', 'Overdue: Today 13:59'],
    ['tomorrow', 24 * DUE_SOON_WINDOW_MS, 'due', 'Due: 11 Jun, 14:00'],
  ])('a task due %s', async (_, offset, className, text) => {
    const article = await card({ due_date: localIso(now + offset), suggested_eta: 'next week' });
    const due = article.querySelector('.task-timing > span')!;
    expect(due.className).toBe(className);
    expect(due.textContent).toBe(text);
    expect(article.querySelector('.eta')).toBeNull();
  });

  it.each([
    ['the day before', new Date(2026, 11, 17, 9, 0), 'due', 'Due: Dec 18'],
    ['the first minute of the day', new Date(2026, 11, 18, 0, 1), 'due', 'Due: Today'],
    ['the last hour of the day', new Date(2026, 11, 18, 23, 30), 'due soon', 'Due soon: Today'],
    ['the day after', new Date(2026, 11, 19, 0, 0), 'due overdue', 'Overdue: Dec 18'],
  ])('a task due on a day, seen %s, is due by its end and shows no time', async (_, seen, className, text) => {
    const task = { id: 1, title: 'Call Ana', status: 'open', due_date: '2026-12-18' };
    const container = await mount(
      <TaskCard task={task} due={readDue(task.due_date)} now={seen.getTime()} format={createTimeFormat("en-US")} position={1} setSize={1} />,
    );
    const due = container.querySelector('.task-timing > span')!;
    expect([due.className, due.textContent]).toEqual([className, text]);
  });

  it('shows the ETA unparsed when the due date gives no instant', async () => {
    for (const due_date of [undefined, null, '', 'next Friday', '2025-13-01']) {
      const article = await card({ due_date, suggested_eta: 'in 2 days, maybe' });
      expect(article.querySelector('.task-timing')!.innerHTML).toBe('<span class="eta">ETA: <bdi>in 2 days, maybe</bdi></span>');
    }
  });

  it('draws a sensible card from a malformed task', async () => {
    const article = await card({
      title: undefined,
      status: 42,
      priority: 3,
      description: { text: 'x' },
      chat_title: ['a'],
      suggested_eta: false,
    });
    expect(article.className).toBe('task-card priority-medium');
    expect(article.querySelector('.task-title')!.textContent).toBe('Untitled task');
    // The same reading as the notifications': a member that is not a text counts as none.
    expect(article.querySelector('.status-badge')!.textContent).toBe('unknown');
    expect(article.querySelector('.task-description')).toBeNull();
    expect(article.querySelector('.chat-badge')).toBeNull();
    expect(article.textContent).not.toMatch(/undefined|null|object|false/);
  });
});
