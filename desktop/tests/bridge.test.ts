// The in-process backend behind moonbrick://localhost/api, reached by the page's
// own fetch() calls in the real window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type DesktopSession } from '../../frontend/e2e/desktop/harness';

let app: DesktopSession;

beforeAll(async () => {
  app = await startDesktop();
});
afterAll(async () => {
  await app?.quit();
});

async function waitUntil(probe: () => boolean, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

interface Answer {
  status: number;
  type: string | null;
  body: unknown;
}

// fetch() from the page, answered with status, Content-Type and parsed JSON.
const pageFetch = (path: string, init: { method?: string; body?: unknown; token?: string } = {}) =>
  app.executeAsyncScript<Answer>(
    async (p: string, method: string, body: string | null, token: string | null) => {
      const headers: Record<string, string> = {};
      if (body !== null) headers['Content-Type'] = 'application/json';
      if (token !== null) headers.Authorization = `Bearer ${token}`;
      const r = await fetch(p, { method, headers, body });
      const text = await r.text();
      let parsed: unknown = text;
      try {
        parsed = JSON.parse(text);
      } catch {
        /* not JSON */
      }
      return { status: r.status, type: r.headers.get('Content-Type'), body: parsed };
    },
    [path, init.method ?? 'GET', init.body === undefined ? null : JSON.stringify(init.body), init.token ?? null],
  );

describe('/api when the database cannot be opened', () => {
  it('answers 503 with a JSON error and keeps serving the web UI', async () => {
    const { mkdirSync, mkdtempSync, rmSync } = await import('node:fs');
    const { tmpdir } = await import('node:os');
    const { join } = await import('node:path');
    const home = mkdtempSync(join(tmpdir(), 'mb-bridge-'));
    // A directory where the database file should be.
    mkdirSync(join(home, 'io.moonbrick.desktop', 'moonbrick.db'), { recursive: true });
    const broken = await startDesktop({ xdgDataHome: home });
    try {
      const r = await broken.executeAsyncScript<[number, unknown, number]>(async () => {
        const a = await fetch('/api/auth/login', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: '{"email":"a@b.c","password":"12345678"}',
        });
        const page = await fetch('/');
        return [a.status, await a.json(), page.status];
      });
      expect(r[0]).toBe(503);
      expect(r[1]).toEqual({ error: 'account storage unavailable' });
      expect(r[2]).toBe(200);
    } finally {
      await broken.quit();
      rmSync(home, { recursive: true, force: true });
    }
  });
});

describe('/api in the desktop app', () => {
  it('answers the health check from the backend', async () => {
    const r = await pageFetch('/api/health');
    expect(r.status).toBe(200);
    expect(r.type).toContain('application/json');
    expect(r.body).toEqual({ status: 'ok' });
  });

  it('registers, signs in and reaches the signed-in user’s keys', async () => {
    const email = `creator-${Date.now()}@example.com`;
    const reg = await pageFetch('/api/auth/register', {
      method: 'POST',
      body: { name: 'Creator', email, password: 'correct horse battery' },
    });
    expect(reg.status).toBeGreaterThanOrEqual(200);
    expect(reg.status).toBeLessThan(300);

    const bad = await pageFetch('/api/auth/login', { method: 'POST', body: { email, password: 'wrong password!' } });
    expect(bad.status).toBeGreaterThanOrEqual(400);

    const login = await pageFetch('/api/auth/login', {
      method: 'POST',
      body: { email, password: 'correct horse battery' },
    });
    expect(login.status).toBe(200);
    const user = login.body as { token: string; email: string; role: string };
    expect(user.email).toBe(email);
    expect(user.role).toBe('creator');
    expect(user.token.length).toBeGreaterThan(20);

    const keys = await pageFetch('/api/vault/keys', { token: user.token });
    expect(keys.status).toBe(200);
    expect(keys.body).toEqual({ youtube_key: '', gemini_key: '', deepseek_key: '' });
    expect((await pageFetch('/api/vault/keys')).status).toBe(401);
  });

  it('hands the backend the body as sent, up to its size limit', async () => {
    const huge = await app.executeAsyncScript<number>(async () => {
      const r = await fetch('/api/auth/register', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ name: 'x'.repeat(200 * 1024), email: 'big@example.com', password: 'long enough' }),
      });
      return r.status;
    });
    expect(huge).toBe(413);
    const wrongType = await app.executeAsyncScript<number>(async () => {
      const r = await fetch('/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: '{}' });
      return r.status;
    });
    expect(wrongType).toBe(415);
  });

  it('keeps its database inside the storage directory', async () => {
    const { existsSync } = await import('node:fs');
    const { join } = await import('node:path');
    expect(existsSync(join(app.xdgDataHome, 'io.moonbrick.desktop', 'moonbrick.db'))).toBe(true);
  });

  it('refuses a request sent from another origin', async () => {
    const email = `foreign-${Date.now()}@example.com`;
    // A sandboxed frame has an opaque origin: its requests carry "Origin: null".
    await app.executeScript(() => {
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.src = '/index.html';
      f.id = 'foreign';
      document.body.appendChild(f);
    });
    await app.switchToFrame(0);
    await app.waitFor(() => document.readyState === 'complete' && location.href.endsWith('/index.html'));
    const seen = await app.executeAsyncScript<{ origin: string; outcome: string }>(
      async (e: string) => {
        let outcome: string;
        try {
          const r = await fetch('moonbrick://localhost/api/auth/register', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ name: 'Foreign', email: e, password: 'correct horse battery' }),
          });
          outcome = `status ${r.status}`;
        } catch (err) {
          outcome = `blocked ${String(err)}`;
        }
        return { origin: self.origin, outcome };
      },
      [email],
    );
    await app.switchToFrame(null);
    expect(seen.origin).toBe('null');
    expect(seen.outcome).not.toMatch(/status 2\d\d/);
    // The page policy stops the opaque origin first (the handler's own Origin
    // check stands behind it); the violations it reports are the expected ones.
    await waitUntil(() => app.cspViolations().length > 0);
    for (const v of app.cspViolations()) expect(v).toMatch(/Refused to (load|connect to) moonbrick:\/\/localhost\//);
    app.clearCspViolations();

    // Nothing was created by the refused request: the same address can still be registered here.
    const reg = await pageFetch('/api/auth/register', {
      method: 'POST',
      body: { name: 'Home', email, password: 'correct horse battery' },
    });
    expect(reg.status).toBeGreaterThanOrEqual(200);
    expect(reg.status).toBeLessThan(300);
  });
});
