// Drives the real desktop window in end-to-end tests: a private Xvfb server, a
// WebKitWebDriver on a free port and a WebDriver session on the test-only
// automation build of the desktop app (its main web view, its real storage).
//
//   const app = await startDesktop({ xdgDataHome: dir });
//   await app.waitFor(() => document.querySelector('h1') !== null);
//   expect(await app.text('h1')).toContain('Moonbrick');
//   await app.quit();
//
// Links the app hands to the system browser are recorded, never opened:
// app.externalOpens() lists them.
//
// The automation binary comes from MOONBRICK_DESKTOP_AUTOMATION (default
// build/bin/moonbrick_desktop_automation, relative to the repository root).
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export const automationBinary = (): string =>
  resolve(repoRoot, process.env.MOONBRICK_DESKTOP_AUTOMATION ?? 'build/bin/moonbrick_desktop_automation');

export interface Xvfb {
  /** The value for DISPLAY, e.g. ":99". */
  display: string;
  stop(): Promise<void>;
}

function stopProcess(child: ChildProcess, group: boolean): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) {
    return Promise.resolve();
  }
  return new Promise((done) => {
    const timer = setTimeout(() => {
      try {
        if (group) process.kill(-child.pid!, 'SIGKILL');
        else child.kill('SIGKILL');
      } catch {
        /* already gone */
      }
    }, 3000);
    child.once('exit', () => {
      clearTimeout(timer);
      done();
    });
    try {
      if (group) process.kill(-child.pid!, 'SIGTERM');
      else child.kill('SIGTERM');
    } catch {
      clearTimeout(timer);
      done();
    }
  });
}

/** Starts Xvfb on a display number it finds free itself (1920x1080, 24 bits). */
export function startXvfb(): Promise<Xvfb> {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  return new Promise((done, fail) => {
    let out = '';
    let err = '';
    child.stderr!.on('data', (d: Buffer) => (err += d.toString()));
    const fd3 = child.stdio[3] as NodeJS.ReadableStream;
    fd3.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /^(\d+)\n/.exec(out);
      if (m) done({ display: `:${m[1]}`, stop: () => stopProcess(child, false) });
    });
    child.once('exit', (code) => fail(new Error(`Xvfb exited (${code}) before it was ready: ${err}`)));
    child.once('error', fail);
  });
}

/** A TCP port on the loopback interface that was free a moment ago. */
export function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => done(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Processes of a process group (by /proc), other than `except`.
function groupMembers(pgid: number, except: number): number[] {
  const pids: number[] = [];
  for (const name of readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid) || pid === except) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // fields: state, ppid, pgrp, ...; a zombie has already finished its work.
      if (Number(fields[2]) === pgid && fields[0] !== 'Z') pids.push(pid);
    } catch {
      /* gone meanwhile */
    }
  }
  return pids;
}

export interface DesktopOptions {
  /** XDG_DATA_HOME of the app. Default: a fresh temporary directory, removed by quit(). */
  xdgDataHome?: string;
  /** Extra environment for the app (and the driver that starts it). */
  env?: Record<string, string>;
  /** Arguments given to the app (it ignores them). */
  args?: string[];
  /** An Xvfb to reuse; by default each session starts its own and stops it in quit(). */
  xvfb?: Xvfb;
  /** Wait until the entry document has loaded (default true). */
  waitForLoad?: boolean;
}

