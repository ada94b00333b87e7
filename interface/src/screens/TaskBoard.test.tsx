import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Task } from '../service/task';
import { FakeClock } from '../testing/fakeClock';
import { FakeHost } from '../testing/fakeHost';
import { buttonByText, click, flush } from '../testing/render';
import { TaskBoard, type TaskBoardProps } from './TaskBoard';
import { CARD_GAP, ESTIMATED_CARD_HEIGHT } from './cardWindow';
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

  it('draws a card out of sight, outside the list, only while it waits for a first list', async () => {
    const { draw } = boardDrawer();
    let container = await draw({ loading: true });
    const warmUp = container.querySelector<HTMLElement>('.sticky-tasks > .card-warm-up')!;
    // Hidden from assistive technology and taken out of the keyboard's and the pointer's reach.
    expect([warmUp.getAttribute('aria-hidden'), warmUp.hasAttribute('inert')]).toEqual(['true', true]);
    expect(warmUp.querySelectorAll('article.task-card .due, article.task-card .chat-badge')).toHaveLength(2);
    expect(container.querySelector('.task-list')!.childElementCount).toBe(0);

    container = await draw({ loading: true, tasks: [task(1)] });
    expect(container.querySelector('.card-warm-up')).toBeNull();
    expect(container.querySelectorAll('.task-card')).toHaveLength(1);
    for (const settled of [{ loading: false }, { loading: false, error: 'Request failed (503)' }]) {
      container = await draw(settled);
      expect(container.querySelector('.card-warm-up')).toBeNull();
    }
  });

  it('shows an error in a banner that leads to the settings, keeping the last update time', async () => {
    const { draw, onOpenSettings } = boardDrawer();
    const container = await draw({ error: 'Request failed (503)', lastUpdated: new Date(2025, 5, 10, 13, 58) });
    const region = container.querySelector('.sticky-tasks > .status-region')!;
    const banner = region.querySelector('.status-banner.error')!;
    expect(banner.className).toBe('status-banner error');
    expect(banner.innerHTML).toBe(
      '<span id="board-error-message" class="banner-message" title="Request failed (503)">Request failed (503)</span>' +
        '<button type="button" class="link-btn">Check settings</button>',
    );
    expect(region.nextElementSibling!.className).toBe('task-list');
    // An alert named by the error and described by the count, which tells that the list is now empty.
    expect([region.getAttribute('role'), region.getAttribute('aria-labelledby'), region.getAttribute('aria-describedby')]).toEqual(
      ['alert', 'board-error-message', 'board-count'],
    );
    expect(container.querySelector('.empty-state')).toBeNull();
    expect(text(container, '.task-count')).toBe('0 active tasks');
    expect(text(container, '.footer')).toBe('Updated 13:58');

    await click(buttonByText(container, 'Check settings'));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it('keeps the landmark of an empty board, and the focus on it, across refreshes; only its name changes', async () => {
    const { draw } = boardDrawer();
    let container = await draw({ loading: true });
    container = await draw();
    const landmark = container.querySelector<HTMLElement>('.toolbar [role=region]')!;
    landmark.focus();
    container = await draw({ loading: true });
    expect(container.querySelector('.toolbar [role=region]')).toBe(landmark);
    expect(landmark.getAttribute('aria-label')).toBe('Nuvra OS, Loading\u2026');
    container = await draw();
    expect(container.querySelector('.toolbar [role=region]')).toBe(landmark);
    expect(landmark.getAttribute('aria-label')).toBe('Nuvra OS, 0 active tasks');
    expect(document.activeElement).toBe(landmark);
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
    const drawnCards = (container: HTMLElement) => [...container.querySelectorAll('article')];
    const positions = (container: HTMLElement) => drawnCards(container).map((card) => Number(card.getAttribute('aria-posinset')));
    const spacers = (container: HTMLElement) =>
      [...container.querySelectorAll<HTMLElement>('.task-list-spacer')].map((spacer) => parseFloat(spacer.style.height));
    const pitch = ESTIMATED_CARD_HEIGHT + CARD_GAP;

    /** Scrolls the list as the engine would (jsdom lays nothing out, so the offset is set by hand). */
    async function scrollTo(container: HTMLElement, offset: number) {
      const list = container.querySelector<HTMLElement>('.task-list')!;
      await act(() => {
        list.scrollTop = offset;
        list.dispatchEvent(new Event('scroll'));
      });
    }

    async function press(key: string, shiftKey = false) {
      const target = document.activeElement!;
      const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
      await act(() => {
        target.dispatchEvent(event);
      });
      return event.defaultPrevented;
    }

    const focusedPosition = () => Number(document.activeElement?.getAttribute('aria-posinset'));

    it('draws only the cards in and near the view, with a spacer that keeps the scroll bar true', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(70_000) });
      expect(text(container, '.task-count')).toBe('70000 active tasks');
      const drawn = positions(container);
      expect(drawn.length).toBeLessThan(40);
      expect(drawn).toEqual(drawn.map((_, index) => index + 1));
      expect(drawnCards(container)[0].getAttribute('aria-setsize')).toBe('70000');
      const list = container.querySelector('.task-list')!;
      // Told with the count of the whole list, not as a list whose drawn items a screen reader would count.
      expect([list.getAttribute('role'), list.getAttribute('aria-label')]).toEqual(['region', 'Active tasks, 70000']);
      expect(container.querySelector('.toolbar [role=region]')!.getAttribute('aria-label')).toBe(
        'Nuvra OS, 70000 active tasks',
      );
      // The cards drawn, the gaps and the spacer make up the whole list's height.
      expect(drawn.length * pitch + spacers(container)[0]).toBe(70_000 * pitch - CARD_GAP);
    });

    it('draws the cards of the place scrolled to, keeping the whole height', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(70_000) });
      await scrollTo(container, 35_000 * pitch);
      const drawn = positions(container);
      expect(drawn).toContain(35_001);
      expect(drawn).toEqual(drawn.map((_, index) => drawn[0] + index));
      const [before, after] = spacers(container);
      expect(before + CARD_GAP).toBe((drawn[0] - 1) * pitch);
      expect(before + CARD_GAP + drawn.length * pitch + after).toBe(70_000 * pitch - CARD_GAP);

      await scrollTo(container, 70_000 * pitch);
      expect(positions(container).at(-1)).toBe(70_000);
      expect(spacers(container)).toHaveLength(1);
    });

    it('moves the focus through every card in order with Tab and the arrow keys, and to the true ends', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(500) });
      drawnCards(container)[0].focus();
      expect(await press('ArrowDown')).toBe(true);
      expect(focusedPosition()).toBe(2);
      expect(await press('ArrowUp')).toBe(true);
      expect(focusedPosition()).toBe(1);
      // Tab walks on past the cards drawn at first, each drawn as it comes.
      const lastDrawn = positions(container).at(-1)!;
      for (let position = 2; position <= lastDrawn + 3; position++) {
        expect(await press('Tab')).toBe(true);
        expect(focusedPosition()).toBe(position);
      }
      expect(await press('Tab', true)).toBe(true);
      expect(focusedPosition()).toBe(lastDrawn + 2);

      expect(await press('End')).toBe(true);
      expect(focusedPosition()).toBe(500);
      expect(positions(container)).toContain(500);
      // Past the last card, Tab leaves the list as usual.
      expect(await press('Tab')).toBe(false);
      expect(await press('Home')).toBe(true);
      expect(focusedPosition()).toBe(1);
      expect(await press('Tab', true)).toBe(false);
    });

    it('keeps the focused card in the document when the list scrolls away from it', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(5_000) });
      drawnCards(container)[1].focus();
      await scrollTo(container, 2_500 * pitch);
      expect(positions(container)[0]).toBe(2);
      expect(positions(container)).toContain(2_501);
      expect(focusedPosition()).toBe(2);
      expect(await press('ArrowDown')).toBe(true);
      expect(focusedPosition()).toBe(3);
    });

    it('follows the focused card by its task when a refresh moves it', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(5_000) });
      const cardOf = (id: number) =>
        drawnCards(container).find((card) => card.querySelector('.task-title')?.textContent === `Task ${id}`);
      cardOf(2)!.focus();
      // A new task on top: "Task 1" now stands where "Task 2" stood, and takes the focus there.
      await draw({ tasks: [task(0), ...many(5_000)] });
      cardOf(1)!.focus();
      await scrollTo(container, 2_500 * pitch);
      expect(document.activeElement).toBe(cardOf(1));
      expect(focusedPosition()).toBe(2);
      expect(positions(container)[0]).toBe(2);
      expect(await press('ArrowDown')).toBe(true);
      expect(document.activeElement).toBe(cardOf(2));
    });

    it('writes nothing for an unchanged refresh, scrolled anywhere', async () => {
      const { draw } = boardDrawer();
      const container = await draw({ tasks: many(70_000) });
      await scrollTo(container, 1_000 * pitch);
      const records: MutationRecord[] = [];
      const observer = new MutationObserver((delivered) => records.push(...delivered));
      observer.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
      await draw({ tasks: many(70_000) });
      records.push(...observer.takeRecords());
      observer.disconnect();
      expect(records).toEqual([]);
    });

    it('places the cards by their measured heights, and the cards not yet drawn by the mean of those', async () => {
      // Odd places 40 pixels high, even places 60.
      const heightAt = (card: Element) => (Number(card.getAttribute('aria-posinset')) % 2 === 1 ? 40 : 60);
      const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
      Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
        configurable: true,
        get(this: HTMLElement) {
          return this.tagName === 'ARTICLE' ? heightAt(this) : 0;
        },
      });
      try {
        const { draw } = boardDrawer();
        const container = await draw({ tasks: many(1_000) });
        const cards = drawnCards(container);
        const heights = cards.map(heightAt);
        const mean = heights.reduce((sum, height) => sum + height, 0) / heights.length;
        expect(cards.length).toBeGreaterThan((800 + 600) / pitch);
        expect(spacers(container)).toEqual([(1_000 - cards.length) * (mean + CARD_GAP) - CARD_GAP]);
        // A refreshed list keeps the heights measured for its tasks.
        await draw({ tasks: many(1_000) });
        expect(spacers(container)).toEqual([(1_000 - cards.length) * (mean + CARD_GAP) - CARD_GAP]);
      } finally {
        Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight);
      }
    });

    describe('keeps the keyboard focus across a refresh', () => {
      const cardOf = (container: HTMLElement, id: number) =>
        drawnCards(container).find((card) => card.querySelector('.task-title')?.textContent === `Task ${id}`);
      const focusedTitle = () => document.activeElement?.querySelector('.task-title')?.textContent;
      const moved = (to: number) => {
        const rest = many(5_000).filter((t) => t.id !== 3);
        return [...rest.slice(0, to - 1), task(3), ...rest.slice(to - 1)];
      };

      it.each([
        ['to the end', 5_000],
        ['to place 2,500', 2_500],
        ['one place up', 2],
      ])('a focused task moved %s keeps the focus, drawn where it now is', async (_name, place) => {
        const { draw } = boardDrawer();
        const container = await draw({ tasks: many(5_000) });
        cardOf(container, 3)!.focus();
        await draw({ tasks: moved(place) });
        expect(focusedTitle()).toBe('Task 3');
        expect(focusedPosition()).toBe(place);
        expect(positions(container)).toContain(place);
        // The keyboard goes on from its new place.
        expect(await press('ArrowUp')).toBe(true);
        expect(focusedPosition()).toBe(place - 1);
      });

      it('a focused task that leaves hands the focus to the card now at its place, or to the empty list', async () => {
        const { draw } = boardDrawer();
        const container = await draw({ tasks: many(5_000) });
        cardOf(container, 3)!.focus();
        await draw({ tasks: many(5_000).filter((t) => t.id !== 3) });
        expect([focusedTitle(), focusedPosition()]).toEqual(['Task 4', 3]);

        await draw({ tasks: [task(1)] });
        expect([focusedTitle(), focusedPosition()]).toEqual(['Task 1', 1]);

        await draw({ tasks: [] });
        const list = container.querySelector('.task-list');
        expect(document.activeElement).toBe(list);
        expect(list!.getAttribute('aria-label')).toBe('Active tasks, 0');
      });
    });

    it('names the list only once it has held tasks, so a screen reader never learns it as empty while it loads', async () => {
      const { draw } = boardDrawer();
      const naming = (container: Element) => {
        const list = container.querySelector('.task-list')!;
        return [list.getAttribute('role'), list.getAttribute('aria-label')];
      };
      expect(naming(await draw({ loading: true }))).toEqual([null, null]);
      expect(naming(await draw({ loading: false }))).toEqual([null, null]);
      expect(naming(await draw({ tasks: many(30) }))).toEqual(['region', 'Active tasks, 30']);
      expect(naming(await draw({ tasks: [] }))).toEqual(['region', 'Active tasks, 0']);
    });

    it('keeps the measured heights of the tasks listed alone', async () => {
      // Cards of tasks up to 1,000 are 100 pixels high, later ones 40.
      const heightAt = (card: Element) => (Number(card.querySelector('.task-title')!.textContent!.slice(5)) <= 1_000 ? 100 : 40);
      const offsetHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!;
      Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
        configurable: true,
        get(this: HTMLElement) {
          return this.tagName === 'ARTICLE' ? heightAt(this) : 0;
        },
      });
      try {
        const { draw } = boardDrawer();
        const container = await draw({ tasks: many(1_000) });
        // Another list altogether: the heights of the tasks gone no longer count in the mean.
        const later = Array.from({ length: 1_000 }, (_, index) => task(2_001 + index));
        await draw({ tasks: later });
        const drawn = drawnCards(container).length;
        expect(spacers(container)).toEqual([(1_000 - drawn) * (40 + CARD_GAP) - CARD_GAP]);
      } finally {
        Object.defineProperty(HTMLElement.prototype, 'offsetHeight', offsetHeight);
      }
    });

    it('tells each card its new place when the list changes', async () => {
      const { draw } = boardDrawer();
      let container = await draw({ tasks: many(3) });
      const second = drawnCards(container)[1];
      container = await draw({ tasks: [task('new'), ...many(3)] });
      expect(drawnCards(container)[2]).toBe(second);
      expect([second.getAttribute('aria-posinset'), second.getAttribute('aria-setsize')]).toEqual(['3', '4']);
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
