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
  /** Stores the fields the update holds (trimmed), then saves; answers once the file is written. */
  saveSettings(update: { apiBaseUrl?: string; extensionToken?: string }): Promise<void>;
  readNotifiedKeys(): Promise<Set<string>>;
  /**
   * Appends the keys not yet recorded and saves. The due-soon key of every task in `listIds` (the ids of the
   * list shown) stays; of the other keys, the newest BOOKKEEPING_LIMIT. An empty list of keys does nothing.
   */
  addNotifiedKeys(keys: string[], listIds: readonly (string | number)[]): Promise<void>;
  /** Task ids as the service sent them; membership is by exact value (7 and "7" differ). */
  readKnownTaskIds(): Promise<Set<string | number>>;
  /** Stores the ids of the whole list, in order, repeats kept; saves. */
  replaceKnownTaskIds(ids: (string | number)[]): Promise<void>;
}

/** The host adds "unavailable" for a stored token that the keyring cannot give for now. */
type StoredEntry = [value: unknown, exists: boolean, state?: 'unavailable'];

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

/**
 * The stored entries followed by the new ones, each value once, first place kept. The due-soon keys of the
 * tasks in the list are all kept, whatever its length: dropping one would repeat its alert at the next pass.
 * Of the others the oldest go past BOOKKEEPING_LIMIT; a listed task's "new" key may go, since the known ids
 * hold the whole list.
 */
function mergeKeys(
  stored: readonly unknown[],
  added: readonly string[],
  listIds: readonly (string | number)[],
): unknown[] {
  const merged = [...new Set([...stored, ...added])];
  const ofList = new Set<unknown>(listIds.map((id) => `${id}:due`));
  const excess = merged.filter((key) => !ofList.has(key)).length - BOOKKEEPING_LIMIT;
  if (excess <= 0) return merged;
  let dropped = 0;
  return merged.filter((key) => {
    if (ofList.has(key) || dropped === excess) return true;
    dropped += 1;
    return false;
  });
}

export function createSettingsAccess(host: HostBridge): SettingsAccess {
  // One opening per page life: every later call answers from it, and a failed opening is not retried.
  let opening: Promise<number> | undefined;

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
    const rid = await openSettingsStore();
    const apiBaseUrl = storedText(await get(rid, 'apiBaseUrl')) ?? DEFAULT_API_BASE_URL;
    const [token, , state] = await host.invoke<StoredEntry>('store', 'get', { rid, key: 'extensionToken' });
    const extensionToken = storedText(token) ?? '';
    if (state === 'unavailable' && extensionToken === '') return { apiBaseUrl, extensionToken, tokenUnavailable: true };
    return { apiBaseUrl, extensionToken };
  }

  async function saveSettings(update: { apiBaseUrl?: string; extensionToken?: string }): Promise<void> {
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

  async function readNotifiedKeys(): Promise<Set<string>> {
    const rid = await openSettingsStore();
    return new Set(storedList(await get(rid, 'notifiedTaskIds')).filter(isAlertKey));
  }

  async function addNotifiedKeys(keys: string[], listIds: readonly (string | number)[]): Promise<void> {
    if (keys.length === 0) return;
    const rid = await openSettingsStore();
    const stored = storedList(await get(rid, 'notifiedTaskIds'));
    await set(rid, 'notifiedTaskIds', mergeKeys(stored, keys, listIds));
    await save(rid);
  }

  async function readKnownTaskIds(): Promise<Set<string | number>> {
    const rid = await openSettingsStore();
    return new Set(storedList(await get(rid, 'knownTaskIds')).filter(isTaskId));
  }

  async function replaceKnownTaskIds(ids: (string | number)[]): Promise<void> {
    const rid = await openSettingsStore();
    // The whole list, however long: an id left out would be announced as new at the next pass. The answer
    // limit and the bound on a text id's length bound it.
    await set(rid, 'knownTaskIds', ids);
    await save(rid);
  }

  return {
    openSettingsStore,
    readSettings,
    saveSettings,
    readNotifiedKeys,
    addNotifiedKeys,
    readKnownTaskIds,
    replaceKnownTaskIds,
  };
}
