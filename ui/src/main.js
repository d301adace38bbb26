// The page's controller: the only code that knows the page's structure. It
// looks the elements up, builds the modules with them and with only what each
// one uses, attaches the controls' handlers and timers, and runs the start
// sequence.
//
// Who owns what: the service client owns the sign-in token and every request
// to the game service; the local client owns the launcher state and every
// /api/... request to the launcher; the account owns the profile (others hand
// it a new one through `setProfile`); the service status owns the news, the
// maintenance notice, the service dots and the service refresh with its
// retries.

import { $, $$, createPages, createToast, startHero } from './shell.js';
import {
  createLocalCall, createLauncher, startLocalTimers, uninstallClick, limitField, parseLimit, freeSpaceText,
} from './local.js';
import { createServiceClient, serviceBase } from './service.js';
import { createPlaybar, playbarView, mainAction } from './playbar.js';
import { createAccount, pickupFragment } from './account.js';
import { createServiceStatus, REFRESH_MS } from './service-status.js';
import { createDialog } from './dialog.js';
import { createShop } from './shop.js';
import { createLocker } from './locker.js';
import { createAdmin } from './admin.js';
import { bindItemPreviews, lazyItemView, pictureInto, workerPreviewLoader } from './previews.js';

const byId = (id) => document.getElementById(id);
const ids = (...names) => Object.fromEntries(names.map((n) => [n, byId(n)]));
const fetchFn = (input, init) => window.fetch(input, init);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const toast = createToast(byId('toast'));

const playbar = createPlaybar({
  ...ids('mainBtn', 'stTitle', 'prog', 'stSub', 'verLine', 'pauseBtn'),
  progBar: $('#prog > div'),
});

// `account` is made below; the play bar asks it whether a profile is held.
let account = null;
function renderPlaybar() {
  playbar.render(
    playbarView(launcher.state, account !== null && account.signedIn(), {
      verified: launcher.verified, followed: launcher.followed, launcherDown: launcher.down,
    }),
  );
}

// `service` carries the token that `launcher` sends with play and publish.
let service = null;
const launcher = createLauncher({
  call: createLocalCall(fetchFn),
  onChange: renderPlaybar,
  token: () => service.tokens.read(),
});
service = createServiceClient({
  fetchFn,
  getStorage: () => window.localStorage,
  base: () => serviceBase(launcher.state),
});

// `status` is made below; a sign-in that brings a token runs its refresh.
let status = null;
account = createAccount(
  ids(
    'loginTop', 'loginErr', 'loginAt', 'loginLink', 'userBox', 'coinsBox', 'profileBox', 'navAdmin', 'uname',
    'udiscord', 'avatar', 'coins', 'pWins', 'pKills', 'pItems', 'inbox', 'newName', 'nameMsg',
  ),
  {
    service,
    launcher: { login: () => launcher.login(), authPoll: () => launcher.authPoll() },
    toast,
    renderPlaybar,
    refreshService: () => status.refresh(),
    sleep,
    now: () => performance.now(),
  },
);

status = createServiceStatus(ids('cfDot', 'cfState', 'gsDot', 'gsState', 'news', 'maint'), {
  service,
  account: { loadProfile: () => account.refresh(), signedIn: () => account.signedIn() },
  // The service answers again after an outage: a check that failed meanwhile is run again.
  onServiceBack() {
    if (launcher.state?.progress?.state === 'error') launcher.check();
  },
});

// Loaders of the shop, the locker and the admin console, run by the page
// switch; set once the modules are made below.
const loaders = { shop: null, locker: null, admin: null };

// The hero animation, made below; it plays again whenever the home page is shown.
let hero = null;

