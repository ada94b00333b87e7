import type { Clock } from '../appDeps';
import type { ConnectionResult, Task, TaskFetchResult } from './task';
import { isUsableTaskId } from './taskId';
import { trimText } from './trim';
import { markStep, STEP } from '../timing';

/*
 * The task service client. Both operations answer a result record and never raise: every failure becomes
 * an error text, passed to the screen unchanged. A failure's own message (HTTP client, URL parser, JSON
 * reader) is used when it has one; the fixed texts below stand in when it has none.
 */

const TOKEN_HEADER = 'x-nuvra-extension-token';
const TOKEN_PATH = '/api/extension/token';
const TASKS_PATH = '/api/extension/tasks';

const NO_TOKEN_CONFIGURED = 'No token configured';
const TOKEN_NOT_CONFIGURED = 'Extension token not configured';
const INVALID_TOKEN = 'Invalid token';
const CANNOT_REACH_SERVICE = 'Cannot reach Nuvra OS — check your API URL and connection';
const NETWORK_ERROR = 'Network error — is Nuvra OS reachable?';
const UNEXPECTED_ANSWER = 'Unexpected answer from Nuvra OS';
const NOT_HTTP_URL = 'The API URL must start with http:// or https://';
const ENTER_BASE_URL = 'Enter the API base URL';
const TIMED_OUT = 'Nuvra OS did not answer within 30 seconds';
const ANSWER_TOO_LARGE = 'The answer from Nuvra OS is too large';

/** How long either operation may take, answer body included, before it ends with TIMED_OUT. */
export const REQUEST_TIMEOUT_MS = 30_000;

/** The most of an answer body either operation reads, counted after the HTTP client has decompressed it. */
export const ANSWER_LIMIT_BYTES = 5 * 1024 * 1024;

/*
 * The web views' generic words for "the request did not complete" (WebKit, Chromium, Firefox, Node). They
 * name no cause, so they count as a failure without a message of its own and the program's text shows.
 */
const GENERIC_TRANSPORT_MESSAGES = new Set([
  'Load failed',
  'Failed to fetch',
  'NetworkError when attempting to fetch resource.',
  'fetch failed',
]);

export type RequestTimer = Pick<Clock, 'setTimeout' | 'clearTimeout'>;

const browserTimer: RequestTimer = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms) as unknown as number,
  clearTimeout: (handle) => globalThis.clearTimeout(handle),
};

/** The HTTP client and the timer the operations use; tests pass their own. */
export interface ServiceTransport {
  fetchFn?: typeof fetch;
  timer?: RequestTimer;
}

/** Base URL with exactly one trailing "/" removed, then the operation's path; a path prefix stays. */
function joinAddress(baseUrl: string, path: string): string {
  return (baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl) + path;
}

/**
 * Parses an address as an absolute URL. Only http(s) is accepted: a relative or empty base would otherwise
 * resolve against the page's own origin, and another scheme (the page's own among them) would reach the
 * host's asset server, so the token check could report success for a service that is not there. A text
 * that does not parse fails with the URL parser's own message.
 */
function serviceUrl(address: string): URL {
  const url = new URL(address);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error(NOT_HTTP_URL);
  return url;
}

/** A failure of the program's own making, whose text is shown as it is. */
class ServiceFailure extends Error {}

function failureMessage(failure: unknown, fallback: string): string {
  const message = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return message && !GENERIC_TRANSPORT_MESSAGES.has(message) ? message : fallback;
}

/** An empty URL field would otherwise read as "/api/extension/token cannot be parsed as a URL". */
function checkBaseUrl(baseUrl: string): void {
  if (trimText(baseUrl) === '') throw new ServiceFailure(ENTER_BASE_URL);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The body's `error` member as text, or null when there is none. Non-text values are shown as JSON. */
function errorMember(body: unknown): string | null {
  if (!isRecord(body) || body.error === undefined || body.error === null) return null;
  return typeof body.error === 'string' ? body.error : JSON.stringify(body.error);
}

function get(fetchFn: typeof fetch, url: string, token: string, signal: AbortSignal): Promise<Response> {
  return fetchFn(url, {
    method: 'GET',
    headers: { [TOKEN_HEADER]: token },
    credentials: 'omit',
    signal,
  });
}

/**
 * Runs `work` with an abort signal and ends it with TIMED_OUT after REQUEST_TIMEOUT_MS, whether or not the
 * HTTP client honours the signal: a service that never answers must not hold the caller for good.
 */
async function withTimeout<T>(timer: RequestTimer, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let handle = 0;
  const timeout = new Promise<never>((_resolve, reject) => {
    handle = timer.setTimeout(() => {
      reject(new ServiceFailure(TIMED_OUT));
      controller.abort();
    }, REQUEST_TIMEOUT_MS);
  });
  try {
    return await Promise.race([work(controller.signal), timeout]);
  } finally {
    timer.clearTimeout(handle);
  }
}

/**
 * The body as text, read as a stream and given up past ANSWER_LIMIT_BYTES, so a huge or highly compressed
 * answer cannot fill the memory. Decoded as UTF-8, as the HTTP client's own JSON reading does, a chunk at a
 * time while the rest is still arriving; the pieces are joined once at the end, which gives the JSON reader
 * one flat text (reading a text grown piece by piece takes it about twice as long).
 */
async function readBodyText(response: Response): Promise<string> {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let received = 0;
  const pieces: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    received += value.byteLength;
    if (received > ANSWER_LIMIT_BYTES) {
      reader.cancel().catch(() => {});
      throw new ServiceFailure(ANSWER_TOO_LARGE);
    }
    pieces.push(decoder.decode(value, { stream: true }));
  }
  pieces.push(decoder.decode());
  return pieces.join('');
}

