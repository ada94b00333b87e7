import { FakeClock } from '../testing/fakeClock';
import { settle } from '../testing/deferred';
import { ANSWER_LIMIT_BYTES, checkToken, fetchActiveTasks, REQUEST_TIMEOUT_MS } from './taskService';

const BASE = 'https://svc.example';
const CANNOT_REACH = 'Cannot reach Nuvra OS — check your API URL and connection';
const NETWORK_ERROR = 'Network error — is Nuvra OS reachable?';
const TIMED_OUT = 'Nuvra OS did not answer within 30 seconds';
const TOO_LARGE = 'The answer from Nuvra OS is too large';
// The URL parser's own message; some parsers add the address they refused.
const URL_PARSER_ERROR = expect.stringMatching(/^Invalid URL/);

interface Answer {
  status?: number;
  body?: string | null;
}

/**
 * A scripted HTTP client. Each request is built as a real Request first, so a header value the HTTP client
 * refuses fails just as it would in the web view. The signal stays out of that Request: Node's own Request
 * takes only Node's AbortSignal (with the undici of some Node builds), not the test window's; the tests
 * check the signal the page passes on its own.
 */
function scriptedFetch(answer: Answer | Error | string) {
  const requests: { url: string; init: RequestInit }[] = [];
  const fetchFn = (async (input: string | URL | Request, init: RequestInit = {}) => {
    new Request(input, { ...init, signal: undefined });
    requests.push({ url: String(input), init });
    if (answer instanceof Error || typeof answer === 'string') throw answer;
    return new Response(answer.body ?? null, { status: answer.status ?? 200 });
  }) as typeof fetch;
  return { fetchFn, requests };
}

function jsonReaderMessage(text: string): string {
  try {
    JSON.parse(text);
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
    await checkToken(base, 'tok', { fetchFn: check.fetchFn });
    const list = scriptedFetch({ body: '{"tasks":[]}' });
    await fetchActiveTasks(base, 'tok', { fetchFn: list.fetchFn });
    expect([check.requests[0].url, list.requests[0].url]).toEqual([tokenUrl, tasksUrl]);
  });

  test('GET with the trimmed token as the only header, and no credentials', async () => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    await checkToken(BASE, ' \n tok-123\u00a0', { fetchFn });
    await fetchActiveTasks(BASE, '\ttok-123 ', { fetchFn });
    for (const { init } of requests) {
      expect(init).toEqual({
        method: 'GET',
        headers: { 'x-nuvra-extension-token': 'tok-123' },
        credentials: 'omit',
        signal: expect.any(AbortSignal),
      });
    }
  });

  test('a blank token makes no request', async () => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    expect(await checkToken(BASE, ' \u3000\n', { fetchFn })).toEqual({ ok: false, error: 'No token configured' });
    expect(await fetchActiveTasks(BASE, '', { fetchFn })).toEqual({ tasks: [], error: 'Extension token not configured' });
    expect(requests).toEqual([]);
  });
});

