import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { startDesktop, type DesktopSession } from '../../frontend/e2e/desktop/harness';

let session: DesktopSession | undefined;
const dirs: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(join(tmpdir(), 'mb-shell-'));
  dirs.push(d);
  return d;
};

async function waitUntil(probe: () => boolean, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (!probe()) {
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// WebKit web processes below `root` (only the ones our session started).
function webProcessesBelow(root: number): number[] {
  const children = new Map<number, number[]>();
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(ppid, [...(children.get(ppid) ?? []), pid]);
    } catch {
      /* gone meanwhile */
    }
  }
  const found: number[] = [];
  const todo = [...(children.get(root) ?? [])];
  while (todo.length) {
    const pid = todo.pop()!;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.startsWith('/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess')) found.push(pid);
    } catch {
      continue;
    }
    todo.push(...(children.get(pid) ?? []));
  }
  return found;
}

afterEach(async () => {
  await session?.quit();
  session = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

describe('desktop window through WebDriver', () => {
  it('renders the entry document from the app origin', async () => {
    session = await startDesktop();
    expect(await session.url()).toBe('moonbrick://localhost/');
    // Rendered text read back through the driver: the page, not the not-found answer.
    await session.waitFor(() => document.body !== null && document.body.innerText.trim().length > 0);
    const text = await session.text('body');
    expect(text.trim().length).toBeGreaterThan(0);
    expect(text).not.toContain('asset not found');
    const info = await session.executeScript<{ origin: string; html: number; scripts: number }>(() => ({
      origin: location.origin,
      html: document.documentElement.outerHTML.length,
      scripts: document.scripts.length,
    }));
    expect(info.origin).toBe('moonbrick://localhost');
    expect(info.html).toBeGreaterThan(100);
    const png = await session.screenshot();
    expect(png.subarray(1, 4).toString()).toBe('PNG');
  });

  it('serves pages under the content-security policy and reports what it refuses', async () => {
    session = await startDesktop();
    await session.waitFor(() => document.querySelector('nav') !== null);
    const headers = await session.executeAsyncScript<Record<string, string | null>>(async () => {
      const r = await fetch('/vault');
      return {
        policy: r.headers.get('content-security-policy'),
        nosniff: r.headers.get('x-content-type-options'),
        referrer: r.headers.get('referrer-policy'),
      };
    });
    expect(headers.policy).toContain("frame-ancestors 'none'");
    expect(headers.policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
    expect(headers.nosniff).toBe('nosniff');
    expect(headers.referrer).toBe('no-referrer');
    // The web UI started without a violation; an outside picture and an
    // injected inline script are refused, and the harness sees both.
    expect(session.cspViolations()).toEqual([]);
    const ran = await session.executeAsyncScript<boolean>(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.__injected = true';
      document.head.appendChild(script);
      const img = document.createElement('img');
      img.src = 'https://tracker.invalid/pixel.png';
      document.body.appendChild(img);
      await new Promise((r) => setTimeout(r, 300));
      return (window as unknown as { __injected?: boolean }).__injected === true;
    });
    expect(ran).toBe(false);
    await waitUntil(() => session!.cspViolations().length >= 2);
    const seen = session.cspViolations().join('\n');
    expect(seen).toContain('tracker.invalid');
    session.clearCspViolations();
  });

  it('creates the storage directory with missing parents and keeps local storage across a restart', async () => {
    const home = join(tempDir(), 'deep', 'er');
    session = await startDesktop({ xdgDataHome: home });
    expect(statSync(join(home, 'io.moonbrick.desktop')).isDirectory()).toBe(true);
    const token = `kept-${Date.now()}`;
    await session.executeScript((t: string) => localStorage.setItem('moonbrick_shell_probe', t), [token]);
    await session.closeWindow();
    expect(await session.waitForAppExit()).toBe(true);
    await session.quit();

    session = await startDesktop({ xdgDataHome: home });
    expect(await session.executeScript(() => localStorage.getItem('moonbrick_shell_probe'))).toBe(token);
  });

  it('keeps the main view on the app origin', async () => {
    const home = tempDir();
    session = await startDesktop({ env: { HOME: home } });
    // A page-driven navigation to another site goes to the system browser; one to a
    // local file is dropped; a data URL is saved as a download, never shown.
    const go = (u: string) =>
      session!.executeScript((target: string) => {
        location.href = target;
      }, [u]);
    await go('https://example.invalid/');
    await waitUntil(() => session!.externalOpens().length >= 1);
    await go('file:///etc/hostname');
    await go('data:text/html,<h1>hi</h1>');
    await waitUntil(() => existsSync(join(home, 'Downloads')) && readdirSync(join(home, 'Downloads')).length === 1);
    expect(await session.executeScript(() => location.origin)).toBe('moonbrick://localhost');
    expect(session.externalOpens()).toEqual(['https://example.invalid/']);
    // window.open gives the page no new window.
    expect(await session.executeScript(() => window.open('https://example.invalid/') === null)).toBe(true);
  });

  it('hands outside links to the system browser and drops other schemes', async () => {
    session = await startDesktop();
    await session.executeScript(() => {
      for (const [id, href, target] of [
        ['same-tab', 'https://example.invalid/watch?v=1', ''],
        ['new-tab', 'https://example.invalid/new', '_blank'],
        ['file', 'file:///etc/hostname', ''],
      ]) {
        const a = document.createElement('a');
        a.id = id!;
        a.href = href!;
        a.target = target!;
        a.textContent = id!;
        a.style.display = 'block';
        document.body.prepend(a);
      }
    });
    await session.click('#same-tab');
    await session.click('#new-tab');
    await session.click('#file');
    await waitUntil(() => session!.externalOpens().length >= 2);
    // Let a late (wrong) third launch show up before judging.
    await new Promise((r) => setTimeout(r, 1000));
    expect(session.externalOpens().sort()).toEqual(['https://example.invalid/new', 'https://example.invalid/watch?v=1']);
    expect(await session.executeScript(() => location.href)).toBe('moonbrick://localhost/');
  });

  it('saves downloads into the download directory, never over an existing file', async () => {
    const home = tempDir();
    session = await startDesktop({ env: { HOME: home } });
    const zipSize = await session.executeAsyncScript<number>(async () =>
      (await (await fetch('/tarnix-creator-dock-firefox.zip')).arrayBuffer()).byteLength,
    );
    await session.executeScript(() => {
      const links: [string, string, string | null][] = [
        // A canvas export (blob) twice under one name, a data URL, an app file with
        // and without the download attribute.
        ['png1', URL.createObjectURL(new Blob(['first'], { type: 'image/png' })), 'My Video-1280x720.png'],
        ['png2', URL.createObjectURL(new Blob(['second'], { type: 'image/png' })), 'My Video-1280x720.png'],
        ['data', 'data:text/plain,hello%20world', '../notes.txt'],
        ['icon', '/favicon.ico', 'icon.ico'],
        ['zip', '/tarnix-creator-dock-firefox.zip', null],
      ];
      for (const [id, href, name] of links) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        if (name !== null) a.download = name;
        a.textContent = id;
        a.style.display = 'block';
        document.body.prepend(a);
      }
    });
    const dir = join(home, 'Downloads');
    const files = () => (existsSync(dir) ? readdirSync(dir).filter((f) => !f.endsWith('.wkdownload')).sort() : []);
    await session.click('#png1');
    await waitUntil(() => files().length === 1);
    for (const id of ['#png2', '#data', '#icon', '#zip']) await session.click(id);
    await waitUntil(() => files().length === 5);
    expect(files()).toEqual([
      'My Video-1280x720 (1).png',
      'My Video-1280x720.png',
      'favicon.ico',
      'notes.txt',
      'tarnix-creator-dock-firefox.zip',
    ]);
    await waitUntil(() => readFileSync(join(dir, 'My Video-1280x720 (1).png'), 'utf8') === 'second');
    expect(readFileSync(join(dir, 'My Video-1280x720.png'), 'utf8')).toBe('first');
    expect(readFileSync(join(dir, 'notes.txt'), 'utf8')).toBe('hello world');
    await waitUntil(() => statSync(join(dir, 'tarnix-creator-dock-firefox.zip')).size === zipSize);
    expect(readFileSync(join(dir, 'tarnix-creator-dock-firefox.zip')).subarray(0, 2).toString()).toBe('PK');
    // The app keeps its own files private (umask 077), but what the user saves
    // gets the permissions the user's umask gives.
    const userMode = 0o666 & ~process.umask();
    for (const f of ['My Video-1280x720.png', 'notes.txt', 'favicon.ico', 'tarnix-creator-dock-firefox.zip']) {
      await waitUntil(() => (statSync(join(dir, f)).mode & 0o777) === userMode);
    }
    expect(statSync(dir).mode & 0o777).toBe(0o777 & ~process.umask());
    // The window still shows the app.
    expect(await session.executeScript(() => location.href)).toBe('moonbrick://localhost/');
  });

  it('saves nothing for a link to an app file the build does not have', async () => {
    const home = tempDir();
    session = await startDesktop({ env: { HOME: home } });
    await session.executeScript(() => {
      const a = document.createElement('a');
      a.id = 'missing';
      a.href = '/no-such-extension.zip';
      a.download = 'no-such-extension.zip';
      a.textContent = 'missing';
      a.style.display = 'block';
      document.body.prepend(a);
    });
    await session.click('#missing');
    await waitUntil(() =>
      session!.output.includes('a download failed: moonbrick://localhost/no-such-extension.zip is not available'),
    );
    const dir = join(home, 'Downloads');
    expect(existsSync(dir) ? readdirSync(dir) : []).toEqual([]);
  });

  it('denies permission requests', async () => {
    session = await startDesktop();
    const result = await session.executeAsyncScript<string>(
      () =>
        new Promise<string>((done) =>
          navigator.geolocation.getCurrentPosition(
            () => done('granted'),
            (e) => done(`error ${e.code}`),
          ),
        ),
    );
    expect(result).toBe('error 1'); // PERMISSION_DENIED
    expect(await session.executeAsyncScript(() => Notification.requestPermission())).toBe('denied');
  });

  it('serves app-origin files to fetch() with their type and the window origin, under load', async () => {
    session = await startDesktop();
    const r = await session.executeAsyncScript<{
      icon: [number, string | null, string | null, number];
      manifest: { id?: string };
      manifestType: string | null;
      parallel: { ok: number; sizes: number[] };
    }>(async () => {
      const icon = await fetch('/favicon.ico');
      const bytes = (await icon.arrayBuffer()).byteLength;
      const m = await fetch('/_assets/builds/latest.json?t=1');
      // Many requests in flight at once: every one is answered, with the same bytes.
      const all = await Promise.all(
        Array.from({ length: 60 }, (_, i) => fetch(i % 2 ? '/favicon.ico' : '/_assets/builds/latest.json')),
      );
      const sizes = await Promise.all(all.map(async (x) => (await x.arrayBuffer()).byteLength));
      return {
        icon: [icon.status, icon.headers.get('Content-Type'), icon.headers.get('Access-Control-Allow-Origin'), bytes],
        manifestType: m.headers.get('Content-Type'),
        manifest: await m.json(),
        parallel: { ok: all.filter((x) => x.status === 200).length, sizes: [...new Set(sizes)].sort((a, b) => a - b) },
      };
    });
    expect(r.icon[0]).toBe(200);
    expect(r.icon[1]).toBe('image/vnd.microsoft.icon');
    expect(r.icon[2]).toBe('moonbrick://localhost');
    expect(r.icon[3]).toBeGreaterThan(0);
    expect(r.manifestType).toBe('application/json');
    expect(typeof r.manifest.id).toBe('string');
    expect(r.parallel.ok).toBe(60);
    expect(r.parallel.sizes).toHaveLength(2);
  });

  it('has no zoom key bindings', async () => {
    session = await startDesktop();
    const before = await session.executeScript<number>(() => window.devicePixelRatio);
    // Ctrl with "+", "=" and "-", then Ctrl+0 (WebDriver key codes: \uE009 is Control).
    for (const key of ['+', '=', '-', '+']) await session.sendKeys('body', `\uE009${key}\uE009`);
    expect(await session.executeScript<number>(() => window.devicePixelRatio)).toBe(before);
    expect(await session.executeScript<number>(() => window.innerWidth)).toBe(1280);
  });

  it('reloads the page in a new web process after the page process crashed, but not in a loop', async () => {
    session = await startDesktop();
    const [first] = webProcessesBelow(session.driverPid);
    expect(first).toBeDefined();
    process.kill(first!, 'SIGKILL');
    let second: number | undefined;
    await waitUntil(() => {
      second = webProcessesBelow(session!.driverPid).find((p) => p !== first);
      return second !== undefined && session!.output.includes("the page's process ended unexpectedly; reloading the page");
    });
    // (The WebDriver session does not follow the page into its new process, so
    // the check stays with the processes and the shell's own notice.)
    // A second crash right away is left alone rather than reloaded again and again.
    // Killing a web process in its first moments aborts WebKit itself (its launch
    // handshake); wait until the new one is up and running its threads.
    await waitUntil(() => {
      try {
        return readdirSync(`/proc/${second}/task`).length >= 5;
      } catch {
        return false;
      }
    });
    process.kill(second!, 'SIGKILL');
    await waitUntil(() => session!.output.includes('the page stopped again right after a reload; not reloading'));
  });

  it('loads a client-side route directly from the app origin', async () => {
    session = await startDesktop();
    // /login has no file of its own: the app origin answers with the entry document,
    // and the web UI shows that route.
    await session.navigate('moonbrick://localhost/login');
    await session.waitFor(() => document.readyState === 'complete' && document.body.innerText.trim().length > 0);
    expect(await session.url()).toBe('moonbrick://localhost/login');
    expect(await session.text('body')).not.toContain('asset not found');
  });
});
