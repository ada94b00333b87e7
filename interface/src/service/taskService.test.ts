import { checkToken, fetchActiveTasks } from './taskService';

const BASE = 'https://svc.example';
const CANNOT_REACH = 'Cannot reach Nuvra OS — check your API URL and connection';
const NETWORK_ERROR = 'Network error — is Nuvra OS reachable?';

interface Answer {
  status?: number;
  body?: string | null;
}

/**
 * A scripted HTTP client. Each request is built as a real Request first, so a header value the HTTP client
 * refuses fails just as it would in the web view.
 */
function scriptedFetch(answer: Answer | Error | string) {
  const requests: { url: string; init: RequestInit }[] = [];
  const fetchFn = (async (input: string | URL | Request, init: RequestInit = {}) => {
    new Request(input, init);
    requests.push({ url: String(input), init });
    if (answer instanceof Error || typeof answer === 'string') throw answer;
    return new Response(answer.body ?? null, { status: answer.status ?? 200 });
  }) as typeof fetch;
  return { fetchFn, requests };
}

async function jsonReaderMessage(text: string): Promise<string> {
  try {
    await new Response(text).json();
  } catch (failure) {
    return (failure as Error).message;
  }
  throw new Error('the text parsed');
}

describe('requests', () => {
  test.each([
    ['plain origin', BASE, `${BASE}/api/extension/token`, `${BASE}/api/extension/tasks?filter=active`],
    ['path prefix with a trailing slash', `${BASE}/app/`, `${BASE}/app/api/extension/token`, `${BASE}/app/api/extension/tasks?filter=active`],
    ['two trailing slashes keep one', `${BASE}/app//`, `${BASE}/app//api/extension/token`, `${BASE}/app//api/extension/tasks?filter=active`],
    ['loopback development service', 'http://localhost:3000/', 'http://localhost:3000/api/extension/token', 'http://localhost:3000/api/extension/tasks?filter=active'],
  ])('%s', async (_name, base, tokenUrl, tasksUrl) => {
    const check = scriptedFetch({ status: 204 });
    await checkToken(base, 'tok', check.fetchFn);
    const list = scriptedFetch({ body: '{"tasks":[]}' });
    await fetchActiveTasks(base, 'tok', list.fetchFn);
    expect([check.requests[0].url, list.requests[0].url]).toEqual([tokenUrl, tasksUrl]);
  });

  test('GET with the trimmed token as the only header, and no credentials', async () => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    await checkToken(BASE, ' \n tok-123\u00a0', fetchFn);
    await fetchActiveTasks(BASE, '\ttok-123 ', fetchFn);
    for (const { init } of requests) {
      expect(init).toEqual({ method: 'GET', headers: { 'x-nuvra-extension-token': 'tok-123' }, credentials: 'omit' });
    }
  });

  test('a blank token makes no request', async () => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    expect(await checkToken(BASE, ' \u3000\n', fetchFn)).toEqual({ ok: false, error: 'No token configured' });
    expect(await fetchActiveTasks(BASE, '', fetchFn)).toEqual({ tasks: [], error: 'Extension token not configured' });
    expect(requests).toEqual([]);
  });
});

describe('checkToken', () => {
  test.each([
    ['204 without a body', { status: 204 }],
    ['200 with an HTML body', { status: 200, body: '<html>ok</html>' }],
    ['299', { status: 299, body: '' }],
  ])('succeeds on %s', async (_name, answer) => {
    expect(await checkToken(BASE, 'tok', scriptedFetch(answer).fetchFn)).toEqual({ ok: true });
  });

  test.each([
    ['an error member', { status: 401, body: '{"error":"Token revoked"}' }, 'Token revoked'],
    ['an empty error member', { status: 401, body: '{"error":""}' }, ''],
    ['an error member that is not text', { status: 403, body: '{"error":{"code":7}}' }, '{"code":7}'],
    ['an error member that is null', { status: 401, body: '{"error":null}' }, 'Invalid token'],
    ['JSON without an error member', { status: 401, body: '{"message":"no"}' }, 'Invalid token'],
    ['JSON null', { status: 401, body: 'null' }, 'Invalid token'],
    ['an HTML page', { status: 401, body: '<html>Unauthorized</html>' }, 'Invalid token'],
    ['no body', { status: 401 }, 'Invalid token'],
    ['a server error with an error member', { status: 500, body: '{"error":"Database down"}' }, 'Database down'],
    ['a redirect status that was not followed', { status: 302, body: '' }, 'Invalid token'],
  ])('fails on %s', async (_name, answer, error) => {
    expect(await checkToken(BASE, 'tok', scriptedFetch(answer).fetchFn)).toEqual({ ok: false, error });
  });

  test.each([
    ['the HTTP client message', new TypeError('Load failed'), 'Load failed'],
    ['the fallback for a failure without a message', new TypeError(''), CANNOT_REACH],
    ['the fallback for a failure that is not an error', '', CANNOT_REACH],
  ])('a transport failure gives %s', async (_name, failure, error) => {
    expect(await checkToken(BASE, 'tok', scriptedFetch(failure).fetchFn)).toEqual({ ok: false, error });
  });

  test('a token the HTTP client refuses as a header value fails with its message', async () => {
    const { fetchFn, requests } = scriptedFetch({ status: 204 });
    const result = await checkToken(BASE, 'tok\nen', fetchFn);
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(/\S/);
    expect(result.error).not.toBe(CANNOT_REACH);
    expect(requests).toEqual([]);
  });

  test.each([
    ['empty', '', 'Invalid URL'],
    ['relative', '/app', 'Invalid URL'],
    ['without a scheme', 'localhost:3000', 'The API URL must start with http:// or https://'],
    ['the page origin scheme', 'nuvra://localhost', 'The API URL must start with http:// or https://'],
  ])('an %s base URL is refused before any request, never reported as success', async (_name, base, error) => {
    const { fetchFn, requests } = scriptedFetch({ status: 200 });
    expect(await checkToken(base, 'tok', fetchFn)).toEqual({ ok: false, error });
    expect(requests).toEqual([]);
  });
});