describe('checkToken', () => {
  test.each([
    ['204 without a body', { status: 204 }],
    ['200 with an HTML body', { status: 200, body: '<html>ok</html>' }],
    ['299', { status: 299, body: '' }],
  ])('succeeds on %s', async (_name, answer) => {
    expect(await checkToken(BASE, 'tok', { fetchFn: scriptedFetch(answer).fetchFn })).toEqual({ ok: true });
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
    expect(await checkToken(BASE, 'tok', { fetchFn: scriptedFetch(answer).fetchFn })).toEqual({ ok: false, error });
  });

  test.each([
    ['the HTTP client message', new TypeError('Cross-origin redirection denied'), 'Cross-origin redirection denied'],
    ['the fallback for the WebKit engine generic message', new TypeError('Load failed'), CANNOT_REACH],
    ['the fallback for the Chromium engine generic message', new TypeError('Failed to fetch'), CANNOT_REACH],
    ['the fallback for a failure without a message', new TypeError(''), CANNOT_REACH],
    ['the fallback for a failure that is not an error', '', CANNOT_REACH],
  ])('a transport failure gives %s', async (_name, failure, error) => {
    expect(await checkToken(BASE, 'tok', { fetchFn: scriptedFetch(failure).fetchFn })).toEqual({ ok: false, error });
  });

  test('a token the HTTP client refuses as a header value fails with its message', async () => {
    const { fetchFn, requests } = scriptedFetch({ status: 204 });
    const result = await checkToken(BASE, 'tok\nen', { fetchFn });
    expect(result.ok).toBe(false);
    expect(result.error).toMatch(/\S/);
    expect(result.error).not.toBe(CANNOT_REACH);
    expect(requests).toEqual([]);
  });

  test.each([
    ['empty', '', 'Enter the API base URL'],
    ['blank', ' \t', 'Enter the API base URL'],
    ['relative', '/app', URL_PARSER_ERROR],
    ['without a scheme', 'localhost:3000', 'The API URL must start with http:// or https://'],
    ['the page origin scheme', 'nuvra://localhost', 'The API URL must start with http:// or https://'],
  ])('an %s base URL is refused before any request, never reported as success', async (_name, base, error) => {
    const { fetchFn, requests } = scriptedFetch({ status: 200 });
    expect(await checkToken(base, 'tok', { fetchFn })).toEqual({ ok: false, error });
    expect(requests).toEqual([]);
  });
});

