// The thumbnail studio inside the real desktop window (WebKitGTK under Xvfb,
// driven through WebKitWebDriver): a creator photo and a background chosen
// from disk arrive in the studio and on the canvas, and the PNG download lands
// in the download directory under the name made from the video's title.
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type DesktopSession } from '../../frontend/e2e/desktop/harness';

const ORIGIN = 'moonbrick://localhost';

let app: DesktopSession | undefined;
let home: string;

/** A solid-colour PNG of the given size (CRCs computed, so any decoder accepts it). */
function solidPng(width: number, height: number, rgb: [number, number, number]): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf: Buffer) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const selector = (css: string) => `document.querySelector(${JSON.stringify(css)}) !== null`;

/** The colour of one canvas pixel of the stage. */
const stagePixel = (x: number, y: number) =>
  app!.executeScript<number[]>(
    `return Array.from(document.querySelector('[data-stage-canvas]').getContext('2d').getImageData(${x}, ${y}, 1, 1).data);`,
  );

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), 'mb-studio-'));
  writeFileSync(join(home, 'face.png'), solidPng(200, 200, [0, 200, 0]));
  writeFileSync(join(home, 'backdrop.png'), solidPng(320, 180, [0, 0, 230]));
  app = await startDesktop({ env: { HOME: home } });
  // A fresh account: the dashboard is for signed-in users.
  await app.navigate(`${ORIGIN}/register`);
  await app.waitFor(selector('#register-name'), 30_000);
  await app.sendKeys('#register-name', 'Studio Tester');
  await app.sendKeys('#register-email', `studio-${process.pid}-${Date.now()}@example.com`);
  await app.sendKeys('#register-password', 'a long studio passphrase');
  await app.click('button[type="submit"]');
  await app.waitFor('location.pathname === "/vault"', 30_000);
  // Without a YouTube key a niche search gives the built-in demo report.
  await app.navigate(`${ORIGIN}/dashboard`);
  await app.waitFor(selector('[data-testid="tab-discovery"]'), 30_000);
  await app.click('[data-testid="tab-discovery"]');
  await app.waitFor(selector('[data-testid="search-input"]'), 30_000);
  await app.sendKeys('[data-testid="search-input"]', 'godot');
  await app.click('[data-testid="search-submit"]');
  await app.waitFor(selector('[data-testid="open-studio"]'), 30_000);
  await app.click('[data-testid="open-studio"]');
  await app.waitFor(selector('[data-stage-canvas]'), 30_000);
}, 180_000);

afterAll(async () => {
  await app?.quit();
  if (home) rmSync(home, { recursive: true, force: true });
});

describe('thumbnail studio in the desktop window', () => {
  it('a creator photo chosen from disk shows in the face tab and on the canvas', async () => {
    await app!.click('[data-studio-tab="face"]');
    await app!.waitFor(selector('input[data-face-upload]'));
    await app!.sendKeys('input[data-face-upload]', join(home, 'face.png'));
    await app!.waitFor(() => document.body.textContent!.includes('Active Creator Portrait'));
    // The photo fills the right face box (800, 180, 440, 540): pure green inside it.
    await app!.waitFor(
      `(() => { const d = document.querySelector('[data-stage-canvas]').getContext('2d').getImageData(1020, 450, 1, 1).data; return d[1] > 150 && d[0] < 60 && d[2] < 60; })()`,
    );
    const [r, g, b] = await stagePixel(1020, 450);
    expect(g).toBeGreaterThan(150);
    expect(r + b).toBeLessThan(120);
  });

  it('a background chosen from disk becomes the canvas background and enters the media vault', async () => {
    await app!.click('[data-studio-tab="scene"]');
    await app!.waitFor(selector('[data-background-mode="vault"]'));
    await app!.click('[data-background-mode="vault"]');
    await app!.waitFor(selector('input[data-vault-upload]'));
    await app!.sendKeys('input[data-vault-upload]', join(home, 'backdrop.png'));
    await app!.waitFor(selector('[data-vault-grid] img'));
    // Under the vignette the blue backdrop still dominates the top-left corner's neighbourhood.
    await app!.waitFor(
      `(() => { const d = document.querySelector('[data-stage-canvas]').getContext('2d').getImageData(640, 700, 1, 1).data; return d[2] > d[0] + 20 && d[2] > d[1] + 20; })()`,
    );
  });

  it('the PNG download lands in the download directory, named from the video title', async () => {
    const title = await app!.executeScript<string>(
      `return document.querySelector('[data-studio-video-chip]')?.getAttribute('title') ?? '';`,
    );
    expect(title).not.toBe('');
    const expected = `${title.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-/, '').replace(/-$/, '').slice(0, 40)}-1280x720.png`;
    await app!.executeScript(() => {
      const button = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.includes('Download 1280x720 PNG'));
      button!.click();
    });
    const dir = join(home, 'Downloads');
    const deadline = Date.now() + 20_000;
    const done = () => existsSync(join(dir, expected)) && !readdirSync(dir).some((f) => f.endsWith('.wkdownload'));
    while (!done()) {
      if (Date.now() > deadline) throw new Error(`no ${expected} in ${existsSync(dir) ? readdirSync(dir).join(', ') : 'nothing'}`);
      await new Promise((r) => setTimeout(r, 100));
    }
    const bytes = readFileSync(join(dir, expected));
    expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(bytes.subarray(12, 16).toString('latin1')).toBe('IHDR');
    expect([bytes.readUInt32BE(16), bytes.readUInt32BE(20)]).toEqual([1280, 720]);
  });
});
