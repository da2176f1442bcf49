// What the viewer sends on the input channel, one JSON text each, fields in this order.
export type MouseButtonName = 'left' | 'middle' | 'right' | 'back' | 'forward';

export type ViewerMessage =
  | { t: 'move'; x: number; y: number }
  | { t: 'button'; b: MouseButtonName; down: boolean; x: number; y: number }
  | { t: 'wheel'; dx: number; dy: number }
  | { t: 'key'; code: string; down: boolean }
  | { t: 'release' }
  | { t: 'hello'; app: string; features: readonly string[] };