describe('fetchActiveTasks', () => {
  const task = { id: 1, title: 'Call Ana', status: 'in_progress', due_date: '2024-05-01T10:00:00Z', priority: 'high' };

  test('answers the list as sent, in order', async () => {
    const second = { id: 'b2', title: 'Send invoice', status: 'pending', description: null, chat_title: 'Work' };
    const body = JSON.stringify({ tasks: [task, second] });
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn })).toEqual({ tasks: [task, second] });
  });

  test.each([
    ['an empty object', '{}'],
    ['a null tasks member', '{"tasks":null}'],
    ['a JSON value other than an object', '[1,2]'],
    ['a JSON text', '"hello"'],
  ])('200 with %s gives an empty list without error', async (_name, body) => {
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn })).toEqual({ tasks: [] });
  });

  test.each([
    ['an error member', { status: 401, body: '{"error":"Token revoked"}' }, 'Token revoked'],
    ['an empty error member', { status: 403, body: '{"error":""}' }, ''],
    ['an error member that is a number', { status: 429, body: '{"error":42}' }, '42'],
    ['an empty object', { status: 500, body: '{}' }, 'Request failed (500)'],
    ['a JSON list', { status: 503, body: '[]' }, 'Request failed (503)'],
  ])('a failure answer with %s', async (_name, answer, error) => {
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch(answer).fetchFn })).toEqual({ tasks: [], error });
  });

  test.each([
    ['200 with an empty body', 200, ''],
    ['200 with HTML', 200, '<html></html>'],
    ['502 with a gateway HTML page', 502, '<html><body>Bad Gateway</body></html>'],
    ['500 with an empty body', 500, ''],
  ])('%s fails with the JSON reader message', async (_name, status, body) => {
    const result = await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ status, body }).fetchFn });
    expect(result).toEqual({ tasks: [], error: jsonReaderMessage(body) });
  });

  test('a JSON null body fails with the fallback text', async () => {
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body: 'null' }).fetchFn })).toEqual({
      tasks: [],
      error: NETWORK_ERROR,
    });
  });

  test.each([
    ['the HTTP client message', new TypeError('Cross-origin redirection denied'), 'Cross-origin redirection denied'],
    ['the fallback for the WebKit engine generic message', new TypeError('Load failed'), NETWORK_ERROR],
    ['the fallback for a failure without a message', new Error(''), NETWORK_ERROR],
  ])('a transport failure gives %s', async (_name, failure, error) => {
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch(failure).fetchFn })).toEqual({ tasks: [], error });
  });

  test.each([
    ['empty', '', 'Enter the API base URL'],
    ['relative', 'app/', URL_PARSER_ERROR],
    ['not http', 'ftp://svc.example', 'The API URL must start with http:// or https://'],
  ])('an %s base URL fails before any request', async (_name, base, error) => {
    const { fetchFn, requests } = scriptedFetch({ body: '{}' });
    expect(await fetchActiveTasks(base, 'tok', { fetchFn })).toEqual({ tasks: [], error });
    expect(requests).toEqual([]);
  });

  describe('answers outside the Task record', () => {
    test('ids that are not well-formed Unicode, too long or not finite are skipped', async () => {
      const longest = 'x'.repeat(256);
      const body = `{"tasks":[
        {"id":"\\ud800","title":"lone high surrogate","status":"open"},
        {"id":"a\\udc00b","title":"lone low surrogate","status":"open"},
        {"id":"\\udc00\\ud800","title":"surrogates in the wrong order","status":"open"},
        {"id":"${'x'.repeat(257)}","title":"257 characters","status":"open"},
        {"id":1e400,"title":"beyond the number range","status":"open"},
        {"id":"\\ud83d\\ude00","title":"a pair","status":"open"},
        {"id":"${longest}","title":"256 characters","status":"open"}
      ]}`;
      const result = await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn });
      expect(result.tasks.map((t) => t.title)).toEqual(['a pair', '256 characters']);
      expect(result.tasks.map((t) => t.id)).toEqual(['\u{1F600}', longest]);
    });

    test('unusable elements are skipped and the rest kept as they came', async () => {
      const malformed = { id: 4, title: 12, status: ['x'], description: 7, priority: null, due_date: {}, extra: 1 };
      const body = JSON.stringify({
        tasks: [
          null,
          5,
          'task',
          [task],
          { title: 'no id', status: 'pending' },
          { id: true, title: 'boolean id', status: 'pending' },
          { id: { n: 1 }, title: 'object id', status: 'pending' },
          { id: null, title: 'null id', status: 'pending' },
          task,
          { ...task, title: 'repeat of id 1' },
          { id: '1', title: 'text id 1 is another task', status: 'pending' },
          { id: 3 },
          malformed,
          { id: 0, title: 'id zero', status: 'open' },
          { id: '', title: 'empty text id', status: 'open' },
          { id: '', title: 'repeat of the empty text id', status: 'open' },
        ],
      });
      const result = await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn });
      expect(result).toEqual({
        tasks: [
          task,
          { id: '1', title: 'text id 1 is another task', status: 'pending' },
          { id: 3 },
          malformed,
          { id: 0, title: 'id zero', status: 'open' },
          { id: '', title: 'empty text id', status: 'open' },
        ],
      });
    });

    const longIds = Array.from({ length: 3000 }, (_, i) => i);
    test.each([
      ['an unusable element at the end', '{"tasks":[{"id":1},{"id":2},7]}', [1, 2]],
      ['a repeat at the end', '{"tasks":[{"id":1},{"id":2},{"id":1}]}', [1, 2]],
      ['a repeat far down a long list', JSON.stringify({ tasks: [...longIds, 0].map((id) => ({ id })) }), longIds],
      ['only unusable elements', '{"tasks":[null,[],{"id":true}]}', []],
      ['an empty list', '{"tasks":[]}', []],
    ])('%s: the listing still succeeds, without the element', async (_name, body, ids) => {
      const result = await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn });
      expect(result.error).toBeUndefined();
      expect(result.tasks.map((t) => t.id)).toEqual(ids);
    });

    test.each([
      ['an object', '{"tasks":{"id":1}}'],
      ['a number', '{"tasks":5}'],
      ['a text', '{"tasks":"[]"}'],
      ['false', '{"tasks":false}'],
    ])('a tasks member that is %s is an unexpected answer, however it begins', async (_name, body) => {
      expect(await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body }).fetchFn })).toEqual({
        tasks: [],
        error: 'Unexpected answer from Nuvra OS',
      });
    });
  });
});

/** An HTTP client whose answer never comes, or whose body never ends; `aborted` tells whether it was told to stop. */
function stalledFetch(stage: 'answer' | 'body') {
  const state = { aborted: false };
  const fetchFn = (async (_input: string | URL | Request, init: RequestInit = {}) => {
    init.signal?.addEventListener('abort', () => (state.aborted = true));
    if (stage === 'answer') return new Promise<Response>(() => {});
    return new Response(new ReadableStream({ start: (controller) => controller.enqueue(new Uint8Array([123])) }));
  }) as typeof fetch;
  return { fetchFn, state };
}

