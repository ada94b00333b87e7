import type { HostBridge } from '../host';
import { trimText } from '../service/trim';

/** The task service's public origin: used when no URL is stored, and as the URL field's initial text. */
export const DEFAULT_API_BASE_URL = 'https://app.nuvraos.com';

/** The most alert keys `notifiedTaskIds` keeps besides the due-soon keys of the tasks in the latest list. */
export const BOOKKEEPING_LIMIT = 500;

/** The page's store, resolved by the host inside the application data folder; the host opens it ahead of the page. */
const STORE_PATH = 'settings.json';

/** The user's two settings, with defaults applied. */
export interface Settings {
  apiBaseUrl: string;
  extensionToken: string;
  /**
   * True when a token is stored but the keyring cannot give it for now (locked, not answering, not running);
   * `extensionToken` is then empty, and the stored token is kept until a token is saved.
   */
  tokenUnavailable?: true;
}

/**
 * Every read and write of settings.json that the page makes. Each operation makes its host calls one after
 * the other and fails when one of them fails; none catches a failure.
 */
export interface SettingsAccess {
  openSettingsStore(): Promise<number>;
  readSettings(): Promise<Settings>;
  /**
   * The first read's record at once, when the host's answers for it are all in already; undefined
   * otherwise, and for every later read. Taken so, it is that first read.
   */
  readSettingsAhead(): Settings | undefined;
  /** Stores the fields the update holds (trimmed), then saves; answers once the file is written. */
  saveSettings(update: { apiBaseUrl?: string; extensionToken?: string }): Promise<void>;
  /** The alert keys already shown, oldest first. */
  readNotifiedKeys(): Promise<string[]>;
  /** Task ids as the service sent them; membership is by exact value (7 and "7" differ). */
  readKnownTaskIds(): Promise<(string | number)[]>;
  /** Stores the lists the update holds and saves once; an empty update does nothing. */
  saveBookkeeping(update: Bookkeeping): Promise<void>;
}

/** The alert bookkeeping of the settings file, as plain lists. */
export interface Bookkeeping {
  notifiedTaskIds?: string[];
  knownTaskIds?: (string | number)[];
}

/** The host adds "unavailable" for a stored token that the keyring cannot give for now. */
export type StoredEntry = [value: unknown, exists: boolean, state?: 'unavailable'];

/**
 * The answers to the calls of the page's first settings read, which the host's start-up script makes at
 * document start (the store's opening, then the URL and the token together), while the page's script still loads.
 */
export interface SettingsReadAhead {
  opening: Promise<number>;
  apiBaseUrl: Promise<StoredEntry>;
  extensionToken: Promise<StoredEntry>;
  /** All three answers, once all have come; undefined before that, and when one failed. */
  answers(): { rid: number; apiBaseUrl: StoredEntry; extensionToken: StoredEntry } | undefined;
}

/*
 * The program writes only strings for the two settings and arrays for the bookkeeping. A hand-edited file
 * may hold anything, so a value of another type reads as if the key were absent (like a stored null): a
 * number as the URL gives the default origin, an object as a bookkeeping list gives the empty list, and
 * the next write of that key replaces it with a value of the right type.
 */
