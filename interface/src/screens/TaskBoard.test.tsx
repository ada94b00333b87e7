import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Task } from '../service/task';
import { FakeClock } from '../testing/fakeClock';
import { FakeHost } from '../testing/fakeHost';
import { buttonByText, click, flush } from '../testing/render';
import { TaskBoard, type TaskBoardProps } from './TaskBoard';
import { TaskCard } from './TaskCard';
import { FIRST_CARDS, MORE_CARDS } from './TaskList';
import { createTimeFormat } from './timeFormat';

const clock = new FakeClock(new Date(2025, 5, 10, 14, 0).getTime());
const MINUTE = 60_000;
const format = createTimeFormat('en-GB');

function task(id: string | number, extra: Partial<Task> = {}): Task {
  return { id, title: `Task ${id}`, status: 'open', ...extra };
}

function pinnableHost(pinned = false): FakeHost {
  const host = new FakeHost();
  host.on('window.is_always_on_top', async () => pinned);
  host.on('window.set_always_on_top', async (args) => {
    pinned = args?.value === true;
    return null;
  });
  return host;
}

/** Draws the board into one container; later calls redraw it with other inputs, as the controller does. */
function boardDrawer(host: FakeHost = pinnableHost()) {
  const container = document.createElement('div');
  document.body.append(container);
  const onRefresh = vi.fn();
  const onOpenSettings = vi.fn();
  async function draw(props: Partial<TaskBoardProps> = {}) {
    await act(() => {
      render(
        <TaskBoard
          tasks={[]}
          loading={false}
          error={null}
          lastUpdated={null}
          onRefresh={onRefresh}
          onOpenSettings={onOpenSettings}
          host={host}
          clock={clock}
          format={format}
          {...props}
        />,
        container,
      );
    });
    await flush();
    return container;
  }
  return { container, draw, onRefresh, onOpenSettings, host };
}

const text = (container: HTMLElement, selector: string) => container.querySelector(selector)?.textContent ?? null;

