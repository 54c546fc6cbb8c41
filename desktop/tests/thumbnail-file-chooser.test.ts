// The system file chooser of the product window: the product binary (no
// automation, which would answer file choosers itself) shows GTK's chooser when
// the studio's "Upload 16:9" is pressed, and the file picked there arrives in the
// studio and its media vault. Driven only through the X server (xdotool), like
// a user; where to click and how many Tab presses lead to the studio is read
// beforehand from an automation session of the same build, data and window size.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, startXvfb, type DesktopSession, type Xvfb } from '../../frontend/e2e/desktop/harness';

const ORIGIN = 'moonbrick://localhost';
const root = resolve(import.meta.dirname, '../..');
const binDir = process.env.MOONBRICK_DESKTOP_BIN ?? resolve(root, 'build/bin');
const TITLE = 'Moonbrick Video - Zaraderir Orozevu Ziravizerive';
const TAB = '\uE004';
const ENTER = '\uE007';

let xvfb: Xvfb;
let dir: string;
let session: DesktopSession | undefined;
let product: ChildProcess | undefined;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const x = (cmd: string, args: string[]) =>
  execFileSync(cmd, args, { env: { ...process.env, DISPLAY: xvfb.display }, encoding: 'utf8' });
const xdotool = (...args: string[]) => x('xdotool', args);
const selector = (css: string) => `document.querySelector(${JSON.stringify(css)}) !== null`;

async function until<T>(what: string, probe: () => T | undefined, timeoutMs = 30_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Top-level windows whose name contains `name`, as ids. */
const windowsNamed = (name: string): string[] =>
  x('xwininfo', ['-root', '-tree'])
    .split('\n')
    .filter((l) => l.includes(`"`) && l.split('"')[1]!.includes(name))
    .map((l) => l.trim().split(/\s+/)[0]!);

/** The centre of an element in window coordinates. */
const centre = (css: string) =>
  session!.executeScript<[number, number]>(
    `const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`,
  );

/** The number of Tab presses from the focused element to the first element matching `css`. */
async function tabsTo(css: string): Promise<number> {
  for (let n = 1; n <= 200; n++) {
    await session!.executeScript(`document.activeElement.setAttribute('data-tab-probe', '${n}');`);
    await session!.sendKeys(`[data-tab-probe="${n}"]`, TAB);
    if (await session!.executeScript<boolean>(`return document.activeElement.matches(${JSON.stringify(css)});`)) return n;
  }
  throw new Error(`${css} is not reachable with Tab`);
}

interface Route {
  dashboardLink: [number, number];
  discoveryTab: [number, number];
  searchInput: [number, number];
  tabsToStudio: number;
  sceneTab: [number, number];
  vaultMode: [number, number];
  upload: [number, number];
}

/** Signs up, searches the demo niche twice (so the second search is the cached one the product will see) and measures the route. */
async function measureRoute(): Promise<Route> {
  await session!.navigate(`${ORIGIN}/register`);
  await session!.waitFor(selector('#register-name'), 30_000);
  await session!.sendKeys('#register-name', 'Chooser Tester');
  await session!.sendKeys('#register-email', `chooser-${process.pid}-${Date.now()}@example.com`);
  await session!.sendKeys('#register-password', 'a long chooser passphrase');
  await session!.click('button[type="submit"]');
  await session!.waitFor('location.pathname === "/vault"', 30_000);
  const search = async () => {
    await session!.navigate(`${ORIGIN}/`);
    await session!.waitFor(selector('a[href="/dashboard"]'), 30_000);
    const dashboardLink = await centre('a[href="/dashboard"]');
    await session!.click('a[href="/dashboard"]');
    await session!.waitFor(selector('[data-testid="tab-discovery"]'), 30_000);
    const discoveryTab = await centre('[data-testid="tab-discovery"]');
    await session!.click('[data-testid="tab-discovery"]');
    await session!.waitFor(selector('[data-testid="search-input"]'), 30_000);
    const searchInput = await centre('[data-testid="search-input"]');
    await session!.sendKeys('[data-testid="search-input"]', `godot${ENTER}`);
    await session!.waitFor(selector('[data-testid="open-studio"]'), 30_000);
    return { dashboardLink, discoveryTab, searchInput };
  };
  await search();
  const route = await search();
  const tabsToStudio = await tabsTo('[data-testid="open-studio"]');
  await session!.sendKeys('[data-testid="open-studio"]', ENTER);
  await session!.waitFor(selector('[data-studio-tab="scene"]'), 30_000);
  const sceneTab = await centre('[data-studio-tab="scene"]');
  await session!.click('[data-studio-tab="scene"]');
  await session!.waitFor(selector('[data-background-mode="vault"]'));
  const vaultMode = await centre('[data-background-mode="vault"]');
  await session!.click('[data-background-mode="vault"]');
  await session!.waitFor(selector('input[data-vault-upload]'));
  await session!.executeScript(() => {
    const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.includes('Upload 16:9'));
    button!.setAttribute('data-upload-probe', '');
  });
  const upload = await centre('[data-upload-probe]');
  return { ...route, tabsToStudio, sceneTab, vaultMode, upload };
}

