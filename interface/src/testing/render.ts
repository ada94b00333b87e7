import { render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { settle } from './deferred';

/** Draws `node` into a fresh container in the document, with its first effects run. */
export async function mount(node: ComponentChild): Promise<HTMLElement> {
  const container = document.createElement('div');
  document.body.append(container);
  await act(() => {
    render(node, container);
  });
  return container;
}

/** Removes what `mount` drew, running its clean-ups. */
export async function unmount(container: HTMLElement): Promise<void> {
  await act(() => {
    render(null, container);
  });
  container.remove();
}

/** Lets pending answers arrive and draws what they changed. */
export async function flush(): Promise<void> {
  await act(async () => {
    await settle();
  });
}

/** Runs `action` (a click, a timer, an event) and draws what it changed, after pending answers arrived. */
export async function run(action: () => void): Promise<void> {
  await act(async () => {
    action();
    await settle();
  });
}

export function click(element: Element | null): Promise<void> {
  if (!element) throw new Error('nothing to click');
  return run(() => (element as HTMLElement).click());
}

/** Types `value` into an input as a user would: the value changes, then an input event fires. */
export function type(input: Element | null, value: string): Promise<void> {
  if (!(input instanceof HTMLInputElement)) throw new Error('not an input');
  return run(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export function buttonByText(container: ParentNode, text: string): HTMLButtonElement {
  const button = [...container.querySelectorAll('button')].find((b) => b.textContent === text);
  if (!button) throw new Error(`no button "${text}"`);
  return button;
}
