import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { AppDeps } from './appDeps';
import { SettingsScreen } from './screens/SettingsScreen';
import { TaskBoard } from './screens/TaskBoard';
import { trimText } from './service/trim';
import type { Settings } from './settings/settingsAccess';
import { AlertWatcher } from './tasks/alerts';
import { TaskPoller } from './tasks/poller';
import { markStep, STEP } from './timing';

type Screen = 'loading' | 'settings' | 'tasks';

/**
 * Where the page starts, with the settings it read to decide: the settings screen without a usable token or
 * when the service refuses it, else the board. Null when the settings cannot be read; the loading screen
 * then stays.
 */
async function startScreen(deps: AppDeps): Promise<{ screen: Screen; settings: Settings } | null> {
  let settings;
  try {
    settings = await deps.settings.readSettings();
  } catch {
    return null;
  }
  markStep(STEP.settingsRead);
  if (trimText(settings.extensionToken) === '') return { screen: 'settings', settings };
  const result = await deps.checkToken(settings.apiBaseUrl, settings.extensionToken);
  markStep(STEP.tokenChecked);
  return { screen: result.ok ? 'tasks' : 'settings', settings };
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

export function App({ deps }: { deps: AppDeps }) {
  const [screen, setScreen] = useState<Screen>('loading');
  const [{ poller, watcher }] = useState(() => createTaskServices(deps));
  const [, setPollerVersion] = useState(0);
  const enabled = screen === 'tasks';
  const shell = useRef<HTMLElement>(null);
  const announced = useRef<Screen>('loading');
  // The board's count is known once it has tasks, or once a listing sent for it has ended.
  const boardCounted = poller.tasks.length > 0 || (poller.enabled && !poller.loading);

  // Each screen, the first one included, gives the focus to its landmark, named for the screen: the control
  // that had the focus went with the old screen, and a screen reader then says where the user now is. The
  // landmark is the screen's first element that takes the focus only when given it. The board waits until it
  // can tell its count. Neither a heading nor a text field would do: Orca skips the focus on a heading, and
  // says nothing of a field that the page gives the focus to (it takes the caret's move for the focus).
  useLayoutEffect(() => {
    if (screen === 'loading' || announced.current === screen || (screen === 'tasks' && !boardCounted)) return;
    announced.current = screen;
    shell.current?.querySelector<HTMLElement>('[tabindex="-1"]')?.focus({ preventScroll: true });
  });

  // Layout effects: they run as soon as the screen is in the document, not after the engine has painted it,
  // so the start-up check and the first listing do not wait for a frame.
  useLayoutEffect(() => {
    let observed = poller.tasks;
    return poller.subscribe(() => {
      // The watcher looks at every list the poller sets, a new array at each completed refresh.
      if (poller.tasks !== observed) {
        observed = poller.tasks;
        watcher.observe(observed, poller.enabled);
      }
      setPollerVersion((version) => version + 1);
    });
  }, []);

  useLayoutEffect(() => {
    poller.setEnabled(enabled);
    watcher.observe(poller.tasks, enabled);
  }, [enabled]);

  useLayoutEffect(() => {
    startScreen(deps).then((start) => {
      if (!start) return;
      // The first listing is sent before the board is drawn, with the settings just checked: the host's
      // answers to a second read would wait behind the board's first layout and paint.
      if (start.screen === 'tasks') poller.setEnabled(true, start.settings);
      setScreen(start.screen);
    });
  }, []);

  return (
    <main class="app-shell" ref={shell}>
      {screen === 'loading' && (
        <div class="loading-state" role="status">
          Starting Nuvra OS Tasks…
        </div>
      )}
      {screen === 'settings' && (
        <SettingsScreen
          settings={deps.settings}
          checkToken={deps.checkToken}
          clock={deps.clock}
          onConnected={() => setScreen('tasks')}
        />
      )}
      {screen === 'tasks' && (
        <TaskBoard
          tasks={poller.tasks}
          loading={poller.loading}
          error={poller.error}
          lastUpdated={poller.lastUpdated}
          onRefresh={poller.refresh}
          onOpenSettings={() => setScreen('settings')}
          host={deps.host}
          clock={deps.clock}
        />
      )}
    </main>
  );
}
