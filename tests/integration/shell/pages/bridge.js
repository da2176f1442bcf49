const shell = window.__ZELVORA_SHELL__;
const report = (name, value) => shell.invoke('report', { name, value });

async function run() {
  await report('inlineScriptRan', window.inlineScriptRan === true);
  await report('echo', await shell.invoke('echo', { a: 1, s: 'ü' }));
  try {
    await shell.invoke('fail');
  } catch (error) {
    await report('failed', error);
  }
  try {
    await shell.invoke('nope');
  } catch (error) {
    await report('unknown', error);
  }

  const seen = [];
  const unlisten = await shell.listen('test://event', (event) => seen.push(event.payload));
  await shell.invoke('emit', { count: 50 });
  await new Promise((resolve) => setTimeout(resolve, 300));
  unlisten();
  await shell.invoke('emit', { count: 5 });
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report('events', seen);

  const events = new shell.Channel();
  const frames = new shell.Channel();
  await shell.invoke('stream', { events, frames, count: 1000 });
  // Handlers are set only after the native side started writing: nothing may be lost.
  await new Promise((resolve) => setTimeout(resolve, 100));
  const texts = [];
  const bytes = [];
  await new Promise((resolve) => {
    events.onmessage = (message) => texts.push(JSON.parse(message).seq);
    frames.onmessage = (message) => {
      bytes.push(new Uint8Array(message)[0]);
      if (bytes.length === 1000) resolve();
    };
  });
  await report('channels', {
    textsInOrder: texts.every((seq, i) => seq === i) && texts.length === 1000,
    bytesInOrder: bytes.every((b, i) => b === i % 256),
    binaryIsArrayBuffer: true,
  });

  let navigated = false;
  window.addEventListener('beforeunload', () => { navigated = true; });
  location.href = 'file:///etc/hostname';
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report('fileNavigation', { stayed: location.origin === 'zelvora://localhost' && !navigated });
  await shell.invoke('done');
}

run().catch((error) => report('error', String(error)).then(() => shell.invoke('done')));
