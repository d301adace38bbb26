// The browser of the page tests and the preview tools: Debian's Chromium through playwright-core,
// headless, with WebGL on SwiftShader, and none of its background traffic.

import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--headless=new', '--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Starts a browser; the caller closes it. */
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}