describe('TaskBoard', () => {
  it('draws the toolbar with its three named buttons in order', async () => {
    const { draw, onRefresh, onOpenSettings } = boardDrawer();
    const container = await draw();
    const toolbar = container.querySelector('.sticky-tasks > header.toolbar')!;
    expect(toolbar.querySelector(':scope > div:not([class]) > .brand.compact')!.textContent).toBe('Nuvra OS');
    const buttons = [...toolbar.querySelectorAll('.toolbar-actions > button')] as HTMLButtonElement[];
    expect(buttons.map((b) => [b.className, b.title, b.getAttribute('aria-label'), b.textContent, b.type])).toEqual([
      // Pin is named by its visible word, and tells its state by aria-pressed.
      ['icon-btn', 'Always on top', null, 'Pin', 'button'],
      ['icon-btn', 'Refresh tasks', 'Refresh tasks', '\u21BB', 'button'],
      ['icon-btn', 'Settings', 'Settings', '\u2699', 'button'],
    ]);
    await click(buttons[1]);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    await click(buttons[2]);
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it.each([
    [[], true, 'Loading\u2026'],
    [[], false, '0 active tasks'],
    [[task(1)], false, '1 active task'],
    [[task(1)], true, '1 active task'],
    [[task(1), task(2)], false, '2 active tasks'],
  ])('counts %j with loading %s as "%s"', async (tasks, loading, count) => {
    const { draw } = boardDrawer();
    expect(text(await draw({ tasks, loading }), '.task-count')).toBe(count);
  });

  it('shows the empty state only after a successful empty answer', async () => {
    const { draw } = boardDrawer();
    let container = await draw({ loading: true });
    expect(container.querySelector('.empty-state')).toBeNull();
    expect(container.querySelector('.footer')).toBeNull();

    container = await draw({ lastUpdated: new Date(2025, 5, 10, 9, 5) });
    expect(container.querySelector('.task-list > .empty-state')!.innerHTML).toBe(
      '<p>No active tasks</p><small>Tasks extracted from WhatsApp will appear here.</small>',
    );
    expect(text(container, '.sticky-tasks > footer.footer')).toBe('Updated 09:05');
  });

  it('shows an error in a banner that leads to the settings, keeping the last update time', async () => {
    const { draw, onOpenSettings } = boardDrawer();
    const container = await draw({ error: 'Request failed (503)', lastUpdated: new Date(2025, 5, 10, 13, 58) });
    const banner = container.querySelector('.sticky-tasks > .status-banner.error')!;
    expect(banner.className).toBe('status-banner error');
    expect(banner.innerHTML).toBe(
      '<span class="banner-message" title="Request failed (503)">Request failed (503)</span>' +
        '<button type="button" class="link-btn">Check settings</button>',
    );
    expect(banner.nextElementSibling!.className).toBe('task-list');
    expect(container.querySelector('.empty-state')).toBeNull();
    expect(text(container, '.task-count')).toBe('0 active tasks');
    expect(text(container, '.footer')).toBe('Updated 13:58');

    await click(buttonByText(container, 'Check settings'));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it('keeps each card in place by task id across refreshes', async () => {
    const { draw } = boardDrawer();
    let container = await draw({ tasks: [task(1), task('1'), task(2)] });
    const titles = () => [...container.querySelectorAll('.task-title')].map((t) => t.textContent);
    expect(titles()).toEqual(['Task 1', 'Task 1', 'Task 2']);
    const second = container.querySelectorAll('article')[2];

    container = await draw({ tasks: [task(2, { title: 'Renamed' }), task(3)] });
    expect(titles()).toEqual(['Renamed', 'Task 3']);
    expect(container.querySelectorAll('article')[0]).toBe(second);
  });

  it('reads the time for the cards when it draws them', async () => {
    const { draw } = boardDrawer();
    const ownClock = new FakeClock(new Date(2025, 5, 10, 14, 0).getTime());
    const tasks = [task(1, { due_date: '2025-06-10T15:00:00' })];
    let container = await draw({ tasks, clock: ownClock });
    expect(text(container, '.due')).toBe('Due soon: Today 15:00');
    ownClock.advance(2 * 3_600_000);
    container = await draw({ tasks: [...tasks], clock: ownClock });
    expect(text(container, '.due')).toBe('Overdue: Today 15:00');
  });

  describe('a refresh', () => {
    const listed = () => [
      task(1, { description: 'Invoice', chat_title: 'Family', due_date: '2025-06-10T14:30:00' }),
      task(2, { priority: 'high', suggested_eta: 'Friday' }),
      task(3, { due_date: '2025-06-12T09:00:00' }),
    ];

    /** The titles of the cards whose elements a redraw changed, and how many due texts it formatted. */
    async function redraw(change: (tasks: Task[]) => void, later: number) {
      const ownClock = new FakeClock(clock.now());
      const counting = { ...format, dueText: vi.fn(format.dueText) };
      const { draw } = boardDrawer();
      const container = await draw({ tasks: listed(), clock: ownClock, format: counting });
      const records: MutationRecord[] = [];
      const observer = new MutationObserver((delivered) => records.push(...delivered));
      const options = { subtree: true, childList: true, characterData: true, attributes: true };
      observer.observe(container.querySelector('.task-list')!, options);
      counting.dueText.mockClear();

      const tasks = listed();
      change(tasks);
      ownClock.advance(later);
      await draw({ tasks, clock: ownClock, format: counting });
      const changed = new Set<string>();
      for (const record of [...records, ...observer.takeRecords()]) {
        const node = record.target instanceof Element ? record.target : record.target.parentElement;
        const card = node?.closest('article');
        if (card) changed.add(card.querySelector('.task-title')!.textContent!);
      }
      observer.disconnect();
      return { changed: [...changed].sort(), formatted: counting.dueText.mock.calls.length };
    }

    it.each<[string, (tasks: Task[]) => void, number, string[], number]>([
      ['an equal list', () => {}, 0, [], 0],
      ['a new title', (tasks) => (tasks[1].title = 'Renamed'), 0, ['Renamed'], 0],
      ['a new due date', (tasks) => (tasks[2].due_date = '2025-06-13T09:00:00'), 0, ['Task 3'], 1],
      ['a member no card shows', (tasks) => Object.assign(tasks[0], { created_at: 'now' }), 0, [], 0],
      ['time passing within the same due mark', () => {}, 10 * MINUTE, [], 0],
      ['time reaching a due instant', () => {}, 30 * MINUTE, [], 0],
      ['time passing a due instant by a millisecond', () => {}, 30 * MINUTE + 1, ['Task 1'], 1],
      ['the clock set back an hour', () => {}, -60 * MINUTE, ['Task 1'], 1],
      ['time passing into the due day', () => {}, (2 * 24 - 14) * 60 * MINUTE, ['Task 1', 'Task 3'], 2],
    ])('after %s draws again only the cards whose text changes', async (_name, change, later, changed, formatted) => {
      expect(await redraw(change, later)).toEqual({ changed, formatted });
    });

    it.each([
      ['the millisecond before midnight', -1, 'Overdue: Today 09:00'],
      ['midnight', 0, 'Overdue: 10 Jun, 09:00'],
    ])('of an unchanged list at %s shows the day that is then today', async (_name, offset, label) => {
      const { draw } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      const tasks = () => [task(1, { due_date: '2025-06-10T09:00:00' })];
      await draw({ tasks: tasks(), clock: ownClock });
      ownClock.advance(new Date(2025, 5, 11).getTime() + offset - ownClock.now());
      expect(text(await draw({ tasks: tasks(), clock: ownClock }), '.due')).toBe(label);
    });

    it('marks the start and the end of each drawing in the performance timeline', async () => {
      const { draw } = boardDrawer();
      await draw({ tasks: listed() });
      await draw({ tasks: listed() });
      const marks = performance.getEntriesByType('mark').map((entry) => entry.name);
      expect(marks.filter((name) => name === 'nuvra:board-render')).toHaveLength(1);
      expect(marks.filter((name) => name === 'nuvra:board-drawn')).toHaveLength(1);
      const [render] = performance.getEntriesByName('nuvra:board-render');
      const [drawn] = performance.getEntriesByName('nuvra:board-drawn');
      expect(drawn.startTime).toBeGreaterThanOrEqual(render.startTime);
    });
  });

  describe('a long list', () => {
    const many = (count: number) => Array.from({ length: count }, (_, index) => task(index + 1));
    const cardCount = (container: HTMLElement) => container.querySelectorAll('article').length;

    /** Draws `tasks`, then lets each later step run; answers the number of cards after each. */
    async function drawInSteps(draw: (props: Partial<TaskBoardProps>) => Promise<HTMLElement>, tasks: Task[],
      ownClock: FakeClock) {
      const container = await draw({ tasks, clock: ownClock });
      const counts = [cardCount(container)];
      while (ownClock.pendingTimers > 0) {
        await act(() => ownClock.advance(0));
        counts.push(cardCount(container));
      }
      return counts;
    }

    it('is drawn in steps, a screenful at once, until every card is in, in order', async () => {
      const { draw, container } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      const tasks = many(FIRST_CARDS + MORE_CARDS + 5);
      expect(await drawInSteps(draw, tasks, ownClock)).toEqual([
        FIRST_CARDS,
        FIRST_CARDS + MORE_CARDS,
        FIRST_CARDS + MORE_CARDS + 5,
      ]);
      const titles = [...container.querySelectorAll('.task-title')].map((title) => title.textContent);
      expect(titles).toEqual(tasks.map((each) => each.title));
    });

    it('keeps what it drew across a refresh, and starts again in steps after the list was emptied', async () => {
      const { draw } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      await drawInSteps(draw, many(FIRST_CARDS + 10), ownClock);
      expect(await drawInSteps(draw, many(FIRST_CARDS + 20), ownClock)).toEqual([FIRST_CARDS + 10, FIRST_CARDS + 20]);
      expect(await drawInSteps(draw, [], ownClock)).toEqual([0]);
      expect(await drawInSteps(draw, many(FIRST_CARDS + 1), ownClock)).toEqual([FIRST_CARDS, FIRST_CARDS + 1]);
    });

    /** What changed in the list while `act` ran: the cards added and the elements changed within cards. */
    async function changesDuring(container: HTMLElement, act: () => Promise<unknown>) {
      const records: MutationRecord[] = [];
      const observer = new MutationObserver((delivered) => records.push(...delivered));
      observer.observe(container.querySelector('.task-list')!, { subtree: true, childList: true, characterData: true });
      await act();
      records.push(...observer.takeRecords());
      observer.disconnect();
      const added = records.flatMap((record) => [...record.addedNodes]).filter((node) => node.nodeName === 'ARTICLE');
      const removed = records.flatMap((record) => [...record.removedNodes]).filter((node) => node.nodeName === 'ARTICLE');
      const withinCards = records.filter((record) => record.target !== container.querySelector('.task-list'));
      return { added: added.length, removed: removed.length, withinCards: withinCards.length };
    }

    it('only adds cards at each later step, leaving the cards drawn before untouched', async () => {
      const { draw, container } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      await draw({ tasks: many(FIRST_CARDS + 2 * MORE_CARDS), clock: ownClock });
      await act(() => ownClock.advance(0));
      // A step's cost must not grow with the cards already drawn: it does not even visit them.
      const visited = vi.spyOn(TaskCard.prototype, 'shouldComponentUpdate');
      const step = await changesDuring(container, () => act(() => ownClock.advance(0)));
      expect(step).toEqual({ added: MORE_CARDS, removed: 0, withinCards: 0 });
      expect(visited).not.toHaveBeenCalled();
      visited.mockRestore();
    });

    it('keeps every card in order and in place across a refresh that moves tasks between steps', async () => {
      const { draw, container } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      const tasks = many(FIRST_CARDS + MORE_CARDS + 5);
      await drawInSteps(draw, tasks, ownClock);
      const cardOf = (title: string) =>
        [...container.querySelectorAll('article')].find((card) => card.querySelector('.task-title')!.textContent === title);
      const middle = cardOf('Task 100');

      const unchanged = await changesDuring(container, () => draw({ tasks: many(tasks.length), clock: ownClock }));
      expect(unchanged).toEqual({ added: 0, removed: 0, withinCards: 0 });

      // A new task at the top, one gone from the middle, one renamed near the end.
      const refreshed = [task('new'), ...many(tasks.length).filter((each) => each.id !== 90)];
      refreshed[refreshed.length - 2] = task(refreshed[refreshed.length - 2].id, { title: 'Renamed' });
      await drawInSteps(draw, refreshed, ownClock);
      const titles = [...container.querySelectorAll('.task-title')].map((title) => title.textContent);
      expect(titles).toEqual(refreshed.map((each) => each.title));
      expect(cardOf('Task 100')).toBe(middle);
    });

    it('stops drawing when the board goes away', async () => {
      const { draw, container } = boardDrawer();
      const ownClock = new FakeClock(clock.now());
      await draw({ tasks: many(FIRST_CARDS + 1), clock: ownClock });
      expect(ownClock.pendingTimers).toBe(1);
      await act(() => render(null, container));
      expect(ownClock.pendingTimers).toBe(0);
    });
  });

  describe('Pin', () => {
    it('shows the window state on show and toggles it when the host confirms', async () => {
      const { draw, host } = boardDrawer(pinnableHost(true));
      const container = await draw();
      const pin = buttonByText(container, 'Pin');
      expect(pin.className).toBe('icon-btn active');
      expect(pin.title).toBe('Disable always on top');
      expect(pin.getAttribute('aria-pressed')).toBe('true');

      await click(pin);
      expect(host.calls.at(-1)).toEqual({ name: 'window.set_always_on_top', args: { value: false } });
      expect(pin.className).toBe('icon-btn');
      expect(pin.title).toBe('Always on top');

      await click(pin);
      expect(host.calls.at(-1)).toEqual({ name: 'window.set_always_on_top', args: { value: true } });
      expect(pin.className).toBe('icon-btn active');
    });

    it('keeps its look when the host refuses', async () => {
      const host = new FakeHost();
      host.on('window.is_always_on_top', () => Promise.reject('not allowed'));
      host.on('window.set_always_on_top', () => Promise.reject('not allowed'));
      const { draw } = boardDrawer(host);
      const container = await draw();
      const pin = buttonByText(container, 'Pin');
      await click(pin);
      expect(pin.className).toBe('icon-btn');
      expect(pin.title).toBe('Always on top');
      expect(host.calls.map((c) => c.name)).toEqual(['window.is_always_on_top', 'window.set_always_on_top']);
    });
  });
});
