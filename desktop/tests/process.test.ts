// The product binary itself, started like a user starts it, observed from the
// X server (xprop, xwininfo) and from its standard streams.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { automationBinary, startXvfb, type Xvfb } from '../../frontend/e2e/desktop/harness';

const root = resolve(import.meta.dirname, '../..');
const binDir = process.env.MOONBRICK_DESKTOP_BIN ?? resolve(root, 'build/bin');
const product = join(binDir, 'moonbrick_desktop');
const wmClose = join(binDir, 'moonbrick_test_wm_close');
const TITLE = 'Moonbrick Video - Zaraderir Orozevu Ziravizerive';
const BANNER = Buffer.from('\u{1F680} [Moonbrick Desktop] Rurovadiz Desktop Engine initialized.\n', 'utf8');

let xvfb: Xvfb;
const running: ChildProcess[] = [];
const dirs: string[] = [];
const tempDir = () => {
  const d = mkdtempSync(join(tmpdir(), 'mb-proc-'));
  dirs.push(d);
  return d;
};

beforeAll(async () => {
  xvfb = await startXvfb();
});
afterAll(async () => {
  await xvfb?.stop();
});
afterEach(() => {
  for (const p of running.splice(0)) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

interface App {
  child: ChildProcess;
  stdout: () => Buffer;
  stderr: () => string;
  exited: Promise<number | null>;
}

function launch(binary: string, args: string[], env: Record<string, string | undefined>): App {
  const fullEnv: NodeJS.ProcessEnv = { ...process.env, DISPLAY: xvfb.display, ...env };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete fullEnv[k];
  delete fullEnv.WAYLAND_DISPLAY;
  const child = spawn(binary, args, { env: fullEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  running.push(child);
  const out: Buffer[] = [];
  let err = '';
  child.stdout!.on('data', (d: Buffer) => out.push(d));
  child.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  const exited = new Promise<number | null>((r) => {
    child.once('close', (code) => r(code));
    // A missing binary fails the test that started it, with the reason.
    child.once('error', (e) => {
      err += String(e);
      r(-1);
    });
  });
  return { child, stdout: () => Buffer.concat(out), stderr: () => err, exited };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string, probe: () => T | undefined, timeoutMs = 30000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const x11 = (cmd: string, args: string[]) =>
  execFileSync(cmd, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });

// Top-level windows carrying the main title, as "0x..." ids.
const windowsTitled = (title: string): string[] =>
  x11('xwininfo', ['-root', '-tree'])
    .split('\n')
    .filter((l) => l.includes(`"${title}"`))
    .map((l) => l.trim().split(/\s+/)[0]!);

async function startProduct(args: string[] = [], env: Record<string, string | undefined> = {}) {
  const app = launch(product, args, { XDG_DATA_HOME: tempDir(), ...env });
  await until('the banner', () => (app.stdout().length >= BANNER.length ? true : undefined));
  const id = await until('the main window', () => windowsTitled(TITLE)[0]);
  return { app, id };
}

async function closeByWindowManager(app: App, id: string) {
  execFileSync(wmClose, [id], { env: { ...process.env, DISPLAY: xvfb.display } });
  return Promise.race([app.exited, sleep(15000).then(() => 'still running')]);
}

describe('moonbrick_desktop', () => {
  it('opens the configured window, prints the banner once and ends when the window is closed', async () => {
    const { app, id } = await startProduct([], { GTK_THEME: 'Adwaita' });
    // Give a second banner (if any) time to appear before comparing the bytes.
    await sleep(1000);
    expect(app.stdout().equals(BANNER)).toBe(true);
    expect(BANNER.length).toBe(63);
    expect(windowsTitled(TITLE)).toHaveLength(1);

    const props = x11('xprop', ['-id', id, 'WM_NAME', '_NET_WM_NAME', '_GTK_THEME_VARIANT', 'WM_NORMAL_HINTS']);
    expect(props).toContain(`_NET_WM_NAME(UTF8_STRING) = "${TITLE}"`);
    // Dark variant even though the desktop theme is the light Adwaita.
    expect(props).toContain('_GTK_THEME_VARIANT(UTF8_STRING) = "dark"');
    expect(props).toContain('program specified minimum size: 1024 by 720');
    expect(props).not.toMatch(/maximum size/); // resizable and maximizable: no upper bound

    const info = x11('xwininfo', ['-id', id]);
    expect(info).toMatch(/Width: 1280\n/);
    expect(info).toMatch(/Height: 840\n/);

    // The compiled-in icon: 32 x 32, every pixel opaque (ARGB cardinals).
    const icon = x11('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON']);
    const numbers = icon.slice(icon.indexOf('=') + 1).split(',').map((s) => Number(s.trim()));
    expect(numbers.slice(0, 2)).toEqual([32, 32]);
    const pixels = numbers.slice(2, 2 + 1024);
    expect(pixels).toHaveLength(1024);
    expect(pixels.every((p) => p >>> 24 === 0xff)).toBe(true);
    expect(new Set(pixels).size).toBeGreaterThan(2); // a picture, not a flat square

    // The page runs in WebKit's sandbox: the web process is started through bubblewrap.
    // (The web process starts while the page loads, so look until it is there.)
    const children = () => execFileSync('ps', ['-o', 'args=', '--ppid', String(app.child.pid)], { encoding: 'utf8' });
    const web = await until('the web process', () => children().split('\n').find((l) => l.includes('WebKitWebProcess')));
    expect(web).toMatch(/^\S*bwrap .*WebKitWebProcess/);

    expect(await closeByWindowManager(app, id)).toBe(0);
    expect(app.stdout().equals(BANNER)).toBe(true);
    expect(windowsTitled(TITLE)).toHaveLength(0);
  });

  it('ignores its arguments, including GTK and X options', async () => {
    const { app, id } = await startProduct(['--help', '--version', '--display=:9999', '--gtk-debug=all', '-x', 'https://example.com/']);
    expect(x11('xwininfo', ['-id', id])).toMatch(/Width: 1280\n/);
    await sleep(500);
    expect(app.stdout().equals(BANNER)).toBe(true);
    expect(await closeByWindowManager(app, id)).toBe(0);
  });

  it('creates ~/.local/share/io.moonbrick.desktop when XDG_DATA_HOME is unset', async () => {
    const home = tempDir();
    const { app, id } = await startProduct([], { HOME: home, XDG_DATA_HOME: undefined });
    expect(statSync(join(home, '.local/share/io.moonbrick.desktop')).isDirectory()).toBe(true);
    expect(await closeByWindowManager(app, id)).toBe(0);
  });

  it('re-creates a deleted storage directory on the next start', async () => {
    const data = tempDir();
    const first = await startProduct([], { XDG_DATA_HOME: data });
    expect(await closeByWindowManager(first.app, first.id)).toBe(0);
    rmSync(join(data, 'io.moonbrick.desktop'), { recursive: true });
    const second = await startProduct([], { XDG_DATA_HOME: data });
    expect(existsSync(join(data, 'io.moonbrick.desktop'))).toBe(true);
    expect(await closeByWindowManager(second.app, second.id)).toBe(0);
  });

  it('reports an unusable storage location and opens no window', async () => {
    const data = tempDir();
    // A file where the directory's parent should be.
    execFileSync('touch', [join(data, 'blocked')]);
    const app = launch(product, [], { XDG_DATA_HOME: join(data, 'blocked') });
    expect(await Promise.race([app.exited, sleep(20000).then(() => 'still running')])).toBe(1);
    expect(app.stderr()).toMatch(/^Failed to setup app: cannot create the storage directory .*\n$/m);
    expect(app.stdout().length).toBe(0);
  });
});

describe('start-up failure', () => {
  it('says in one line that the display cannot be opened', async () => {
    const app = launch(product, [], { XDG_DATA_HOME: tempDir(), DISPLAY: undefined });
    expect(await Promise.race([app.exited, sleep(20000).then(() => 'still running')])).toBe(1);
    expect(app.stderr()).toBe('error while running the application: cannot open the display\n');
    expect(app.stdout().length).toBe(0);
  });

  it('exits with 101 and one line on stderr when the context cannot be built', async () => {
    const app = launch(automationBinary(), [], { XDG_DATA_HOME: tempDir(), MOONBRICK_TEST_FAIL_CONTEXT: '1' });
    expect(await Promise.race([app.exited, sleep(20000).then(() => 'still running')])).toBe(101);
    expect(app.stderr()).toBe('error while creating the generated application context: injected failure\n');
    expect(app.stdout().length).toBe(0);
    expect(windowsTitled(TITLE)).toHaveLength(0);
  });
});

// One app per storage directory. Raising a window needs a window manager, so
// these run on their own display with openbox managing it.
describe('a second start', () => {
  let wm: ChildProcess | undefined;
  beforeAll(async () => {
    wm = spawn('openbox', ['--sm-disable', '--config-file', '/dev/null'], {
      env: { ...process.env, DISPLAY: xvfb.display },
      stdio: 'ignore',
    });
    await until('the window manager', () =>
      /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(x11('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])) ? true : undefined,
    );
  });
  afterAll(() => {
    wm?.kill('SIGTERM');
  });

  const activeWindow = () => {
    const m = /window id # (0x[0-9a-f]+)/.exec(x11('xprop', ['-root', '_NET_ACTIVE_WINDOW']));
    return m ? Number.parseInt(m[1]!, 16) : 0;
  };

  it('raises the running window and ends without a window, a banner or a write', async () => {
    const data = tempDir();
    const first = await startProduct([], { XDG_DATA_HOME: data });
    // The window is named after the application id, which its menu entry carries.
    expect(x11('xprop', ['-id', first.id, 'WM_CLASS'])).toContain('WM_CLASS(STRING) = "io.moonbrick.desktop", "io.moonbrick.desktop"');

    // Another app (its own storage) takes the focus away.
    const other = await startProduct([], { XDG_DATA_HOME: tempDir() });
    await until('the other window active', () => (activeWindow() === Number(other.id) ? true : undefined));

    const storage = join(data, 'io.moonbrick.desktop');
    const before = new Map(readdirSync(storage).map((f) => [f, statSync(join(storage, f)).mtimeMs]));
    const second = launch(product, ['--new-window'], { XDG_DATA_HOME: data });
    expect(await Promise.race([second.exited, sleep(30000).then(() => 'still running')])).toBe(0);
    expect(second.stdout().length).toBe(0);
    expect(second.stderr()).toBe('moonbrick: Moonbrick Video is already running; its window was brought to the front\n');

    await until('the first window active', () => (activeWindow() === Number(first.id) ? true : undefined));
    expect(windowsTitled(TITLE)).toHaveLength(2); // the first app's and the other one's, no third
    expect(first.app.stdout().equals(BANNER)).toBe(true);
    // The second start changed nothing in the storage directory.
    const after = new Map(readdirSync(storage).map((f) => [f, statSync(join(storage, f)).mtimeMs]));
    for (const [name, mtime] of before) {
      if (name !== 'instance.sock') expect(after.get(name), name).toBe(mtime);
    }

    expect(await closeByWindowManager(other.app, other.id)).toBe(0);
    expect(await closeByWindowManager(first.app, first.id)).toBe(0);
  });

  it('takes over a storage directory whose app has died', async () => {
    const data = tempDir();
    const first = await startProduct([], { XDG_DATA_HOME: data });
    first.app.child.kill('SIGKILL');
    await first.app.exited;
    // The lock went with the process; the socket file it left behind is stale.
    expect(existsSync(join(data, 'io.moonbrick.desktop', 'instance.sock'))).toBe(true);
    const again = await startProduct([], { XDG_DATA_HOME: data });
    expect(await closeByWindowManager(again.app, again.id)).toBe(0);
  });
});
