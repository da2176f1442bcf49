// The browser hides local addresses behind random ".local" names. The host cannot resolve
// them, so such candidates are never sent, neither inside the answer nor by trickle.
const mdnsAddress = /\s[0-9a-f-]+\.local\s/i;

export function isMdnsCandidate(candidate: string): boolean {
  return mdnsAddress.test(candidate);
}

export function stripMdnsCandidates(sdp: string): string {
  return sdp
    .split('\r\n')
    .filter((line) => !(line.startsWith('a=candidate:') && isMdnsCandidate(line)))
    .join('\r\n');
}