function storedText(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

function storedList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function isTaskId(entry: unknown): entry is string | number {
  return typeof entry === 'string' || typeof entry === 'number';
}

function isAlertKey(entry: unknown): entry is string {
  return typeof entry === 'string';
}

/** The Settings record from the store's answers for the two keys. */
function settingsRecord([url]: StoredEntry, [token, , state]: StoredEntry): Settings {
  const apiBaseUrl = storedText(url) ?? DEFAULT_API_BASE_URL;
  const extensionToken = storedText(token) ?? '';
  if (state === 'unavailable' && extensionToken === '') return { apiBaseUrl, extensionToken, tokenUnavailable: true };
  return { apiBaseUrl, extensionToken };
}

/**
 * The stored entries followed by the new ones, each value once, first place kept. The due-soon keys of the
 * tasks in the list are all kept, whatever its length: dropping one would repeat its alert at the next pass.
 * Of the others the oldest go past BOOKKEEPING_LIMIT; a listed task's "new" key may go, since the known ids
 * hold the whole list and the latest tasks to leave it.
 */
export function mergeNotifiedKeys(
  stored: readonly string[],
  added: readonly string[],
  listIds: readonly (string | number)[],
): string[] {
  const merged = [...new Set([...stored, ...added])];
  const ofList = new Set<string>(listIds.map((id) => `${id}:due`));
  const excess = merged.filter((key) => !ofList.has(key)).length - BOOKKEEPING_LIMIT;
  if (excess <= 0) return merged;
  let dropped = 0;
  return merged.filter((key) => {
    if (ofList.has(key) || dropped === excess) return true;
    dropped += 1;
    return false;
  });
}

/**
 * `readAhead`: the host's answers for the first settings read, when it made one; its opening is the page's
 * one opening. They serve that read only, and only while the page has changed nothing: a read after the
 * page's own change, and every later read, asks the host afresh.
 */
export function createSettingsAccess(host: HostBridge, readAhead?: SettingsReadAhead): SettingsAccess {
  // One opening per page life: every later call answers from it, and a failed opening is not retried.
  let opening: Promise<number> | undefined = readAhead?.opening;
  let firstRead = readAhead;

  function openSettingsStore(): Promise<number> {
    opening ??= host.invoke<number>('store', 'load', {
      path: STORE_PATH,
      options: { defaults: {}, autoSave: true },
    });
    return opening;
  }

  async function get(rid: number, key: string): Promise<unknown> {
    // An absent key answers [null, false]; a stored null reads the same way.
    const [value] = await host.invoke<StoredEntry>('store', 'get', { rid, key });
    return value;
  }

  function set(rid: number, key: string, value: unknown): Promise<unknown> {
    return host.invoke('store', 'set', { rid, key, value });
  }

  async function save(rid: number): Promise<void> {
    await host.invoke('store', 'save', { rid });
  }

  async function readSettings(): Promise<Settings> {
    const ahead = firstRead;
    firstRead = undefined;
    const rid = await openSettingsStore();
    const entry = (key: 'apiBaseUrl' | 'extensionToken') =>
      ahead ? ahead[key] : host.invoke<StoredEntry>('store', 'get', { rid, key });
    const url = await entry('apiBaseUrl');
    return settingsRecord(url, await entry('extensionToken'));
  }

  function readSettingsAhead(): Settings | undefined {
    const answers = firstRead?.answers();
    if (!answers) return undefined;
    firstRead = undefined;
    return settingsRecord(answers.apiBaseUrl, answers.extensionToken);
  }

  async function saveSettings(update: { apiBaseUrl?: string; extensionToken?: string }): Promise<void> {
    firstRead = undefined;
    const rid = await openSettingsStore();
    if (update.apiBaseUrl !== undefined) {
      await set(rid, 'apiBaseUrl', trimText(update.apiBaseUrl) || DEFAULT_API_BASE_URL);
    }
    if (update.extensionToken !== undefined) {
      // The host keeps the token only in protected form; the empty token is stored as the empty text.
      await set(rid, 'extensionToken', trimText(update.extensionToken));
    }
    await save(rid);
  }

  async function readNotifiedKeys(): Promise<string[]> {
    const rid = await openSettingsStore();
    return storedList(await get(rid, 'notifiedTaskIds')).filter(isAlertKey);
  }

  async function readKnownTaskIds(): Promise<(string | number)[]> {
    const rid = await openSettingsStore();
    return storedList(await get(rid, 'knownTaskIds')).filter(isTaskId);
  }

  async function saveBookkeeping(update: Bookkeeping): Promise<void> {
    if (update.notifiedTaskIds === undefined && update.knownTaskIds === undefined) return;
    firstRead = undefined;
    const rid = await openSettingsStore();
    // Both lists in one save: a pass changes the file once.
    if (update.notifiedTaskIds !== undefined) await set(rid, 'notifiedTaskIds', update.notifiedTaskIds);
    if (update.knownTaskIds !== undefined) await set(rid, 'knownTaskIds', update.knownTaskIds);
    await save(rid);
  }

  return {
    openSettingsStore,
    readSettings,
    readSettingsAhead,
    saveSettings,
    readNotifiedKeys,
    readKnownTaskIds,
    saveBookkeeping,
  };
}
