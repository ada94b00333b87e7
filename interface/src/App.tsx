import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AppDeps, CheckToken } from './appDeps';
import { SettingsScreen } from './screens/SettingsScreen';
import { TaskBoard } from './screens/TaskBoard';
import { trimText } from './service/trim';
import type { Settings, SettingsAccess } from './settings/settingsAccess';
import { AlertWatcher } from './tasks/alerts';
import { TaskPoller } from './tasks/poller';
import { markStep, STEP } from './timing';

type Screen = 'loading' | 'settings' | 'tasks';

/** Where the page starts, with the settings it read to decide; null when the settings cannot be read. */
export type StartUp = Promise<{ screen: Screen; settings: Settings } | null>;

type StartUpDeps = { settings: Pick<SettingsAccess, 'readSettings' | 'readSettingsAhead'>; checkToken: CheckToken };

interface View {
  screen: Screen;
  key: number;
  leaving: { screen: Screen; key: number } | null;
}

/**
 * How long a replaced screen stays in the document, out of sight, after the new screen's landmark has the focus:
 * long enough for a screen reader to take the move of the focus from the control that had it.
 */
export const LEAVING_SCREEN_MS = 1000;

/** The landmark of a screen: its first element that takes the focus only when given it, the screen itself or within. */
function landmarkOf(screen: Element | null): HTMLElement | null {
  if (!screen) return null;
  return screen.matches('[tabindex="-1"]') ? (screen as HTMLElement) : screen.querySelector<HTMLElement>('[tabindex="-1"]');
}

/**
 * The start-up check: the settings screen without a usable token or when the service refuses it, else the
 * board. Null when the settings cannot be read: the settings screen then says why, never an endless loading
 * screen. The page begins it before its first render, and takes the settings the host read while the page's
 * script loaded at once where they are in: the token check then leaves while the script runs, not once the
 * engine has laid out and painted and runs what waits. The document already shows the loading screen.
 */
export function startUpCheck(deps: StartUpDeps): StartUp {
  const known = deps.settings.readSettingsAhead();
  return known ? decideStart(deps, known) : readThenDecide(deps);
}

async function readThenDecide(deps: StartUpDeps): StartUp {
  let settings;
  try {
    settings = await deps.settings.readSettings();
  } catch {
    return null;
  }
  return decideStart(deps, settings);
}

function decideStart(deps: StartUpDeps, settings: Settings): StartUp {
  markStep(STEP.settingsRead);
  if (trimText(settings.extensionToken) === '') return Promise.resolve({ screen: 'settings', settings });
  return deps.checkToken(settings.apiBaseUrl, settings.extensionToken).then((result) => {
    markStep(STEP.tokenChecked);
    return { screen: result.ok ? 'tasks' : 'settings', settings };
  });
}

/** The poller and the alert watcher live as long as the page, so the list survives every switch of screen. */
function createTaskServices(deps: AppDeps) {
  const poller = new TaskPoller({
    readSettings: () => deps.settings.readSettings(),
    fetchActiveTasks: deps.fetchActiveTasks,
    host: deps.host,
    clock: deps.clock,
  });
  const watcher = new AlertWatcher({
    settings: deps.settings,
    notifications: deps.notifications,
    now: () => deps.clock.now(),
  });
  return { poller, watcher };
}

export function App({ deps, startUp }: { deps: AppDeps; startUp: StartUp }) {
  // Each screen shown is drawn anew under a key of its own, after the one it replaced while that is still there.
  const [view, setView] = useState<View>({ screen: 'loading', key: 0, leaving: null });
  const { screen, leaving } = view;
  const [{ poller, watcher }] = useState(() => createTaskServices(deps));
  const [, setPollerVersion] = useState(0);
  const enabled = screen === 'tasks';
  const shell = useRef<HTMLElement>(null);
  const announced = useRef<Screen>('loading');
  // The board's count is known once it has tasks, or once a listing sent for it has ended.
  const boardCounted = poller.tasks.length > 0 || (poller.enabled && !poller.loading);

  // Each screen, the first one included, gives the focus to its landmark, named for the screen: the control
  // that had the focus is on the old screen, and a screen reader then says where the user now is. The
  // landmark is the screen's first element that takes the focus only when given it. The board waits until it
  // can tell its count. Neither a heading nor a text field would do: Orca skips the focus on a heading, and
  // says nothing of a field that the page gives the focus to (it takes the caret's move for the focus).
  //
  // The replaced screen stays in the document, out of sight, until a moment after that: Orca 48 names a landmark
  // that takes the focus only when it knows where the focus came from, and of a control already removed it
  // knows nothing (it said nothing at all on a switch of screen).
  useLayoutEffect(() => {
    if (screen === 'loading' || announced.current === screen || (screen === 'tasks' && !boardCounted)) return;
    announced.current = screen;
    landmarkOf(shell.current?.lastElementChild ?? null)?.focus({ preventScroll: true });
    if (leaving) {
      deps.clock.setTimeout(
        () => setView((now) => (now.leaving === leaving ? { ...now, leaving: null } : now)),
        LEAVING_SCREEN_MS,
      );
    }
  });

  // Out of the keyboard's and the pointer's way while it stays: nothing on it is to be reached any more.
  useLayoutEffect(() => {
    if (leaving) shell.current?.firstElementChild?.setAttribute('inert', '');
  }, [leaving]);

  const setScreen = (next: Screen) =>
    setView((now) =>
      now.screen === next
        ? now
        : {
            screen: next,
            key: now.key + 1,
            leaving: now.screen === 'loading' ? null : { screen: now.screen, key: now.key },
          },
    );

  // Layout effects: they run as soon as the screen is in the document, not after the engine has painted it,
  // so the start-up check and the first listing do not wait for a frame.
  useLayoutEffect(() => poller.subscribe(() => setPollerVersion((version) => version + 1)), []);

  useLayoutEffect(() => {
    poller.setEnabled(enabled);
  }, [enabled]);

  // The watcher looks at every list the poller sets (a new array at each completed refresh) and at each change
  // of screen, once the board that shows the list is painted: its pass walks the whole list, and a long one
  // would otherwise hold the first cards back.
  useEffect(() => {
    watcher.observe(poller.tasks, enabled);
  }, [poller.tasks, enabled]);

  useLayoutEffect(() => {
    startUp.then((start) => {
      if (!start) return setScreen('settings');
      // The first listing is sent before the board is drawn, with the settings just checked: the host's
      // answers to a second read would wait behind the board's first layout and paint.
      if (start.screen === 'tasks') poller.setEnabled(true, start.settings);
      setScreen(start.screen);
    });
  }, []);

  const draw = (name: Screen, key: number) => {
    switch (name) {
      case 'loading':
        return (
          <div key={key} class="loading-state" role="status">
            Starting Nuvra OS Tasks…
          </div>
        );
      case 'settings':
        return (
          <SettingsScreen
            key={key}
            settings={deps.settings}
            checkToken={deps.checkToken}
            clock={deps.clock}
            onConnected={() => setScreen('tasks')}
          />
        );
      case 'tasks':
        return (
          <TaskBoard
            key={key}
            tasks={poller.tasks}
            loading={poller.loading}
            error={poller.error}
            lastUpdated={poller.lastUpdated}
            onRefresh={poller.refresh}
            onOpenSettings={() => setScreen('settings')}
            host={deps.host}
            clock={deps.clock}
          />
        );
    }
  };

  return (
    <main class={leaving ? 'app-shell switching' : 'app-shell'} ref={shell}>
      {leaving && draw(leaving.screen, leaving.key)}
      {draw(screen, view.key)}
    </main>
  );
}
