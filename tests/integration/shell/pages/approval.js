// In an approval window: tells the probe that the page reached the shell, and on which route.
window.__ZELVORA_SHELL__?.invoke('approvalPage', { hash: location.hash });
