// What the desktop app keeps is its user's alone, and its pages reach no native
// code: the real window, its real data directory, under a private Xvfb.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { startDesktop, type DesktopSession } from '../../frontend/e2e/desktop/harness';

const TITLE = 'Moonbrick Video - Zaraderir Orozevu Ziravizerive';
const SEALED = 'q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4mrze8=';
const SEALED_2 = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIj';

let session: DesktopSession | undefined;
const dirs: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(join(tmpdir(), 'mb-private-'));
  dirs.push(d);
  return d;
};

afterEach(async () => {
  await session?.quit();
  session = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

interface Answer {
  status: number;
  body: unknown;
}

const pageFetch = (app: DesktopSession, path: string, init: { method?: string; body?: unknown; token?: string } = {}) =>
  app.executeAsyncScript<Answer>(
    async (p: string, method: string, body: string | null, token: string | null) => {
      const headers: Record<string, string> = {};
      if (body !== null) headers['Content-Type'] = 'application/json';
      if (token !== null) headers.Authorization = `Bearer ${token}`;
      const r = await fetch(p, { method, headers, body });
      const text = await r.text();
      return { status: r.status, body: text ? JSON.parse(text) : null };
    },
    [path, init.method ?? 'GET', init.body === undefined ? null : JSON.stringify(init.body), init.token ?? null],
  );

async function signIn(app: DesktopSession, email: string): Promise<string> {
  const login = await pageFetch(app, '/api/auth/login', { method: 'POST', body: { email, password: 'correct horse battery' } });
  expect(login.status).toBe(200);
  return (login.body as { token: string }).token;
}

// Every entry below `dir` with its permission bits, as "path mode" lines for readable failures.
function modes(dir: string): { path: string; mode: number; isDir: boolean; isFile: boolean }[] {
  const out: { path: string; mode: number; isDir: boolean; isFile: boolean }[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      const st = statSync(p);
      out.push({ path: p.slice(dir.length), mode: st.mode & 0o777, isDir: st.isDirectory(), isFile: st.isFile() });
      if (st.isDirectory()) walk(p);
    }
  };
  walk(dir);
  return out;
}

function bytesBelow(dir: string, prefix: string): string {
  return readdirSync(dir)
    .filter((n) => n.startsWith(prefix))
    .map((n) => readFileSync(join(dir, n)).toString('latin1'))
    .join('');
}

describe('private files of the desktop app', () => {
  it('keeps the data directory 0700 and every file in it 0600, under umask 022, across a restart', async () => {
    const home = tempDir();
    const data = join(home, 'io.moonbrick.desktop');
    // What an older version left behind: an open directory and a readable file.
    mkdirSync(join(data, 'old'), { recursive: true, mode: 0o755 });
    writeFileSync(join(data, 'old', 'notes'), 'x', { mode: 0o644 });
    chmodSync(data, 0o755);
    const saved = process.umask(0o022);
    try {
      session = await startDesktop({ xdgDataHome: home });
      const email = `files-${Date.now()}@example.com`;
      const reg = await pageFetch(session, '/api/auth/register', {
        method: 'POST',
        body: { name: 'Files', email, password: 'correct horse battery' },
      });
      expect(reg.status).toBe(201);
      let token = await signIn(session, email);
      const save = await pageFetch(session, '/api/vault/keys', {
        method: 'POST',
        token,
        body: { youtube_key: SEALED, gemini_key: SEALED_2, deepseek_key: null },
      });
      expect(save.status).toBe(200);
      // The web UI's own storage: the sign-in token in local storage, and a cookie.
      await session.executeScript((t: string) => {
        localStorage.setItem('tarnix_auth_token', t);
        document.cookie = 'moonbrick_probe=1; max-age=86400';
      }, [token]);
      await session.closeWindow();
      expect(await session.waitForAppExit()).toBe(true);
      await session.quit();

      session = await startDesktop({ xdgDataHome: home });
      expect(await session.executeScript(() => localStorage.getItem('tarnix_auth_token'))).toBe(token);
      token = await signIn(session, email);
      const keys = await pageFetch(session, '/api/vault/keys', { token });
      expect(keys.body).toEqual({ youtube_key: SEALED, gemini_key: SEALED_2, deepseek_key: '' });

      // No sealed key can be read from the database files.
      const db = bytesBelow(data, 'moonbrick.db');
      expect(db.length).toBeGreaterThan(0);
      expect(db).not.toContain(SEALED);
      expect(db).not.toContain(SEALED_2);

      const entries = modes(data);
      const names = entries.map((e) => e.path);
      expect(names).toContain('/moonbrick.db');
      expect(names).toContain('/at-rest.key');
      expect(names.some((n) => n.includes('localstorage'))).toBe(true);
      expect(names.some((n) => n.includes('cookies'))).toBe(true);
      // Directories 0700, files 0600; anything else (the single-instance socket) its owner's alone.
      const wrong = entries
        .filter((e) => (e.isDir ? e.mode !== 0o700 : e.isFile ? e.mode !== 0o600 : (e.mode & 0o077) !== 0))
        .map((e) => `${e.path} ${e.mode.toString(8)}`);
      expect(wrong).toEqual([]);
      expect(statSync(data).mode & 0o777).toBe(0o700);
    } finally {
      process.umask(saved);
    }
  });

  it('answers no key, and says why, for a database copied without its key', async () => {
    const home = tempDir();
    session = await startDesktop({ xdgDataHome: home });
    const email = `copy-${Date.now()}@example.com`;
    await pageFetch(session, '/api/auth/register', { method: 'POST', body: { name: 'C', email, password: 'correct horse battery' } });
    const token = await signIn(session, email);
    expect((await pageFetch(session, '/api/vault/keys', { method: 'POST', token, body: { youtube_key: SEALED } })).status).toBe(200);
    await session.closeWindow();
    expect(await session.waitForAppExit()).toBe(true);
    await session.quit();

    const other = tempDir();
    mkdirSync(join(other, 'io.moonbrick.desktop'));
    for (const name of readdirSync(join(home, 'io.moonbrick.desktop')).filter((n) => n.startsWith('moonbrick.db'))) {
      copyFileSync(join(home, 'io.moonbrick.desktop', name), join(other, 'io.moonbrick.desktop', name));
    }
    session = await startDesktop({ xdgDataHome: other });
    const copiedToken = await signIn(session, email);
    const keys = await pageFetch(session, '/api/vault/keys', { token: copiedToken });
    expect(keys.status).toBe(200);
    expect(keys.body).toEqual({ youtube_key: '', gemini_key: '', deepseek_key: '' });
    expect(session.output).toContain('copied without its key');
  });
});

describe('no native command from a page', () => {
  it('gives the page no channel to native code, and script changes nothing native', async () => {
    session = await startDesktop();
    const display = session.display;
    const x11 = (cmd: string, args: string[]) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
    const windowId = () =>
      x11('xwininfo', ['-root', '-tree'])
        .split('\n')
        .find((l) => l.includes(`"${TITLE}"`))
        ?.trim()
        .split(/\s+/)[0];
    const id = windowId();
    expect(id).toBeDefined();

    const seen = await session.executeAsyncScript<{
      webkit: string;
      messageHandlers: string;
      extraNatives: string[];
      attempts: string[];
    }>(async () => {
      // WebKit puts a "webkit" object (with messageHandlers) on a page only when
      // the embedder registered a script message handler for it.
      const w = window as unknown as Record<string, unknown>;
      const webkit = typeof w.webkit;
      const messageHandlers = typeof (w.webkit as { messageHandlers?: unknown } | undefined)?.messageHandlers;
      // Native functions on the page's window that a fresh frame's window lacks
      // would be something the shell injected.
      const frame = document.createElement('iframe');
      document.body.appendChild(frame);
      const fresh = new Set(Object.getOwnPropertyNames(frame.contentWindow!));
      const extraNatives = Object.getOwnPropertyNames(window).filter((name) => {
        if (fresh.has(name)) return false;
        try {
          const v = w[name];
          return typeof v === 'function' && /\[native code\]/.test(Function.prototype.toString.call(v));
        } catch {
          return false;
        }
      });
      frame.remove();
      // Everything a page could try to reach the shell with.
      const attempts: string[] = [];
      const tryIt = (what: string, f: () => unknown) => {
        try {
          f();
          attempts.push(`${what}: ran`);
        } catch (e) {
          attempts.push(`${what}: ${(e as Error).name}`);
        }
      };
      tryIt('postMessage to a handler', () =>
        (w.webkit as { messageHandlers: Record<string, { postMessage(m: unknown): void }> }).messageHandlers.external!.postMessage('x'),
      );
      tryIt('title', () => (document.title = 'changed by the page'));
      await new Promise((r) => setTimeout(r, 500));
      return { webkit, messageHandlers, extraNatives, attempts };
    });
    expect(seen.webkit).toBe('undefined');
    expect(seen.messageHandlers).toBe('undefined');
    expect(seen.extraNatives).toEqual([]);
    expect(seen.attempts[0]).toBe('postMessage to a handler: TypeError');
    // The window keeps its title: nothing native followed the script.
    await new Promise((r) => setTimeout(r, 500));
    expect(windowId()).toBe(id);
    expect(x11('xprop', ['-id', id!, '_NET_WM_NAME'])).toContain(`"${TITLE}"`);
    expect(await session.executeScript(() => location.href)).toBe('moonbrick://localhost/');
  });
});