describe('fetchActiveTasks', () => {
  const task = { id: 1, title: 'Call Ana', status: 'in_progress', due_date: '2024-05-01T10:00:00Z', priority: 'high' };

  test('answers the list as sent, in order', async () => {
    const second = { id: 'b2', title: 'Send invoice', status: 'pending', description: null, chat_title: 'Work' };
    const body = JSON.stringify({ tasks: [task, second] });
    expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch({ body }).fetchFn)).toEqual({ tasks: [task, second] });
  });

  test.each([
    ['an empty object', '{}'],
    ['a null tasks member', '{"tasks":null}'],
    ['a JSON value other than an object', '[1,2]'],
    ['a JSON text', '"hello"'],
  ])('200 with %s gives an empty list without error', async (_name, body) => {
    expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch({ body }).fetchFn)).toEqual({ tasks: [] });
  });

  test.each([
    ['an error member', { status: 401, body: '{"error":"Token revoked"}' }, 'Token revoked'],
    ['an empty error member', { status: 403, body: '{"error":""}' }, ''],
    ['an error member that is a number', { status: 429, body: '{"error":42}' }, '42'],
    ['an empty object', { status: 500, body: '{}' }, 'Request failed (500)'],
    ['a JSON list', { status: 503, body: '[]' }, 'Request failed (503)'],
  ])('a failure answer with %s', async (_name, answer, error) => {
    expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch(answer).fetchFn)).toEqual({ tasks: [], error });
  });

  test.each([
    ['200 with an empty body', 200, ''],
    ['200 with HTML', 200, '<html></html>'],
    ['502 with a gateway HTML page', 502, '<html><body>Bad Gateway</body></html>'],
    ['500 with an empty body', 500, ''],
  ])('%s fails with the JSON reader message', async (_name, status, body) => {
    const result = await fetchActiveTasks(BASE, 'tok', scriptedFetch({ status, body }).fetchFn);
    expect(result).toEqual({ tasks: [], error: await jsonReaderMessage(body) });
  });

  test('a JSON null body fails with the fallback text', async () => {
    expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch({ body: 'null' }).fetchFn)).toEqual({
      tasks: [],
      error: NETWORK_ERROR,
    });
  });

  test.each([
    ['the HTTP client message', new TypeError('Load failed'), 'Load failed'],
    ['the fallback for a failure without a message', new Error(''), NETWORK_ERROR],
  ])('a transport failure gives %s', async (_name, failure, error) => {
    expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch(failure).fetchFn)).toEqual({ tasks: [], error });
  });

  test.each([
    ['empty', '', 'Invalid URL'],
    ['relative', 'app/', 'Invalid URL'],
    ['not http', 'ftp://svc.example', 'The API URL must start with http:// or https://'],
  ])('an %s base URL fails before any request', async (_name, base, error) => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    expect(await fetchActiveTasks(base, 'tok', fetchFn)).toEqual({ tasks: [], error });
    expect(requests).toEqual([]);
  });

  describe('answers outside the Task record', () => {
    test('a tasks member that is not a list is an unexpected answer', async () => {
      const body = '{"tasks":{"id":1}}';
      expect(await fetchActiveTasks(BASE, 'tok', scriptedFetch({ body }).fetchFn)).toEqual({
        tasks: [],
        error: 'Unexpected answer from Nuvra OS',
      });
    });

    test('unusable elements are skipped and missing texts filled in', async () => {
      const body = JSON.stringify({
        tasks: [
          null,
          5,
          'task',
          [task],
          { title: 'no id', status: 'pending' },
          { id: true, title: 'boolean id', status: 'pending' },
          { id: { n: 1 }, title: 'object id', status: 'pending' },
          task,
          { ...task, title: 'repeat of id 1' },
          { id: '1', title: 'text id 1 is another task', status: 'pending' },
          { id: 3 },
          { id: 4, title: 12, status: ['x'], description: 7, priority: null, due_date: {}, chat_title: false, extra: 1 },
        ],
      });
      const result = await fetchActiveTasks(BASE, 'tok', scriptedFetch({ body }).fetchFn);
      expect(result).toEqual({
        tasks: [
          task,
          { id: '1', title: 'text id 1 is another task', status: 'pending' },
          { id: 3, title: 'Untitled task', status: 'unknown' },
          { id: 4, title: 'Untitled task', status: 'unknown', priority: null },
        ],
      });
    });
  });
});
