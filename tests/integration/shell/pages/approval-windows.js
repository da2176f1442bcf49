// Asks the probe to open and destroy approval windows one after another, and reports how many of
// their pages reached the shell.
const shell = window.__ZELVORA_SHELL__;
const windows = await shell.invoke('cycleApprovalWindows', { count: 300 });
await shell.invoke('report', { name: 'approvalWindows', value: windows });
await shell.invoke('done');
