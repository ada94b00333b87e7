import type { ConnectionResult, Task, TaskFetchResult } from './task';
import { trimText } from './trim';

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
const UNTITLED_TASK = 'Untitled task';
const UNKNOWN_STATUS = 'unknown';

/** Optional Task members that the board reads as texts. */
const OPTIONAL_TEXT_MEMBERS = ['description', 'priority', 'due_date', 'chat_title', 'suggested_eta'] as const;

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

function failureMessage(failure: unknown, fallback: string): string {
  if (failure instanceof Error) return failure.message || fallback;
  if (typeof failure === 'string') return failure || fallback;
  return fallback;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The body's `error` member as text, or null when there is none. Non-text values are shown as JSON. */
function errorMember(body: unknown): string | null {
  if (!isRecord(body) || body.error === undefined || body.error === null) return null;
  return typeof body.error === 'string' ? body.error : JSON.stringify(body.error);
}

function get(fetchFn: typeof fetch, url: string, token: string): Promise<Response> {
  return fetchFn(url, {
    method: 'GET',
    headers: { [TOKEN_HEADER]: token },
    credentials: 'omit',
  });
}

/** The body as JSON, or null when it cannot be read or parsed (the token check then says "Invalid token"). */
async function readJsonOrNull(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

/** Tells whether the service at `baseUrl` accepts `token`. The body of a success is not read. */
export async function checkToken(
  baseUrl: string,
  token: string,
  fetchFn: typeof fetch = fetch,
): Promise<ConnectionResult> {
  const trimmed = trimText(token);
  if (trimmed === '') return { ok: false, error: NO_TOKEN_CONFIGURED };
  const address = joinAddress(baseUrl, TOKEN_PATH);
  let response: Response;
  try {
    serviceUrl(address);
    // The joined text goes to the HTTP client as it is; it was parsed only to be checked.
    response = await get(fetchFn, address, trimmed);
  } catch (failure) {
    return { ok: false, error: failureMessage(failure, CANNOT_REACH_SERVICE) };
  }
  if (response.ok) return { ok: true };
  return { ok: false, error: errorMember(await readJsonOrNull(response)) ?? INVALID_TOKEN };
}

/** Lists the account's active tasks, in the order the service sent them. */
export async function fetchActiveTasks(
  baseUrl: string,
  token: string,
  fetchFn: typeof fetch = fetch,
): Promise<TaskFetchResult> {
  const trimmed = trimText(token);
  if (trimmed === '') return { tasks: [], error: TOKEN_NOT_CONFIGURED };
  let status: number;
  let body: unknown;
  try {
    const url = serviceUrl(joinAddress(baseUrl, TASKS_PATH));
    url.searchParams.set('filter', 'active');
    const response = await get(fetchFn, url.href, trimmed);
    status = response.status;
    // Read whatever the status: an unreadable failure answer reports the JSON reader's message.
    body = await response.json();
    // JSON null carries no message of its own.
    if (body === null) return { tasks: [], error: NETWORK_ERROR };
  } catch (failure) {
    return { tasks: [], error: failureMessage(failure, NETWORK_ERROR) };
  }
  if (status < 200 || status > 299) {
    return { tasks: [], error: errorMember(body) ?? `Request failed (${status})` };
  }
  return taskList(body);
}

/*
 * A success answer is trusted only as far as the page can draw it. A `tasks` member that is neither a list
 * nor null is an unexpected answer. In a list, elements that are not objects, or whose `id` is neither a
 * text nor a number, are skipped, as is a repeat of an id already listed (cards and alert keys rely on
 * unique ids). A missing or non-text `title` or `status` reads as "Untitled task" or "unknown", and an
 * optional member of another type than text is left out, so no card or notification shows "undefined".
 * The board reads only the members of Task; others are not kept.
 */
function taskList(body: unknown): TaskFetchResult {
  const tasks = isRecord(body) ? body.tasks : undefined;
  if (tasks === undefined || tasks === null) return { tasks: [] };
  if (!Array.isArray(tasks)) return { tasks: [], error: UNEXPECTED_ANSWER };
  const seen = new Set<string | number>();
  const result: Task[] = [];
  for (const element of tasks) {
    const task = readTask(element);
    if (task === null || seen.has(task.id)) continue;
    seen.add(task.id);
    result.push(task);
  }
  return { tasks: result };
}

function readTask(element: unknown): Task | null {
  if (!isRecord(element)) return null;
  const { id, title, status } = element;
  if (typeof id !== 'string' && typeof id !== 'number') return null;
  const task: Task = {
    id,
    title: typeof title === 'string' ? title : UNTITLED_TASK,
    status: typeof status === 'string' ? status : UNKNOWN_STATUS,
  };
  for (const member of OPTIONAL_TEXT_MEMBERS) {
    const value = element[member];
    if (typeof value === 'string' || value === null) task[member] = value;
  }
  return task;
}
