// One named peer of viewer.html inside a page (Playwright's or Qt WebEngine's, which have the
// same evaluate); every call has a time limit, so a page that hangs fails the run.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function within(promise, what, ms = 15000) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`the page did not answer ${what} within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export class PagePeer {
  constructor(page, name) { this.page = page; this.name = name; }
  async make(options) { await within(this.page.evaluate(([n, o]) => window.makePeer(n, o), [this.name, options]), 'makePeer'); }
  call(method, ...args) { return within(this.page.evaluate(([n, m, a]) => window.peers[n][m](...a), [this.name, method, args]), method); }
  value(field) { return within(this.page.evaluate(([n, f]) => window.peers[n][f], [this.name, field]), field); }
  // Until the field (or what the function finds) is there, and not false.
  async waitFor(field, what, timeout = 15000) {
    const look = typeof field === 'function' ? field : () => this.value(field);
    const end = Date.now() + timeout;
    for (;;) {
      const value = await look();
      if (value !== null && value !== undefined && value !== false) return value;
      if (Date.now() > end) throw new Error(`${what} did not come within ${timeout} ms`);
      await sleep(20);
    }
  }
}