/**
 * The body parsed with the JSON reader, whose message names what is wrong with a body that does not parse
 * (the engine's own `Response.json()` words it as an unrelated pattern mismatch).
 */
async function readJson(response: Response): Promise<unknown> {
  const text = await readBodyText(response);
  markStep(STEP.answerRead);
  const body: unknown = JSON.parse(text);
  markStep(STEP.answerParsed);
  return body;
}

/** The body as JSON, or null when it does not parse (the token check then says "Invalid token"). */
async function readJsonOrNull(response: Response): Promise<unknown> {
  const text = await readBodyText(response);
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Tells whether the service at `baseUrl` accepts `token`. The body of a success is not read. */
export async function checkToken(
  baseUrl: string,
  token: string,
  { fetchFn = fetch, timer = browserTimer }: ServiceTransport = {},
): Promise<ConnectionResult> {
  const trimmed = trimText(token);
  if (trimmed === '') return { ok: false, error: NO_TOKEN_CONFIGURED };
  const address = joinAddress(baseUrl, TOKEN_PATH);
  try {
    checkBaseUrl(baseUrl);
    serviceUrl(address);
    return await withTimeout(timer, async (signal) => {
      // The joined text goes to the HTTP client as it is; it was parsed only to be checked.
      const response = await get(fetchFn, address, trimmed, signal);
      if (response.ok) return { ok: true };
      return { ok: false, error: errorMember(await readJsonOrNull(response)) ?? INVALID_TOKEN };
    });
  } catch (failure) {
    return { ok: false, error: failureMessage(failure, CANNOT_REACH_SERVICE) };
  }
}

/** Lists the account's active tasks, in the order the service sent them. */
export async function fetchActiveTasks(
  baseUrl: string,
  token: string,
  { fetchFn = fetch, timer = browserTimer }: ServiceTransport = {},
): Promise<TaskFetchResult> {
  const trimmed = trimText(token);
  if (trimmed === '') return { tasks: [], error: TOKEN_NOT_CONFIGURED };
  let status: number;
  let body: unknown;
  try {
    checkBaseUrl(baseUrl);
    const url = serviceUrl(joinAddress(baseUrl, TASKS_PATH));
    url.searchParams.set('filter', 'active');
    [status, body] = await withTimeout(timer, async (signal) => {
      const response = await get(fetchFn, url.href, trimmed, signal);
      // Read whatever the status: an unreadable failure answer reports the JSON reader's message.
      return [response.status, await readJson(response)] as const;
    });
    // JSON null carries no message of its own.
    if (body === null) return { tasks: [], error: NETWORK_ERROR };
  } catch (failure) {
    return { tasks: [], error: failureMessage(failure, NETWORK_ERROR) };
  }
  if (status < 200 || status > 299) {
    return { tasks: [], error: errorMember(body) ?? `Request failed (${status})` };
  }
  const listed = taskList(body);
  markStep(STEP.listChecked);
  return listed;
}

/*
 * A success answer is checked only as far as the board and the alerts rely on it, in one pass over the list.
 * A `tasks` member that is neither a list nor null is an unexpected answer. In a list, elements that are not
 * objects, or whose `id` is not usable (see isUsableTaskId), are skipped, as is a repeat of an id already
 * listed (cards and alert keys rely on unique ids). The tasks are kept as they came: their other members are
 * read where they are shown (taskText, dueInstant), so a long list is not copied member by member.
 */
function taskList(body: unknown): TaskFetchResult {
  const tasks = isRecord(body) ? body.tasks : undefined;
  if (tasks === undefined || tasks === null) return { tasks: [] };
  if (!Array.isArray(tasks)) return { tasks: [], error: UNEXPECTED_ANSWER };
  const seen = new Set<string | number>();
  const result: Task[] = [];
  for (let index = 0; index < tasks.length; index++) {
    const element: unknown = tasks[index];
    if (!isTask(element) || seen.has(element.id)) continue;
    seen.add(element.id);
    result.push(element);
  }
  return { tasks: result };
}

/** An element of the list that can stand as a task: an object with a usable `id`. */
function isTask(element: unknown): element is Task {
  return isRecord(element) && isUsableTaskId(element.id);
}