const PAGE_KEYS = ['home', 'shop', 'locker', 'settings', 'admin'];
const settingsFields = ids('sDir', 'sFree', 'sWorker');
const pages = createPages({
  navButtons: $$('nav button'),
  sections: Object.fromEntries(PAGE_KEYS.map((key) => [key, byId(`p-${key}`)])),
  titleEl: byId('pageTitle'),
  titles: { home: 'בית', shop: 'חנות יומית', locker: 'הפריטים שלי', settings: 'הגדרות', admin: 'ניהול' },
  onShow(key) {
    if (key === 'home') hero?.wake();
    if (key === 'settings') {
      const state = launcher.state;
      settingsFields.sDir.textContent = state?.installDir ?? '';
      settingsFields.sFree.textContent = freeSpaceText(state);
      settingsFields.sWorker.value = state?.settings?.worker ?? '';
      byId('dlLimit').value = limitField(state);
      account.fillName();
    } else if (loaders[key]) {
      loaders[key]();
    }
  },
});

// Item pictures are drawn in a worker where the browser can, so the shop never stalls; the page
// thread loads three.js only for the 3D view and where no worker can draw.
const loadPreview = workerPreviewLoader('./preview-worker.js');
const showPicture = (img, id) => pictureInto(img, id, loadPreview);
const itemView = lazyItemView();
const buyOv = byId('buyOv');
const shop = createShop(
  ids(
    'shopTimer', 'shopRetry', 'featured', 'daily', 'buyTitle', 'buyText', 'buyView', 'buyPic', 'giftRow',
    'giftMsgRow', 'giftTo', 'giftMsg', 'buyErr', 'buyYes', 'buyNo',
  ),
  {
    service: service.call,
    account: {
      profile: () => account.profile,
      signedIn: () => account.signedIn(),
      signIn: () => account.signIn(),
      setProfile: (p) => account.setProfile(p),
    },
    dialog: createDialog({ overlay: buyOv, sheet: $('.sheet', buyOv) }),
    toast,
    bindPreviews: () => bindItemPreviews(byId('p-shop'), loadPreview),
    showPicture,
    view: itemView,
    now: () => Date.now(),
  },
);
loaders.shop = () => shop.load();

const viewOv = byId('viewOv');
const locker = createLocker(ids('lockerMsg', 'lockerBody', 'viewTitle', 'viewSub', 'viewBox', 'viewPic', 'viewClose'), {
  account: { profile: () => account.profile, signedIn: () => account.signedIn() },
  dialog: createDialog({ overlay: viewOv, sheet: $('.sheet', viewOv) }),
  bindPreviews: (root) => bindItemPreviews(root, loadPreview, { lazy: byId('p-locker') }),
  showPicture,
  view: itemView,
});
loaders.locker = () => locker.load();

const admin = createAdmin(
  ids(
    'kUsers', 'kMatches', 'kSales', 'kCoins', 'aUser', 'aFind', 'aUserInfo', 'aTarget', 'aDelta', 'aCoins', 'aItem',
    'aGive', 'aFullLocker', 'aBan', 'aUnban', 'aF1', 'aF2', 'aDaily', 'aShop', 'aShopReset', 'aShopMsg', 'aShopDay', 'aShopDays',
    'aNewsT', 'aNewsB', 'aNews', 'aNewsCancel', 'aNewsList', 'aMaintMsg', 'aMaintOn', 'aMaintOff', 'aServers', 'aPublish',
    'aLauncher', 'aPubMsg', 'aKeyState', 'aKeyCreate', 'aKeyPub', 'aRecent', 'aLogUser', 'aLogAction',
    'aLogShow', 'aLog', 'aLogMore', 'aLogMsg', 'aReleases', 'aClean', 'aRelMsg',
  ),
  {
    service: service.call,
    launcher: {
      pick: (kind) => launcher.pick(kind),
      publish: (dir) => launcher.publish(dir),
      publishLauncher: (file) => launcher.publishLauncher(file),
      rollback: (id) => launcher.rollback(id),
      check: () => launcher.check(),
      signingKey: () => launcher.signingKey(),
      createSigningKey: () => launcher.createSigningKey(),
    },
    account: { isAdmin: () => account.profile?.admin === true, refresh: () => status.refresh() },
    toast,
    showHome: () => pages.show('home'),
    serviceBase: () => service.base(),
  },
);
loaders.admin = () => admin.load();

// 1. Take a sign-in answer out of the address before anything reads the token.
const loginError = pickupFragment({ location: window.location, history: window.history, tokens: service.tokens });
if (loginError) account.showLoginError(loginError);

