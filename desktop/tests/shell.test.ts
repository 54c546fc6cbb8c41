import { mkdtempSync, rmSync, statSync } from 'node:fs';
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

afterEach(async () => {
  await session?.quit();
  session = undefined;
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

describe('desktop window through WebDriver', () => {
  it('renders the entry document from the app origin', async () => {
    session = await startDesktop();
    expect(await session.url()).toBe('moonbrick://localhost/');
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

  it('creates the storage directory with missing parents and keeps local storage across a restart', async () => {
    const home = join(tempDir(), 'deep', 'er');
    session = await startDesktop({ xdgDataHome: home });
    expect(statSync(join(home, 'io.moonbrick.desktop')).isDirectory()).toBe(true);
    const token = `kept-${Date.now()}`;
    await session.executeScript((t: string) => localStorage.setItem('moonbrick_shell_probe', t), [token]);
    await session.closeWindow();
    await session.quit();

    session = await startDesktop({ xdgDataHome: home });
    expect(await session.executeScript(() => localStorage.getItem('moonbrick_shell_probe'))).toBe(token);
  });

  it('keeps the main view on the app origin', async () => {
    session = await startDesktop();
    // A page-driven navigation to another site, a file and a data URL never leave the app.
    for (const target of ['https://example.invalid/', 'file:///etc/passwd', 'data:text/html,hi']) {
      await session.executeScript((u: string) => {
        location.href = u;
      }, [target]);
    }
    await new Promise((r) => setTimeout(r, 500));
    expect(await session.executeScript(() => location.origin)).toBe('moonbrick://localhost');
    // window.open gives the page no new window.
    expect(await session.executeScript(() => window.open('https://example.invalid/') === null)).toBe(true);
  });

  it('moves between app-origin paths', async () => {
    session = await startDesktop();
    await session.navigate('moonbrick://localhost/vault');
    await session.waitFor(() => document.readyState === 'complete');
    expect(await session.url()).toBe('moonbrick://localhost/vault');
  });
});