describe('time-out', () => {
  test.each([
    // The token check does not read a success body, so a body that never ends holds only the listing.
    ['no answer', 'answer', { ok: false, error: TIMED_OUT }],
    ['a body that never ends', 'body', { ok: true }],
  ] as const)('%s ends the listing after 30 seconds with the time-out text', async (_name, stage, tokenResult) => {
    const clock = new FakeClock();
    const { fetchFn, state } = stalledFetch(stage);
    const check = checkToken(BASE, 'tok', { fetchFn, timer: clock });
    let listing: unknown = null;
    void fetchActiveTasks(BASE, 'tok', { fetchFn, timer: clock }).then((result) => (listing = result));
    await settle();
    clock.advance(REQUEST_TIMEOUT_MS - 1);
    await settle();
    expect(listing).toBeNull();
    clock.advance(1);
    await settle();
    expect(listing).toEqual({ tasks: [], error: TIMED_OUT });
    expect(await check).toEqual(tokenResult);
    expect(state.aborted).toBe(true);
  });

  test('an answer in time leaves no timer behind', async () => {
    const clock = new FakeClock();
    await fetchActiveTasks(BASE, 'tok', { fetchFn: scriptedFetch({ body: '{}' }).fetchFn, timer: clock });
    await checkToken(BASE, 'tok', { fetchFn: scriptedFetch({ status: 401 }).fetchFn, timer: clock });
    expect(clock.pendingTimers).toBe(0);
  });
});

describe('answer size', () => {
  /** A body of `size` bytes in 64 KiB chunks that counts how many chunks were pulled. */
  function sizedFetch(status: number, size: number, fill: (chunk: Uint8Array) => void) {
    const state = { pulled: 0 };
    const chunkSize = 64 * 1024;
    const fetchFn = (async () => {
      let left = size;
      const body = new ReadableStream<Uint8Array>({
        pull(controller) {
          if (left <= 0) return controller.close();
          const chunk = new Uint8Array(Math.min(chunkSize, left));
          fill(chunk);
          left -= chunk.length;
          state.pulled += 1;
          controller.enqueue(chunk);
        },
      });
      return new Response(body, { status });
    }) as typeof fetch;
    return { fetchFn, state };
  }

  /** `{"tasks":[],"pad":"xxxx…"}` of exactly `size` bytes. */
  function paddedList(size: number) {
    const head = new TextEncoder().encode('{"tasks":[],"pad":"');
    const tail = new TextEncoder().encode('"}');
    let offset = 0;
    return (chunk: Uint8Array) => {
      for (let i = 0; i < chunk.length; i += 1, offset += 1) {
        chunk[i] =
          offset < head.length ? head[offset] : offset >= size - tail.length ? tail[offset - (size - tail.length)] : 120;
      }
    };
  }

  test('a listing of exactly the limit is read', async () => {
    const { fetchFn } = sizedFetch(200, ANSWER_LIMIT_BYTES, paddedList(ANSWER_LIMIT_BYTES));
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn })).toEqual({ tasks: [] });
  });

  test.each([
    ['a listing one byte over the limit', 200, ANSWER_LIMIT_BYTES + 1],
    ['an endless listing', 200, Number.POSITIVE_INFINITY],
    ['an endless failure answer', 502, Number.POSITIVE_INFINITY],
  ])('%s fails as too large, and reading stops at the limit', async (_name, status, size) => {
    const { fetchFn, state } = sizedFetch(status, size, paddedList(size));
    expect(await fetchActiveTasks(BASE, 'tok', { fetchFn })).toEqual({ tasks: [], error: TOO_LARGE });
    expect(state.pulled).toBeLessThanOrEqual(ANSWER_LIMIT_BYTES / (64 * 1024) + 2);
  });

  test('an endless refusal of the token fails as too large', async () => {
    const { fetchFn } = sizedFetch(401, Number.POSITIVE_INFINITY, (chunk) => chunk.fill(32));
    expect(await checkToken(BASE, 'tok', { fetchFn })).toEqual({ ok: false, error: TOO_LARGE });
  });
});
