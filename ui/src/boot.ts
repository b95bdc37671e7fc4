import './theme/theme.css';
import { Client } from './bridge/client';
import { attachWindowEvents, browserBridge } from './bridge/bridge';
import type { AppInfo, WindowName } from './bridge/types';
import { lang, text } from './i18n/catalogue';
import { followTheme } from './theme/theme';

export type Mount = (root: HTMLElement, client: Client, info: AppInfo) => void;

// Each window's chunk, loaded only in that window.
const windows: Record<WindowName, () => Promise<{ mount: Mount }>> = {
  main: () => import('./windows/main/main'),
  tray: () => import('./windows/tray/tray'),
  quick_log: () => import('./windows/quick-log/quick-log'),
  meeting: () => import('./windows/meeting/meeting'),
};

function showFailure(root: HTMLElement): void {
  const main = document.createElement('main');
  const p = document.createElement('p');
  p.setAttribute('role', 'alert');
  p.textContent = text.cannotConnect;
  main.append(p);
  root.replaceChildren(main);
}

async function boot(): Promise<void> {
  const html = document.documentElement;
  html.lang = lang;
  followTheme(html);
  const root = document.getElementById('root')!;
  const bridge = browserBridge();
  const connected = await bridge.connect();
  if (!connected.ok) return showFailure(root);
  attachWindowEvents(bridge);
  const client = new Client(bridge);
  const info = await client.appInfo();
  if (!info.ok) return showFailure(root);
  const name = info.value.window in windows ? info.value.window : 'main';
  html.dataset.window = name;
  document.title = text.titles[name];
  const { mount } = await windows[name]();
  mount(root, client, info.value);
  // After the window's handlers are in place: its state is read when the stream attaches.
  bridge.listen();
}

void boot();