// 2. Controls and timers.
byId('mainBtn').addEventListener('click', async () => {
  switch (mainAction(launcher.state, account.signedIn(), { launcherDown: launcher.down })) {
    case 'update': {
      const refused = await launcher.update();
      if (refused) playbar.sub(refused.message, true);
      break;
    }
    case 'signin':
      await account.signIn();
      break;
    case 'play':
      try {
        await launcher.play();
        playbar.title('המשחק נפתח בחלון נפרד…');
        await launcher.loadState();
      } catch (e) {
        playbar.sub(e.message, true);
      }
      break;
    default:
      break;
  }
});
byId('loginTop').addEventListener('click', () => account.signIn());
byId('logoutBtn').addEventListener('click', () => account.logout());
byId('saveName').addEventListener('click', () => account.saveName());
byId('news').addEventListener('click', (ev) => {
  if (ev.target.closest('[data-retry]')) status.retryNow();
});
byId('openDir').addEventListener('click', () => launcher.openFolder());
// Another install folder: the player picks a folder, and the game moves into a folder of its own in it.
byId('moveDir').addEventListener('click', async () => {
  const msg = byId('dirMsg');
  const say = (text, bad = true) => {
    msg.textContent = text;
    msg.className = bad ? 'msg bad' : 'msg';
  };
  say('', false);
  if (launcher.busy()) {
    say('אי אפשר להעביר את ההתקנה בזמן שפעולה אחרת רצה');
    return;
  }
  let path;
  try {
    path = await launcher.pickInstallFolder();
  } catch (e) {
    say(e.message);
    return;
  }
  if (!path) return;
  try {
    await launcher.moveInstallFolder(path);
  } catch (e) {
    say(e.message);
    return;
  }
  settingsFields.sDir.textContent = launcher.state?.installDir ?? '';
  settingsFields.sFree.textContent = freeSpaceText(launcher.state);
  if (launcher.busy()) pages.show('home');
  else say('נשמר', false);
});
// Checks and verifies are not run beside a download: the launcher answers with the state unchanged, and
// the page says why nothing happened.
const BUSY_TEXTS = {
  check: 'אי אפשר לבדוק עדכונים בזמן הורדה',
  verify: 'אי אפשר לבדוק את תקינות הקבצים בזמן הורדה',
};
byId('verify').addEventListener('click', async () => {
  pages.show('home');
  const busy = launcher.busy();
  await launcher.check();
  if (busy || launcher.busy()) toast(BUSY_TEXTS.check, true);
});
byId('pauseBtn').addEventListener('click', () => launcher.pause());
byId('verifyFiles').addEventListener('click', async () => {
  pages.show('home');
  await launcher.verify();
  if (!launcher.verified && launcher.busy()) toast(BUSY_TEXTS.verify, true);
});
byId('saveLimit').addEventListener('click', async () => {
  const msg = byId('limitMsg');
  const bytes = parseLimit(byId('dlLimit').value);
  if (bytes === null) {
    msg.textContent = 'צריך מספר של 0 ומעלה';
    return;
  }
  try {
    await launcher.setLimit(bytes);
    byId('dlLimit').value = limitField(launcher.state);
    msg.textContent = 'נשמר';
  } catch (e) {
    msg.textContent = e.message;
  }
});
const uninstallBtn = byId('uninstall');
uninstallBtn.addEventListener('click', () =>
  uninstallClick(uninstallBtn, {
    launcher,
    afterUninstall() {
      pages.show('home');
      launcher.check();
    },
    onRefused: (text) => toast(text, true),
  }),
);

startLocalTimers({ launcher, fetchFn });
setInterval(() => {
  if (account.signedIn()) status.refresh();
}, REFRESH_MS);

// 3. The hero animation (it plays again whenever the home page is shown).
hero = startHero(byId('bg'), { currentPage: () => pages.current });

// 4. Start sequence: the launcher's state, then the service data, then a check.
(async () => {
  await launcher.loadState();
  await status.refresh();
  await launcher.check();
})();