// A stand-in for the desktop's web browser, so that links the app hands to the
// system browser are recorded instead of opening a real one: a default handler
// for http, https and mailto links that appends each address to a file.
function installRecordingBrowser(dir: string): { env: NodeJS.ProcessEnv; record: string } {
  const record = join(dir, 'opened.txt');
  const script = join(dir, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(dir, 'applications'), { recursive: true });
  writeFileSync(
    join(dir, 'applications', 'moonbrick-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test Browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n',
  );
  const config = join(dir, 'config');
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, 'mimeapps.list'),
    '[Default Applications]\n' +
      ['http', 'https', 'mailto'].map((s) => `x-scheme-handler/${s}=moonbrick-test-browser.desktop\n`).join(''),
  );
  return {
    record,
    env: {
      XDG_CONFIG_HOME: config,
      XDG_DATA_DIRS: `${dir}:${process.env.XDG_DATA_DIRS ?? '/usr/local/share:/usr/share'}`,
    },
  };
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export class DesktopSession {
  private constructor(
    readonly display: string,
    readonly xdgDataHome: string,
    private readonly base: string,
    private readonly driver: ChildProcess,
    private readonly ownXvfb: Xvfb | undefined,
    private readonly ownDataDir: boolean,
    private readonly log: { text: string },
    private readonly auxDir: string,
    private readonly openedRecord: string,
  ) {}

  private violationsFrom = 0;

  /**
   * Content-Security-Policy violations the page reported (WebKit writes them to
   * the console, which the test build prints) since the start or the last
   * clearCspViolations(). Any left fail quit().
   */
  cspViolations(): string[] {
    return this.log.text
      .slice(this.violationsFrom)
      .split('\n')
      .filter((line) => /Content Security Policy/.test(line));
  }

  /** Forgets the violations so far (for a test that provokes them on purpose). */
  clearCspViolations(): void {
    this.violationsFrom = this.log.text.length;
  }

  /** Addresses the app handed to the system browser so far, in order. */
  externalOpens(): string[] {
    if (!existsSync(this.openedRecord)) return [];
    return readFileSync(this.openedRecord, 'utf8').split('\n').filter((l) => l !== '');
  }

  /** Process id of the driver; the app and WebKit's helpers run in its process group. */
  get driverPid(): number {
    return this.driver.pid!;
  }

  /** Everything the driver and the app wrote to stdout and stderr so far. */
  get output(): string {
    return this.log.text;
  }

  static async start(options: DesktopOptions = {}): Promise<DesktopSession> {
    const ownXvfb = options.xvfb ? undefined : await startXvfb();
    const xvfb = options.xvfb ?? ownXvfb!;
    const ownDataDir = options.xdgDataHome === undefined;
    const xdgDataHome = options.xdgDataHome ?? mkdtempSync(join(tmpdir(), 'moonbrick-desktop-'));
    const port = await freePort();
    const log = { text: '' };
    const auxDir = mkdtempSync(join(tmpdir(), 'moonbrick-desktop-aux-'));
    const browser = installRecordingBrowser(auxDir);
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      ...browser.env,
      ...options.env,
      DISPLAY: xvfb.display,
      XDG_DATA_HOME: xdgDataHome,
    };
    delete env.WAYLAND_DISPLAY;
    // Its own process group, so quit() also ends the app the driver started.
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    driver.stdout!.on('data', (d: Buffer) => (log.text += d.toString()));
    driver.stderr!.on('data', (d: Buffer) => (log.text += d.toString()));
    const base = `http://127.0.0.1:${port}`;
    const cleanup = async () => {
      await stopProcess(driver, true);
      await ownXvfb?.stop();
      if (ownDataDir) rmSync(xdgDataHome, { recursive: true, force: true });
      rmSync(auxDir, { recursive: true, force: true });
    };
    try {
      for (let i = 0; ; i++) {
        try {
          const r = await fetch(`${base}/status`);
          if (r.ok) break;
        } catch {
          /* not listening yet */
        }
        if (i > 200) throw new Error(`WebKitWebDriver did not start: ${log.text}`);
        await sleep(50);
      }
      const created = (await call(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: automationBinary(), args: options.args ?? [] },
          },
        },
      })) as { sessionId: string };
      const session = new DesktopSession(
        xvfb.display,
        xdgDataHome,
        `${base}/session/${created.sessionId}`,
        driver,
        ownXvfb,
        ownDataDir,
        log,
        auxDir,
        browser.record,
      );
      if (options.waitForLoad ?? true) await session.waitFor(() => document.readyState === 'complete');
      return session;
    } catch (e) {
      await cleanup();
      throw e;
    }
  }

  private cmd(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, path, body);
  }

  /** Loads a URL in the main view (app-origin paths like "moonbrick://localhost/vault"). */
  async navigate(url: string): Promise<void> {
    await this.cmd('POST', '/url', { url });
  }

  async url(): Promise<string> {
    return (await this.cmd('GET', '/url')) as string;
  }

  async title(): Promise<string> {
    return (await this.cmd('GET', '/title')) as string;
  }

  /**
   * Runs a script in the page. A function is sent as its source and called with
   * `args`; a string is a function body (use `return`).
   */
  async executeScript<T = unknown>(script: string | ((...args: any[]) => unknown), args: unknown[] = []): Promise<T> {
    const body = typeof script === 'string' ? script : `return (${script.toString()}).apply(null, arguments);`;
    return (await this.cmd('POST', '/execute/sync', { script: body, args })) as T;
  }

  /**
   * Runs an asynchronous script. A function may return a promise, whose value
   * is the result; a string body gets the WebDriver callback as its last argument.
   */
  async executeAsyncScript<T = unknown>(
    script: string | ((...args: any[]) => unknown),
    args: unknown[] = [],
  ): Promise<T> {
    const body =
      typeof script === 'string'
        ? script
        : `const done = arguments[arguments.length - 1];
           Promise.resolve().then(() => (${script.toString()}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
             .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.stack || e) }));`;
    const result = (await this.cmd('POST', '/execute/async', { script: body, args })) as
      | { ok: boolean; v?: T; e?: string }
      | T;
    if (typeof script === 'string') return result as T;
    const r = result as { ok: boolean; v?: T; e?: string };
    if (!r.ok) throw new Error(`page script failed: ${r.e}`);
    return r.v as T;
  }

  /** Polls a page predicate until it is truthy; throws after `timeoutMs`. */
  async waitFor(predicate: string | (() => unknown), timeoutMs = 20000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        if (await this.executeScript<boolean>(typeof predicate === 'string' ? `return !!(${predicate});` : `return !!(${predicate.toString()})();`)) return;
      } catch (e) {
        // A navigation in progress can interrupt a script; try again.
        if (!(e instanceof WebDriverError)) throw e;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${predicate.toString()}`);
      await sleep(50);
    }
  }

  /** The WebDriver id of the first element matching a CSS selector. */
  async findElement(css: string): Promise<string> {
    const v = (await this.cmd('POST', '/element', { using: 'css selector', value: css })) as Record<string, string>;
    return v[ELEMENT_KEY]!;
  }

  async findElements(css: string): Promise<string[]> {
    const v = (await this.cmd('POST', '/elements', { using: 'css selector', value: css })) as Record<string, string>[];
    return v.map((e) => e[ELEMENT_KEY]!);
  }

  private async id(target: string | { element: string }): Promise<string> {
    return typeof target === 'string' ? this.findElement(target) : target.element;
  }

  /** Clicks an element (CSS selector, or `{ element: id }`). */
  async click(target: string | { element: string }): Promise<void> {
    await this.cmd('POST', `/element/${await this.id(target)}/click`, {});
  }

  /** Types text into an element, like a user. */
  async sendKeys(target: string | { element: string }, text: string): Promise<void> {
    await this.cmd('POST', `/element/${await this.id(target)}/value`, { text });
  }

  async clear(target: string | { element: string }): Promise<void> {
    await this.cmd('POST', `/element/${await this.id(target)}/clear`, {});
  }

  /** The rendered text of an element. */
  async text(target: string | { element: string }): Promise<string> {
    return (await this.cmd('GET', `/element/${await this.id(target)}/text`)) as string;
  }

  /**
   * Moves script and element commands into a frame of the page (its index, or
   * an element id of the iframe), or back to the top document with null.
   */
  async switchToFrame(frame: number | { element: string } | null): Promise<void> {
    const id = frame === null || typeof frame === 'number' ? frame : { [ELEMENT_KEY]: frame.element };
    await this.cmd('POST', '/frame', { id });
  }

  /** PNG of the window's page. */
  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.cmd('GET', '/screenshot')) as string, 'base64');
  }

  /** Closes the main window, as a user would; the app then ends. */
  async closeWindow(): Promise<void> {
    await this.cmd('DELETE', '/window');
  }

  /**
   * Waits until the app and WebKit's helper processes have ended by themselves
   * (after closeWindow()): WebKit writes local storage and cookies to disk while
   * its processes shut down. Returns false if they are still running at the end.
   */
  async waitForAppExit(timeoutMs = 10000): Promise<boolean> {
    const deadline = Date.now() + timeoutMs;
    while (this.driver.pid !== undefined && groupMembers(this.driver.pid, this.driver.pid).length > 0) {
      if (Date.now() > deadline) return false;
      await sleep(50);
    }
    return true;
  }

  /**
   * Ends the session and stops the app, the driver and (if it owns it) Xvfb;
   * rejects when the page reported a content-security violation.
   */
  async quit(): Promise<void> {
    try {
      await this.cmd('DELETE', '');
    } catch {
      /* the app may be gone already */
    }
    // Give WebKit's processes a moment to finish writing storage before the group is stopped.
    await this.waitForAppExit(3000);
    await stopProcess(this.driver, true);
    await this.ownXvfb?.stop();
    if (this.ownDataDir) rmSync(this.xdgDataHome, { recursive: true, force: true });
    rmSync(this.auxDir, { recursive: true, force: true });
    const violations = this.cspViolations();
    if (violations.length > 0) throw new Error(`Content-Security-Policy violations:\n${violations.join('\n')}`);
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const r = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  let parsed: { value?: unknown } = {};
  try {
    parsed = JSON.parse(text) as { value?: unknown };
  } catch {
    throw new WebDriverError('invalid response', `${method} ${path}: ${r.status} ${text}`);
  }
  const value = parsed.value as { error?: string; message?: string } | null | undefined;
  if (!r.ok || (value && typeof value === 'object' && 'error' in value && typeof value.error === 'string')) {
    throw new WebDriverError(value?.error ?? String(r.status), `${method} ${path}: ${value?.message ?? text}`);
  }
  return parsed.value;
}

/** Starts the desktop app under WebDriver; see DesktopOptions. */
export const startDesktop = (options: DesktopOptions = {}): Promise<DesktopSession> => DesktopSession.start(options);