async function closeSession(): Promise<void> {
  await session!.closeWindow();
  await session!.waitForAppExit();
  await session!.quit();
  session = undefined;
}

beforeAll(async () => {
  xvfb = await startXvfb();
  dir = mkdtempSync(join(tmpdir(), 'mb-chooser-'));
});

afterAll(async () => {
  await session?.quit();
  if (product && product.exitCode === null && product.signalCode === null) product.kill('SIGKILL');
  await xvfb?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe('system file chooser in the product window', () => {
  it('a background picked in GTK\'s chooser arrives in the studio and its media vault', async () => {
    const env = { HOME: dir, XDG_DATA_HOME: join(dir, 'data') };
    const picture = join(dir, 'chooser-backdrop.png');
    // A 1×1 PNG: what matters is that its bytes arrive.
    const png = Buffer.from(
      'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNgYPgPAAEDAQAIicLsAAAAAElFTkSuQmCC',
      'base64',
    );
    writeFileSync(picture, png);

    session = await startDesktop({ xvfb, xdgDataHome: env.XDG_DATA_HOME, env: { HOME: dir } });
    const route = await measureRoute();
    await closeSession();

    product = spawn(join(binDir, 'moonbrick_desktop'), [], {
      env: { ...process.env, DISPLAY: xvfb.display, ...env, WAYLAND_DISPLAY: '' },
      stdio: 'ignore',
    });
    const main = await until('the main window', () => windowsNamed(TITLE)[0]);
    const click = async ([cx, cy]: [number, number], settle = 1500) => {
      xdotool('mousemove', '--window', main, String(cx), String(cy), 'click', '1');
      await sleep(settle);
    };
    // Fixed pauses stand in for what the X server cannot see (a page drawn);
    // they are generous for a loaded machine.
    await sleep(5000);
    await click(route.dashboardLink, 4000);
    await click(route.discoveryTab);
    await click(route.searchInput, 300);
    xdotool('type', '--delay', '20', 'godot');
    xdotool('key', 'Return');
    await sleep(5000);
    for (let i = 0; i < route.tabsToStudio; i++) xdotool('key', 'Tab');
    xdotool('key', 'Return');
    await sleep(4000);
    await click(route.sceneTab);
    await click(route.vaultMode);
    const before = new Set(x('xwininfo', ['-root', '-tree']).split('\n').map((l) => l.trim().split(/\s+/)[0]));
    await click(route.upload, 500);
    // GTK's chooser opens as a new top-level window of a real size ("Select File").
    const chooser = await until('the file chooser', () =>
      x('xwininfo', ['-root', '-tree'])
        .split('\n')
        .filter((l) => /^\s{5}0x/.test(l) && l.split('"')[1] !== TITLE && !/\s10x10\+/.test(l))
        .map((l) => l.trim().split(/\s+/)[0]!)
        .find((id) => !before.has(id)),
    );
    xdotool('windowfocus', '--sync', chooser);
    xdotool('key', '--window', chooser, 'ctrl+l');
    await sleep(500);
    xdotool('type', '--window', chooser, '--delay', '10', picture);
    await sleep(500);
    xdotool('key', '--window', chooser, 'Return');
    await until('the chooser to close', () => (windowsNamed('').includes(chooser) ? undefined : true), 15_000).catch(() => {});
    await sleep(3000);
    execFileSync(join(binDir, 'moonbrick_test_wm_close'), [main], { env: { ...process.env, DISPLAY: xvfb.display } });
    await until('the product to exit', () => (product!.exitCode !== null || product!.signalCode !== null ? true : undefined), 20_000);

    // The vault the studio saved while the product ran holds the picked file.
    session = await startDesktop({ xvfb, xdgDataHome: env.XDG_DATA_HOME, env: { HOME: dir } });
    const stored = await session.executeScript<string | null>('return localStorage.getItem("tarnix_media_vault_v1");');
    const items = JSON.parse(stored ?? '[]') as Array<{ name: string; dataUrl: string; category: string }>;
    expect(items.map((i) => [i.name, i.category])).toEqual([['chooser-backdrop.png', 'asset']]);
    expect(items[0]!.dataUrl).toBe(`data:image/png;base64,${png.toString('base64')}`);
  });
});
