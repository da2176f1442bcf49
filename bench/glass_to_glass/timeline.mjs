// The stage timeline of one Zelvora measurement: for every time that the viewer's display showed,
// when it was painted, when the host's capture saw the change, grabbed, converted and encoded it,
// when the frame's first and last packets left, when the viewer's page received it and had it
// decoded, when the viewer's Qt view fired its redraw timer, drew its scene and painted it into
// the window after that; then when the viewer's display showed it. Every time is
// in microseconds of this machine's monotonic clock (CLOCK_MONOTONIC): the painter, the reader of
// the viewer's display and the host program read it directly; the viewer page's times are mapped
// onto it by the offset that `pageClockOffset` measures.

const TIME_MODULO = 2 ** 24; // the time code counts tenths of a millisecond modulo 2^24

// The monotonic time (µs) at which `code` was painted, from a time known to be shortly after it.
export function codeTimeUs(code, afterUs) {
  const codeNow = Math.floor(afterUs / 100) % TIME_MODULO;
  return (Math.floor(afterUs / 100) - ((codeNow - code + TIME_MODULO) % TIME_MODULO)) * 100;
}

// The host program's trace lines: what the capture grabbed (by picture), what the encoder made of
// it and when its packets left (by RTP timestamp, the encoder's presentation time at 90 kHz).
function traceLines(text, pattern) {
  const lines = [];
  for (const line of text.split('\n')) {
    const match = new RegExp(` TRACE \\S+: (${pattern})((?: \\w+=\\S+)+)$`).exec(line);
    if (match) lines.push([match[1], Object.fromEntries(match[2].trim().split(' ').map((pair) => pair.split('=')).map(([k, v]) => [k, Number(v)]))]);
  }
  return lines;
}

export function parseHostTrace(text) {
  const grabbed = new Map();
  const encoded = new Map();
  const sent = new Map();
  for (const [what, f] of traceLines(text, 'frame \\w+')) {
    if (what === 'frame grabbed') grabbed.set(f.seq, { damageUs: f.damage_us, grabUs: f.grab_us, grabbedUs: f.grabbed_us });
    else if (what === 'frame encoded' && !encoded.has(f.seq)) {
      // The first encoding of a picture; a still screen's repeats come later under new times.
      const rtp = Number((BigInt(f.pts_us) * 9n / 100n) % 2n ** 32n);
      encoded.set(f.seq, { rtp, convertedUs: f.converted_us, encodedUs: f.encoded_us, bytes: f.bytes });
    } else if (what === 'frame sent') sent.set(f.rtp_time, { firstUs: f.first_us, lastUs: f.last_us, packets: f.packets });
  }
  return { grabbed, encoded, sent };
}

// The viewer program's trace lines of its view: each kind's times, in order.
export function parseViewTrace(text) {
  const times = { 'view timer fired': [], 'view scene drawn': [], 'view painted': [] };
  for (const [what, f] of traceLines(text, 'view [a-z ]+')) times[what]?.push(f.at_us);
  for (const list of Object.values(times)) list.sort((a, b) => a - b);
  return { timerUs: times['view timer fired'], sceneUs: times['view scene drawn'], paintUs: times['view painted'] };
}

// The last of the sorted `times` at or before `limit`, when it is after `after`.
function lastBetween(times, after, limit) {
  let low = 0;
  let high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (times[middle] <= limit) low = middle + 1;
    else high = middle;
  }
  return low > 0 && times[low - 1] >= after ? times[low - 1] : undefined;
}

// The stages, in order: a name, and the stamp each ends at (the one before it is where it starts).
export const STAGES = [
  ['painted → change seen by the capture', 'damageUs'],
  ['→ grab started (the capture tick)', 'grabUs'],
  ['→ grabbed', 'grabbedUs'],
  ['→ converted', 'convertedUs'],
  ['→ encoded', 'encodedUs'],
  ['→ first packet sent', 'firstUs'],
  ['→ last packet sent', 'lastUs'],
  ['→ received by the viewer (last packet)', 'receiveUs'],
  ['→ decoded (handed to the compositor)', 'presentationUs'],
  ['→ the view began its redraw (its timer event)', 'timerUs'],
  ['→ the view\'s scene drawn', 'sceneUs'],
  ['→ painted into the window', 'paintUs'],
  ['→ visible on the viewer\'s display', 'visibleUs'],
];

// One record per time shown on the viewer's display, with every stamp that could be joined.
//   paints: the painter's lines [{code, doneUs}]; seen: the reader's [{code, seenUs}];
//   host: parseHostTrace's maps; frames: the page's [{rtpTimestamp, receiveTime, …}] in ms of the
//   page's clock; offsetUs: monotonic µs − page µs; view: parseViewTrace's times. The paint that
//   showed a frame is the last one before the display showed it, and the scene and timer the last
//   ones before that paint, after the frame was decoded.
export function joinTimeline({ paints, seen, host, frames, offsetUs, view }) {
  const page = (ms) => (ms === undefined || ms === null ? undefined : ms * 1000 + offsetUs);
  const viewer = new Map();
  for (const frame of frames) {
    if (viewer.has(frame.rtpTimestamp)) continue;
    viewer.set(frame.rtpTimestamp, {
      receiveUs: page(frame.receiveTime), presentationUs: page(frame.presentationTime),
    });
  }
  // A grab shows the last time whose painting had ended when the grab was asked for.
  const done = [...paints].sort((a, b) => a.doneUs - b.doneUs);
  const carrier = new Map(); // code → the first picture that shows it
  const pictures = [...host.grabbed.entries()].sort((a, b) => a[1].grabUs - b[1].grabUs);
  let at = -1;
  for (const [seq, grab] of pictures) {
    while (at + 1 < done.length && done[at + 1].doneUs <= grab.grabUs) at += 1;
    if (at >= 0 && !carrier.has(done[at].code)) carrier.set(done[at].code, seq);
  }
  return seen.map(({ code, seenUs }) => {
    const record = { paintedUs: codeTimeUs(code, seenUs), visibleUs: seenUs };
    const seq = carrier.get(code);
    const encoded = seq === undefined ? undefined : host.encoded.get(seq);
    Object.assign(record, seq === undefined ? {} : host.grabbed.get(seq), encoded ?? {},
      encoded ? host.sent.get(encoded.rtp) : {}, encoded ? viewer.get(encoded.rtp) : {});
    if (record.presentationUs !== undefined) {
      record.paintUs = lastBetween(view.paintUs, record.presentationUs, seenUs);
      if (record.paintUs !== undefined) record.sceneUs = lastBetween(view.sceneUs, record.presentationUs, record.paintUs);
      if (record.sceneUs !== undefined) record.timerUs = lastBetween(view.timerUs, record.presentationUs, record.sceneUs);
    }
    return record;
  });
}

export function percentile(values, p) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

// Per stage, the median and p95 of its duration (ms) over the records that have both its ends,
// and how many had them; then the sums that matter: end to end, and decoded → glass.
export function stageTable(records) {
  const keys = ['paintedUs', ...STAGES.map(([, key]) => key)];
  const spans = STAGES.map(([name, key], index) => [name, keys[index], key]);
  spans.push(['end to end (painted → visible)', 'paintedUs', 'visibleUs'], ['decoded → visible', 'presentationUs', 'visibleUs']);
  return spans.map(([name, from, to]) => {
    const ms = records.filter((r) => r[from] !== undefined && r[to] !== undefined).map((r) => (r[to] - r[from]) / 1000);
    return { name, frames: ms.length, p50: percentile(ms, 50), p95: percentile(ms, 95) };
  });
}
